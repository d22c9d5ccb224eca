#pragma once

#include "console/Console.h"
#include "console/ConsoleWatcher.h"
#include "hardware/Hardware.h"
#include "web/BoardHistory.h"

#include <chrono>
#include <functional>
#include <iosfwd>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace velmora::web {

// Told each event as it happens, after the history holds it.
class BoardEventListener {
public:
    virtual ~BoardEventListener() = default;
    virtual void boardEvent(const BoardEvent& event) = 0;
};

// The board's life as events: a relay switched, a DAC setting or an analog
// output set (each with who asked), a client of the console connected or
// ended, the broker connected or lost, a chip that stopped or started
// answering. Each goes into the history, to the listeners, and as one line
// on `log` when one is given ("relay 20 ON (page)", "client 127.0.0.1
// connected"). Analog inputs are readings, not events: they are left out.
//
// It hears the hardware from construction, so make it before the first
// start-up to hear of every chip; it hears of clients once it watches the
// console; tell it of the broker.
class BoardEvents : private console::ConsoleWatcher, private hardware::HardwareListener {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    // Everything given must outlive it; `log` may be null.
    BoardEvents(
        const hardware::Hardware& hardware, std::ostream* log,
        Clock clock = [] { return std::chrono::system_clock::now(); });
    ~BoardEvents() override;
    BoardEvents(const BoardEvents&) = delete;
    BoardEvents& operator=(const BoardEvents&) = delete;

    // The broker's status as the link says it (Bridge::status()): an event
    // when `connected` differs from the last one told; `address` as
    // "mqtt://host:port".
    // Adds it to the console's watchers; the console must outlive it.
    void watch(console::Console& console);

    void brokerChanged(bool connected, const std::string& address, const std::string& status);

    const BoardHistory& history() const { return history_; }

    // Not owned: one that goes first is removed first.
    void addListener(BoardEventListener& listener) { listeners_.push_back(&listener); }
    void removeListener(BoardEventListener& listener) { std::erase(listeners_, &listener); }

private:
    void connectionChanged() override;
    void connectionEnded(const std::string& peer, const std::string& how) override;
    void hardwareChanged(const hardware::HardwareChange& change) override;
    void happened(std::string text, EventSource source);
    void chipAnswered(const hardware::HardwareChange& change);
    // "expander 0x74 (channels 17-24)", "DAC 0x40", "A/D converter 0x90".
    std::string chipName(hardware::HardwareChange::Kind kind, int number) const;

    const console::Console* console_ = nullptr;
    const hardware::Hardware& hardware_;
    std::ostream* log_;
    Clock clock_;
    BoardHistory history_;
    std::vector<BoardEventListener*> listeners_;
    std::string servedPeer_;
    bool brokerConnected_ = false;
    // The chips whose answer has been told once.
    std::set<std::pair<hardware::HardwareChange::Kind, int>> chipsTold_;
};

}  // namespace velmora::web
