/*
 * Keeps a list of WebSocket viewers and sends them the board as JSON, built afresh from the
 * console, the hardware and the optional readers each time. Changes of the hardware, the screen or
 * the broker only start a zero timer, so many of them become one board; a change of the console's
 * connection is sent at once, and so is each event. In the other direction a viewer's text passes
 * the peer policy, the parser and the controls, and only a refusal is answered directly. All
 * sending goes through send(), which drops a viewer that has too much waiting, so the list may
 * shrink during any send.
 */
#include "web/BoardFeed.h"

#include "console/ScreenLayout.h"
#include "net/AddressText.h"
#include "net/CheckAfterEachRead.h"
#include "net/WebSocketClose.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QWebSocket>

#include <algorithm>
#include <chrono>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>

namespace velmora::web {

namespace {

// The socket's limit equals the parser's, so a longer message does not reach command().
constexpr quint64 kLargestMessage = kLargestBoardCommand;
// 4 inputs on each of 4 chips: 16 readings.
constexpr int kReadings = hardware::AnalogConverters::kInputsPerConverter * hardware::AnalogConverters::kChips;

// More is waiting for the viewer than it may keep waiting: it does not read.
bool backedUp(const QWebSocket* viewer) {
    return static_cast<std::size_t>(viewer->bytesToWrite()) > console::kMostBytesWaiting;
}

// The channels the hardware's ownership gives MQTT, first and last; none: 0, 0.
std::pair<int, int> mqttChannels(const hardware::Hardware& hardware) {
    // Any other ownership leaves MQTT no channels; the 0 is what board() tests to leave the field
    // out.
    if (hardware.ownership() != hardware::Hardware::Ownership::ByExpander) {
        return {0, 0};
    }
    return {hardware::Hardware::kFirstOwnedChannel, hardware::RelayBank::kChannels};
}

template <typename Values>
QJsonArray jsonArray(const Values& values) {
    QJsonArray array;
    for (const auto& value : values) {
        array.append(value);
    }
    return array;
}

// Each chip of `kind` as the hardware last heard it: true, false, or null.
QJsonArray chipAnswers(const hardware::Hardware& hardware, hardware::HardwareChange::Kind kind, int chips) {
    QJsonArray answers;
    for (int number = 1; number <= chips; ++number) {
        // Three states: an empty optional, a chip not heard of yet, must become null and not
        // false, which says that it failed to answer.
        const std::optional<bool> answered = hardware.chipAnswered(kind, number);
        answers.append(answered ? QJsonValue(*answered) : QJsonValue(QJsonValue::Null));
    }
    return answers;
}

const char* screenName(const console::Console& console) {
    if (console.peer().empty() || console.KickPending()) {
        return "none";  // the kick text is no screen the page draws, and the client goes
    }
    switch (console.screen()) {
    case console::Console::Screen::Base: return "channels";
    case console::Console::Screen::Standby: return "standby";
    case console::Console::Screen::Warning: return "warning";
    }
    return "none";
}

QJsonObject eventObject(const BoardEvent& event) {
    // The time goes out as a double, since JSON numbers are doubles to the page; whole
    // milliseconds since 1970 are far below 2^53 and stay exact.
    return {
        {"time", static_cast<double>(
                     std::chrono::duration_cast<std::chrono::milliseconds>(event.time.time_since_epoch()).count())},
        {"text", QString::fromStdString(event.text)},
        {"source", sourceName(event.source)},
    };
}

QByteArray compact(const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }

}  // namespace

BoardFeed::BoardFeed(WebFront& web, const console::Console& console, const hardware::Hardware& hardware,
                     const net::PeerPolicy& policy, std::ostream& diagnostics, AnalogReader analog)
    : console_(console), hardware_(hardware), policy_(policy), diagnostics_(diagnostics), analog_(std::move(analog)) {
    // Only the interval is set here: the timer runs from the first viewer taken until drop()
    // empties the list.
    outputCheck_.setInterval(kOutputCheckMs);
    QObject::connect(&outputCheck_, &QTimer::timeout, &context_, [this] { dropViewersThatDoNotRead(); });
    web.setBoardTaker([this](QWebSocket* viewer) { takeViewer(viewer); });
    // With a zero interval and a single shot it fires once, when control is back in the event
    // loop, so the board is read after the whole change is made.
    sendSoon_.setSingleShot(true);
    QObject::connect(&sendSoon_, &QTimer::timeout, &context_, [this] { sendToAll(); });
    hardware_.addListener(*this);
}

void BoardFeed::hardwareChanged(const hardware::HardwareChange&) { sendSoon(); }

void BoardFeed::sendSoon() {
    if (!sendSoon_.isActive()) {
        sendSoon_.start(0);
    }
}

void BoardFeed::setEvents(BoardEvents& events) {
    // Leaves the former source first, so that setting events twice, even the same ones, does not
    // deliver each event twice.
    if (events_ != nullptr) {
        events_->removeListener(*this);
    }
    events_ = &events;
    events_->addListener(*this);
}

void BoardFeed::boardEvent(const BoardEvent& event) {
    if (viewers_.empty()) {
        return;
    }
    const QByteArray message = compact({{"event", eventObject(event)}});
    // A copy, because send() may drop a viewer and so erase it from viewers_ during the loop.
    const std::vector<QWebSocket*> viewers = viewers_;
    for (QWebSocket* viewer : viewers) {
        send(viewer, message);
    }
}

BoardFeed::~BoardFeed() {
    if (events_ != nullptr) {
        events_->removeListener(*this);
    }
    hardware_.removeListener(*this);
    for (QWebSocket* viewer : viewers_) {
        // The sockets are children of context_ and are deleted with it, when viewers_ is already
        // gone. Cutting their signals here keeps a closing socket from calling drop() on a feed
        // that is being taken down.
        QObject::disconnect(viewer, nullptr, &context_, nullptr);
    }
}

QByteArray BoardFeed::snapshot() const {
    QJsonObject object = board();
    object.insert("controls", controls_ != nullptr && controls_->available());
    return compact(object);
}

bool BoardFeed::controlsFor(const QWebSocket* viewer) const {
    // The policy is asked anew for each board, so a viewer it stops admitting sees its controls go
    // off with the next one, though it stays connected.
    return controls_ != nullptr && controls_->available() && policy_.admits(net::addressText(viewer->peerAddress()));
}

// Builds all that is the same for every viewer. "controls" is left to the caller, because it
// depends on who receives the board.
QJsonObject BoardFeed::board() const {
    QJsonArray channels;
    for (int channel = 1; channel <= hardware::RelayBank::kChannels; ++channel) {
        channels.append(hardware_.relays().ChannelState(static_cast<int16_t>(channel)));
    }
    QJsonArray readings;
    for (int reading = 1; reading <= kReadings; ++reading) {
        readings.append(hardware_.converters().AdcValue(static_cast<int16_t>(reading)));
    }
    QJsonObject board{
        {"channels", channels},
        {"consoleChannels", console::layout::kShownChannels},
        {"served", QString::fromStdString(console_.peer())},
        {"adc", readings},
    };
    // Without channels of MQTT's the field is absent, not an empty array.
    if (const auto [first, last] = mqttChannels(hardware_); first > 0) {
        QJsonArray owned;
        for (int channel = first; channel <= last; ++channel) {
            owned.append(channel);
        }
        board.insert("mqttChannels", owned);
    }
    if (analog_) {
        const AnalogView view = analog_();
        QJsonArray chips;
        for (const auto& outputs : view.dacOutputs) {
            chips.append(jsonArray(outputs));
        }
        board.insert("dac", chips);
        board.insert("analogOut", jsonArray(view.analogOutputs));
        board.insert("analogOutEnabled", jsonArray(view.analogOutputEnabled));
    }
    const bool served = !console_.peer().empty();
    // The marker counts channel rows from 1: a cursor on the first channel row gives 1, three rows
    // further down 4. With no client the cursor means nothing and 0 is sent.
    board.insert("console", QJsonObject{
                                {"marker", served ? console_.CursorRow() - console::layout::kFirstChannelRow + 1 : 0},
                                {"screen", screenName(console_)},
                            });
    using Kind = hardware::HardwareChange::Kind;
    board.insert(
        "chips",
        QJsonObject{
            {"expanders", chipAnswers(hardware_, Kind::ExpanderAnswered, hardware::RelayBank::kExpanders)},
            {"dacs", chipAnswers(hardware_, Kind::DacAnswered, hardware::AnalogConverters::kChips)},
            {"converters", chipAnswers(hardware_, Kind::ConverterAnswered, hardware::AnalogConverters::kChips)},
        });
    if (broker_) {
        const BrokerView view = broker_();
        board.insert("broker", QJsonObject{
                                   {"connected", view.connected},
                                   {"address", QString::fromStdString(view.address)},
                                   {"status", QString::fromStdString(view.status)},
                               });
    } else {
        board.insert("broker", QJsonValue(QJsonValue::Null));
    }
    return board;
}

// Takes over a socket from the web front. The order matters: size limits first, then policy and
// room, and only then the list and the signals, so that a viewer turned away never gets a board or
// a say.
void BoardFeed::takeViewer(QWebSocket* viewer) {
    viewer->setParent(&context_);
    viewer->setMaxAllowedIncomingMessageSize(kLargestMessage);
    viewer->setMaxAllowedIncomingFrameSize(kLargestMessage);
    if (!policy_.admits(net::addressText(viewer->peerAddress()))) {
        turnAway(viewer, "refused: this console serves only the computers it allows", policy_.refusal());
        return;
    }
    // Tested before the viewer is added, so the 16th is still taken and the 17th turned away.
    if (viewers_.size() >= kMostViewers) {
        turnAway(viewer, "busy: too many board views",
                 std::to_string(kMostViewers) + " board views are open, the most there may be; close one of them");
        return;
    }
    viewers_.push_back(viewer);
    outputCheck_.start();
    net::checkAfterEachRead(viewer, &context_, [this, viewer] {
        // Once dropped, its socket may still read while it drains.
        if (std::find(viewers_.begin(), viewers_.end(), viewer) != viewers_.end() && backedUp(viewer)) {
            dropBackedUp(viewer);
        }
    });
    // The page has left by itself, so there is no refusal to send it.
    QObject::connect(viewer, &QWebSocket::disconnected, &context_, [this, viewer] { drop(viewer, nullptr); });
    QObject::connect(viewer, &QWebSocket::textMessageReceived, &context_,
                     [this, viewer](const QString& text) { command(viewer, text); });
    QObject::connect(viewer, &QWebSocket::binaryMessageReceived, &context_, [this, viewer](const QByteArray&) {
        refuse(viewer, "commands come as text messages: send {\"switch\": 17..64, \"on\": true|false} as text");
    });
    // The newcomer gets its board at once instead of waiting for the next change, and the history
    // after it.
    QJsonObject object = board();
    object.insert("controls", controlsFor(viewer));
    send(viewer, compact(object));
    // The send just above may have dropped the viewer, so it is looked up again before more is
    // sent.
    if (events_ != nullptr && std::find(viewers_.begin(), viewers_.end(), viewer) != viewers_.end()) {
        QJsonArray history;
        for (const BoardEvent& event : events_->history().newestFirst()) {
            history.append(eventObject(event));
        }
        send(viewer, compact({{"history", history}}));
    }
}

// The checks run from the sender to the command: still in the list, still admitted, well formed,
// controls present. Whether the controls may act now is left to apply(), which gives the reason
// itself.
void BoardFeed::command(QWebSocket* viewer, const QString& text) {
    if (std::find(viewers_.begin(), viewers_.end(), viewer) == viewers_.end()) {
        return;  // dropped, and draining
    }
    // Whom the console no longer serves, the board view does not obey.
    if (!policy_.admits(net::addressText(viewer->peerAddress()))) {
        refuse(viewer, policy_.refusal());
        return;
    }
    const ParsedBoardCommand parsed = parseBoardCommand(text.toStdString());
    if (!parsed.command) {
        refuse(viewer, parsed.refusal);
        return;
    }
    if (controls_ == nullptr) {
        refuse(viewer, "this board view only shows the board: its controls are off");
        return;
    }
    // Nothing comes back for a relay that must wait as well as for one that switched. The viewer
    // gets no direct answer then; it sees the relay change in a later board, sent through
    // hardwareChanged().
    if (const std::optional<std::string> refusal = controls_->apply(*parsed.command)) {
        refuse(viewer, *refusal);
    }
}

void BoardFeed::refuse(QWebSocket* viewer, const std::string& why) {
    diagnostics_ << "refused a board view command from " << net::addressText(viewer->peerAddress()) << ": " << why
                 << '\n'
                 << std::flush;
    // Carrying out the command can cause events, and sending those may drop this very viewer; the
    // line on `diagnostics` is written all the same.
    if (std::find(viewers_.begin(), viewers_.end(), viewer) != viewers_.end()) {
        send(viewer, compact({{"refused", QString::fromStdString(why)}}));
    }
}

void BoardFeed::send(QWebSocket* viewer, const QByteArray& message) {
    // Looks at what waits before this message is added, so one message may take a viewer past the
    // limit; the next send or check then drops it.
    if (backedUp(viewer)) {
        dropBackedUp(viewer);
        return;
    }
    viewer->sendTextMessage(QString::fromUtf8(message));
}

void BoardFeed::drop(QWebSocket* viewer, const char* refusal) {
    // Cut before closing, so that the socket's own disconnected signal does not lead back into
    // drop().
    QObject::disconnect(viewer, nullptr, &context_, nullptr);
    // Finds nothing for a viewer turned away, which was never in the list; the rest of drop()
    // serves both cases.
    viewers_.erase(std::remove(viewers_.begin(), viewers_.end(), viewer), viewers_.end());
    if (viewers_.empty()) {
        outputCheck_.stop();
    }
    net::closeWebSocket(viewer, refusal);
}

void BoardFeed::turnAway(QWebSocket* viewer, const char* refusal, const std::string& why) {
    diagnostics_ << "turned away " << net::addressText(viewer->peerAddress()) << ": " << why << '\n' << std::flush;
    drop(viewer, refusal);
}

void BoardFeed::dropBackedUp(QWebSocket* viewer) {
    diagnostics_ << "closed the connection from " << net::addressText(viewer->peerAddress()) << ": more than "
                 << console::kMostBytesWaiting / 1024
                 << " KB of board updates waiting, answers to its pings included; the board view does not read\n"
                 << std::flush;
    drop(viewer, nullptr);
}

void BoardFeed::dropViewersThatDoNotRead() {
    // A copy again: dropBackedUp() erases from viewers_.
    const std::vector<QWebSocket*> viewers = viewers_;
    for (QWebSocket* viewer : viewers) {
        if (backedUp(viewer)) {
            dropBackedUp(viewer);
        }
    }
}

void BoardFeed::sendToAll() {
    if (viewers_.empty()) {
        return;
    }
    // The board is built once and written out in its two forms, with controls and without, however
    // many viewers there are. The second insert replaces the value of the first, so the two texts
    // differ in that field alone.
    QJsonObject object = board();
    object.insert("controls", false);
    const QByteArray without = compact(object);
    object.insert("controls", true);
    const QByteArray with = compact(object);
    // A viewer dropped on the way leaves the list.
    const std::vector<QWebSocket*> viewers = viewers_;
    for (QWebSocket* viewer : viewers) {
        send(viewer, controlsFor(viewer) ? with : without);
    }
}

}  // namespace velmora::web
