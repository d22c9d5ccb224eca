#pragma once

#include "console/Console.h"
#include "console/ConsoleWatcher.h"
#include "hardware/Hardware.h"
#include "net/PeerPolicy.h"
#include "web/AnalogView.h"
#include "web/BoardControls.h"
#include "web/BoardEvents.h"
#include "web/BrokerView.h"
#include "web/WebFront.h"

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QTimer>

#include <array>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

class QWebSocket;

namespace velmora::web {

// The board view's feed, the WebSocket /board: never the console's client.
// Every viewer gets the board as one JSON text message when it comes and
// again after every start-up, accept, key that moved the marker or changed
// the screen, and change of the hardware:
//   {"channels": [64 x 0|1], "consoleChannels": 16, "served": "PEER" or "",
//    "adc": [16 readings], and with an AnalogReader
//    "dac": [4 x [8]], "analogOut": [4], "analogOutEnabled": [4 x bool],
//    and while MQTT owns channels "mqttChannels": [their numbers],
//    "console": {"marker": 1..16, 0 while no client,
//                "screen": "channels"|"standby"|"warning"|"none"},
//    "chips": {"expanders": [8], "dacs": [4], "converters": [4]}, each true
//             (answered at its last transaction), false or null (not yet known),
//    "broker": null without one, else {"connected", "address", "status"},
//    "controls": whether this viewer's commands are taken}
// With the board's events (setEvents), a viewer then gets
// {"history": [event, ...]} (newest first) and {"event": event} for each new
// one, event = {"time": ms since the epoch, "text": "relay 20 ON", "source":
// "console"|"mqtt"|"page"|"start-up"|"client"|"broker"|"bus"}.
// A change made from MQTT is sent on boardChanged().
//
// With controls (setControls) a viewer may send, as text,
// {"switch": 17..64, "on": bool}, {"dacSetting": 1..32, "value": 0..63} or
// {"analogOutput": 1..4, "value": 0..255} (BoardCommand.h); any other
// message, one from a peer the policy no longer admits, and one the
// controls cannot carry out is answered {"refused": "why, and what to do"}
// to that viewer alone, and is one line on `diagnostics`. Only the page's own
// origin ever becomes a viewer (WebFront), so no other site can send one.
// Viewers are held to the peer policy, and at most kMostViewers watch. A
// viewer that does not read is dropped once more than
// console::kMostBytesWaiting wait for it, the answers Qt gives to its pings
// included: as no event tells of those, they are looked at after each piece
// Qt reads (net::checkAfterEachRead) and every kOutputCheckMs. Each viewer
// turned away and each one dropped is one line on `diagnostics`, worded as the
// console's ports word theirs.
class BoardFeed : public console::ConsoleWatcher, private hardware::HardwareListener, private BoardEventListener {
public:
    static constexpr std::size_t kMostViewers = 16;
    static constexpr int kOutputCheckMs = 50;

    // Everything given must outlive the feed; add the feed to the console's
    // watchers to keep whom it serves current. What the hardware changes it
    // hears itself, and sends once the event that made it is done (a
    // start-up's changes as one board).
    BoardFeed(WebFront& web, const console::Console& console, const hardware::Hardware& hardware,
              const net::PeerPolicy& policy, std::ostream& diagnostics, AnalogReader analog = {});
    ~BoardFeed() override;
    BoardFeed(const BoardFeed&) = delete;
    BoardFeed& operator=(const BoardFeed&) = delete;

    void connectionChanged() override { sendToAll(); }
    void screenChanged() override { sendSoon(); }

    // The history on join and each event as it comes; `events` must outlive
    // the feed.
    void setEvents(BoardEvents& events);
    // The broker's state; unset, "broker" is null. Call brokerChanged() when
    // it changes.
    void setBroker(BrokerReader broker) { broker_ = std::move(broker); }
    void brokerChanged() { sendSoon(); }
    // What carries out the viewers' commands; null (the default) refuses them.
    void setControls(BoardControls* controls) { controls_ = controls; }

    // The board changed other than through the console (MQTT, or who owns
    // which channels: the hardware's ownership says which are MQTT's): sent
    // once the event loop's work at hand is done, however often it is said.
    void boardChanged() { sendSoon(); }

    // The board as a viewer the policy admits gets it.
    QByteArray snapshot() const;
    std::size_t viewerCount() const { return viewers_.size(); }

private:
    void takeViewer(QWebSocket* viewer);
    void send(QWebSocket* viewer, const QByteArray& message);
    // `refusal` goes to the viewer's page; nothing for a viewer that left.
    void drop(QWebSocket* viewer, const char* refusal);
    void turnAway(QWebSocket* viewer, const char* refusal, const std::string& why);
    // It does not read: one line, and it goes.
    void dropBackedUp(QWebSocket* viewer);
    void sendToAll();
    void sendSoon();
    QJsonObject board() const;
    bool controlsFor(const QWebSocket* viewer) const;
    void hardwareChanged(const hardware::HardwareChange& change) override;
    void boardEvent(const BoardEvent& event) override;
    void command(QWebSocket* viewer, const QString& text);
    void refuse(QWebSocket* viewer, const std::string& why);
    void dropViewersThatDoNotRead();

    const console::Console& console_;
    const hardware::Hardware& hardware_;
    const net::PeerPolicy& policy_;
    std::ostream& diagnostics_;
    AnalogReader analog_;
    BoardEvents* events_ = nullptr;
    BrokerReader broker_;
    BoardControls* controls_ = nullptr;
    QObject context_;
    QTimer outputCheck_;
    QTimer sendSoon_;
    std::vector<QWebSocket*> viewers_;
};

}  // namespace velmora::web
