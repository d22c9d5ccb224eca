#pragma once

#include "web/WebRequest.h"

#include <QHttpServer>
#include <QObject>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class QTcpSocket;
class QWebSocket;

namespace velmora::web {

// The web port: the console page and its files over HTTP, and the WebSockets
// /console and /board. An upgrade is made only for the page's own origin
// (isPageOrigin); any other gets 403 and nothing more. Listens on every
// address, IPv4 and IPv6, from listen() until destruction.
class WebFront {
public:
    // Takes an upgraded socket and owns it from then on.
    using SocketTaker = std::function<void(QWebSocket*)>;

    WebFront();
    ~WebFront();
    WebFront(const WebFront&) = delete;
    WebFront& operator=(const WebFront&) = delete;

    // 0 lets the system choose (see serverPort). Nothing when listening,
    // else why not.
    std::optional<std::string> listen(uint16_t port);
    // 0 while not listening.
    uint16_t serverPort() const;

    // Where the sockets of each path go; without a taker they are closed.
    void setConsoleTaker(SocketTaker taker) { consoleTaker_ = std::move(taker); }
    void setBoardTaker(SocketTaker taker) { boardTaker_ = std::move(taker); }

private:
    class Listener;

    void readHead(QTcpSocket* socket);
    void upgrade(QTcpSocket* socket, bool allowed, const SocketTaker& taker);

    QHttpServer http_;
    // Receiver of our connections to the sockets still being read.
    QObject context_;
    Listener* listener_ = nullptr;  // owned by http_
    std::string machineName_;
    SocketTaker consoleTaker_;
    SocketTaker boardTaker_;
};

}  // namespace velmora::web
