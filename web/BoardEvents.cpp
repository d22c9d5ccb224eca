/*
 * Turns notices from the hardware, the console and the broker's link into one form of event: a
 * text, a source and a time. The callbacks word their events and hand them to happened(), which
 * writes the log line, adds to the history and then tells the listeners, in that order. What is
 * remembered of the client served, the broker's state and the chips heard of decides which notices
 * are news.
 */
#include "web/BoardEvents.h"

#include "hardware/Hex.h"

#include <ostream>
#include <utility>

namespace velmora::web {

namespace {

EventSource eventSource(hardware::ChangeSource source) {
    switch (source) {
    case hardware::ChangeSource::StartUp: return EventSource::StartUp;
    case hardware::ChangeSource::Console: return EventSource::Console;
    case hardware::ChangeSource::Mqtt: return EventSource::Mqtt;
    case hardware::ChangeSource::Page: return EventSource::Page;
    }
    return EventSource::StartUp;
}

// Whether the log line names who asked: the sources that change the board.
bool saysWhoAsked(EventSource source) {
    return source == EventSource::Console || source == EventSource::Mqtt || source == EventSource::Page ||
           source == EventSource::StartUp;
}

}  // namespace

BoardEvents::BoardEvents(const hardware::Hardware& hardware, std::ostream* log, Clock clock)
    : hardware_(hardware), log_(log), clock_(std::move(clock)) {
    hardware_.addListener(*this);
}

void BoardEvents::watch(console::Console& console) {
    // Set before the console can call back, because connectionChanged() reads the peer through
    // this pointer.
    console_ = &console;
    console.addWatcher(*this);
}

BoardEvents::~BoardEvents() { hardware_.removeListener(*this); }

void BoardEvents::hardwareChanged(const hardware::HardwareChange& change) {
    using Kind = hardware::HardwareChange::Kind;
    const std::string number = std::to_string(change.number);
    const EventSource source = eventSource(change.source);
    switch (change.kind) {
    case Kind::Relay: happened("relay " + number + (change.value == 1 ? " ON" : " OFF"), source); return;
    case Kind::DacSetting:
        happened("DAC setting " + number + " set to " + std::to_string(change.value), source);
        return;
    case Kind::AnalogOutput:
        happened("analog output " + number + " set to " + std::to_string(change.value), source);
        return;
    case Kind::AnalogInput: return;
    case Kind::ExpanderAnswered:
    case Kind::DacAnswered:
    case Kind::ConverterAnswered: chipAnswered(change); return;
    }
}

void BoardEvents::chipAnswered(const hardware::HardwareChange& change) {
    const bool answered = change.value == 1;
    // The insert succeeds only the first time a chip is heard of, so `first` needs no flag of its
    // own. A chip that answers, fails and answers gives nothing, then "stopped answering", then
    // "answers again"; one that fails at once gives "did not answer".
    const auto [known, first] = chipsTold_.insert(std::make_pair(change.kind, change.number));
    if (first && answered) {
        return;  // a chip's first answer is no news; its first silence is
    }
    const std::string chip = chipName(change.kind, change.number);
    happened(answered ? chip + " answers again"
             : first  ? chip + " did not answer"
                      : chip + " stopped answering",
             EventSource::Bus);
}

std::string BoardEvents::chipName(hardware::HardwareChange::Kind kind, int number) const {
    using Kind = hardware::HardwareChange::Kind;
    const auto index = static_cast<int16_t>(number - 1);
    // Numbers count from 1: expander 3 has index 2, so its first channel is 8 * 2 + 1 = 17 and its
    // last 17 + 8 - 1 = 24. Only the expander's text uses it.
    const int first = hardware::RelayBank::kChannelsPerExpander * index + 1;
    switch (kind) {
    case Kind::ExpanderAnswered:
        return "expander " + hardware::hexByte(hardware_.relays().PortAddr(index)) + " (channels " +
               std::to_string(first) + "-" + std::to_string(first + hardware::RelayBank::kChannelsPerExpander - 1) +
               ")";
    case Kind::DacAnswered: return "DAC " + hardware::hexByte(hardware_.converters().DacAddr(index));
    default: return "A/D converter " + hardware::hexByte(hardware_.converters().AdcAddr(index));
    }
}

void BoardEvents::connectionChanged() {
    const std::string& peer = console_->peer();
    // A notice that leaves the same peer served is no new connection, and an empty peer is none at
    // all; the end of a client is told by connectionEnded().
    if (!peer.empty() && peer != servedPeer_) {
        happened("client " + peer + " connected", EventSource::Client);
    }
    servedPeer_ = peer;
}

void BoardEvents::connectionEnded(const std::string& peer, const std::string& how) {
    happened("client " + peer + " " + how, EventSource::Client);
    // Forgotten, so that the same peer coming back counts as connected anew.
    servedPeer_.clear();
}

void BoardEvents::brokerChanged(bool connected, const std::string& address, const std::string& status) {
    // The state starts as not connected, so a broker that was never reached gives no "lost" event,
    // however often its status is told.
    if (connected == brokerConnected_) {
        return;
    }
    brokerConnected_ = connected;
    happened(connected ? "broker " + address + " connected" : "broker " + address + " lost: " + status,
             EventSource::Broker);
}

void BoardEvents::happened(std::string text, EventSource source) {
    if (log_ != nullptr) {
        *log_ << text;
        if (saysWhoAsked(source)) {
            *log_ << " (" << sourceName(source) << ')';
        }
        *log_ << '\n' << std::flush;
    }
    // The text is moved away here, so the log line has to be written before; the listeners read it
    // from the history.
    history_.add({clock_(), std::move(text), source});
    // A copy, so that a listener adding or removing one during the call does not upset the loop.
    const std::vector<BoardEventListener*> listeners = listeners_;
    for (BoardEventListener* listener : listeners) {
        listener->boardEvent(history_.newestFirst().front());
    }
}

}  // namespace velmora::web
