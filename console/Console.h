#pragma once

#include "console/ConsoleWatcher.h"
#include "console/KeyReader.h"
#include "console/SocketControl.h"
#include "hardware/Hardware.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace velmora::console {

// The telnet console: serves one remote user at a time on a screen of sixteen
// relay channels, drawn by cursor addressing alone. Holds the five console
// variables; runs without an event loop: the host delivers socket events and
// timer ticks (Timer1 every kFloodPeriodMs, Timer2 every kKickPollMs) one at a
// time. Who may connect, telnet and what is not a terminal at all are the
// socket's concerns: the console sees only the clients it is to serve, and
// their keys.
class Console : public SocketEvents {
public:
    // Timer1: one flood counting period. Timer2: the kick poll.
    static constexpr int kFloodPeriodMs = 1000;
    static constexpr int kKickPollMs = 500;
    // A terminal's keys coalesce by a few between two reads (a slow link,
    // Nagle); a chunk with more is a paste or a script. Bounds the bus time
    // one chunk may take (a toggle is 2.4 ms), as arrows reset the flood count.
    static constexpr std::size_t kMostKeysPerChunk = 16;

    // `diagnostics` receives the few things a person running the server must
    // know (a restart that could not listen, a client it dropped), one line
    // each. Registers itself for the socket's events. A port outside
    // 0..65535 throws std::invalid_argument.
    Console(SocketControl& Winsock1, hardware::Hardware& hardware, int32_t localPort, std::ostream& diagnostics);

    // Start-up: hardware to its start-up state, every relay off, each device
    // that did not answer named on `diagnostics`, listen, marker at row 5.
    // Also every restart.
    void Form_Load();

    void Winsock1_ConnectionRequest(int32_t requestID) override;
    // The chunk's keys act one by one, in the order they were pressed, each
    // as if it had come alone; at most kMostKeysPerChunk of them. After the
    // kick text no key acts. A client that leaves more than
    // kMostBytesWaiting unread is dropped, as after a close: the whole
    // start-up again, every relay off.
    void Winsock1_DataArrival(int32_t bytesTotal) override;
    void Winsock1_Close() override;
    void Winsock1_Error(const SocketError& error) override;

    // Ends a flood counting period.
    void Timer1_Timer();
    // The kick poll; also retries a listen that failed at a restart, and
    // drops a client that has sent nothing for the idle timeout.
    void Timer2_Timer();

    // Screen operations: each text goes out as its cursor-position sequence,
    // then the text, as two sends.
    void Telnet_Locate(int16_t row, int16_t col);
    void Telnet_Print(int16_t row, const std::string& text);
    void Telnet_Print2(int16_t row, const std::string& text);
    void Telnet_Center(int16_t row, const std::string& text);
    void Telnet_Show();

    // A client that sends nothing for this long is dropped, within one kick
    // poll after; none (the default) lets it stay. Whole seconds
    // from 1 up; anything else throws std::invalid_argument.
    void setIdleTimeout(std::optional<std::chrono::seconds> timeout);

    // The TCP port every start-up listens on.
    int32_t localPort() const { return localPort_; }

    // Told of every start-up and accept (the relays are the hardware's to
    // tell); not owned, and must outlive the console or never be added.
    void addWatcher(ConsoleWatcher& watcher) { watchers_.push_back(&watcher); }

    // The served client's address; empty while none is connected.
    const std::string& peer() const { return peer_; }

    // Whether the last start-up is listening, and if not, why.
    bool listening() const { return listenError_.empty(); }
    const std::string& listenError() const { return listenError_; }

    int16_t CursorRow() const { return CursorRow_; }
    int16_t ScreenMode() const;
    // Standby and Warning share ScreenMode 0 but return on different keys.
    enum class Screen { Base, Standby, Warning };
    // The screen the served client was last sent; after the kick text, Base.
    Screen screen() const { return screen_; }
    int16_t FloodCount() const { return FloodCount_; }
    int16_t FloodWarnings() const { return FloodWarnings_; }
    bool KickPending() const { return KickPending_; }

private:
    // Close, then the whole start-up; says so when it cannot listen.
    void restart();
    void retryListen();
    // One line on diagnostics naming the client and why, then the restart;
    // `how` is what the watchers are told.
    void dropClient(const std::string& why, const std::string& how);
    void tellConnectionChanged();
    // The served client's end, told before the restart; nothing while none is served.
    void tellConnectionEnded(const std::string& how);

    // Key handling: what one key does on the screen shown, then one
    // function per action.
    void actOnKey(Key key);
    void moveMarker(int16_t step);
    void toggleChannel();
    void flood();
    void kick();
    void warn();
    void standby();
    void returnToBase();
    // The clear, then the base screen; no state changes.
    void redraw();

    void sendCursorPosition(int32_t row, int32_t col);
    void sendClearScreen();
    // "IO channel 03 : ON " or "IO channel 03 : OFF": both statuses are six
    // characters, so either overwrites the other.
    static std::string channelRow(int16_t channel, bool on);

    SocketControl& Winsock1_;
    hardware::Hardware& hardware_;
    int32_t localPort_;
    std::ostream& diagnostics_;
    std::optional<std::chrono::seconds> idleTimeout_;
    // Kick polls since the served client's last data.
    int64_t idlePolls_ = 0;
    std::string listenError_;
    std::string peer_;
    std::vector<ConsoleWatcher*> watchers_;
    KeyReader keys_;

    int16_t CursorRow_ = 5;
    Screen screen_ = Screen::Standby;  // ScreenMode 0 until the first accept
    int16_t FloodCount_ = 0;
    int16_t FloodWarnings_ = 0;
    bool KickPending_ = false;
};

}  // namespace velmora::console
