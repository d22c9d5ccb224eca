#pragma once

#include "console/Console.h"
#include "console/ConsoleWatcher.h"
#include "hardware/Hardware.h"
#include "net/PeerPolicy.h"
#include "web/AnalogView.h"
#include "web/WebFront.h"

#include <QByteArray>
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

// The board view's feed, the WebSocket /board: read-only, never the console's
// client. Every viewer gets the board as one JSON text message when it comes
// and again after every start-up, accept and toggle:
//   {"channels": [64 x 0|1], "consoleChannels": 16, "served": "PEER" or "",
//    "adc": [16 readings], and with an AnalogReader
//    "dac": [4 x [8]], "analogOut": [4], "analogOutEnabled": [4 x bool],
//    and while MQTT owns channels "mqttChannels": [their numbers]}
// A change made from MQTT is sent on boardChanged().
// Viewers are held to the peer policy, and at most kMostViewers watch. A
// viewer that does not read is dropped once more than
// console::kMostBytesWaiting wait for it, the answers Qt gives to its pings
// included: as no event tells of those, they are looked at after each piece
// Qt reads (net::checkAfterEachRead) and every kOutputCheckMs. Each viewer
// turned away and each one dropped is one line on `diagnostics`, worded as the
// console's ports word theirs.
class BoardFeed : public console::ConsoleWatcher, private hardware::HardwareListener {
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

    // The board changed other than through the console (MQTT, or who owns
    // which channels: the hardware's ownership says which are MQTT's).
    void boardChanged() { sendToAll(); }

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
    void hardwareChanged(const hardware::HardwareChange& change) override;
    void dropViewersThatDoNotRead();

    const console::Console& console_;
    const hardware::Hardware& hardware_;
    const net::PeerPolicy& policy_;
    std::ostream& diagnostics_;
    AnalogReader analog_;
    QObject context_;
    QTimer outputCheck_;
    QTimer sendSoon_;
    std::vector<QWebSocket*> viewers_;
};

}  // namespace velmora::web
