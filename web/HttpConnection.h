#pragma once

#include "web/WebRequest.h"
#include "web/WebRouter.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

class QTcpSocket;

namespace velmora::web {

// The page's files by their resource (pageResources()), loaded once.
using PageData = std::map<std::string_view, QByteArray>;

// One connection of the web port from its accept to its end: reads request
// heads (each whole within kRequestTimeoutMs of the connection or of the last
// answer, and within kHeadLimitBytes), answers them in order from the page's
// files or with a refusal, and hands an upgrade request on with its head
// unread. Nothing is read that is not a head or a small body (Route), and a
// file goes out a chunk at a time as the peer takes it, so a connection holds
// a few tens of KB at most. A connection that closes first says so
// ("Connection: close"), half-closes, and reads what still comes for a short
// while, so that its answer is not lost to a reset.
//
// The socket is the caller's, who destroys this object once the socket is
// gone (this object ends it with deleteLater(), never at once) or when the
// socket goes to a QWebSocket. A connection it cuts because the peer let it
// down (a head that never came whole, an answer never taken) is told to
// `dropped` with why; a quiet end of an idle keep-alive one is not.
class HttpConnection {
public:
    static constexpr qint64 kHeadLimitBytes = kRequestHeadLimitBytes;
    // Also how long an idle keep-alive connection is kept.
    static constexpr int kRequestTimeoutMs = 10000;
    // How long an answer may wait for a peer that takes none of it.
    static constexpr int kStallTimeoutMs = 30000;

    // Takes a socket whose unread head asks for an upgrade.
    using Upgrader = std::function<void(QTcpSocket*, const Route&)>;
    using Dropped = std::function<void(std::string_view why)>;

    HttpConnection(QTcpSocket* socket, const PageData& pages, std::string machineName, Upgrader upgrader,
                   Dropped dropped);
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    // Reads and answers requests from now on.
    void serve();
    // Sends `answer` at once and closes, reading no request.
    void refuse(const std::string& answer);

    // Waiting for a request, and nothing of one has come.
    bool idle() const;
    // Its answer given, it only waits for the peer to take it.
    bool closing() const { return state_ == State::Closing; }

private:
    enum class State { Reading, Writing, Closing, Gone };

    void readyRead();
    void bytesWritten();
    void timedOut();
    void process();
    void answer(const Route& route);
    void writeMore();
    void closeAfterAnswer();
    void halfClose();
    void abortNow();
    void drop();

    QPointer<QTcpSocket> socket_;
    const PageData& pages_;
    std::string machineName_;
    Upgrader upgrader_;
    Dropped dropped_;
    State state_ = State::Reading;
    bool keepAlive_ = false;
    bool processing_ = false;
    bool halfClosed_ = false;
    uint64_t bodyToSkip_ = 0;
    qint64 discarded_ = 0;
    QByteArray body_;  // the answer's body still to go, from offset_
    qsizetype offset_ = 0;
    QTimer deadline_;
    // Receiver of our connections to the socket; goes first.
    QObject context_;
};

}  // namespace velmora::web
