#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace velmora::console {

// What a socket reports about an error. The console's restart reads none of
// it: the transport that met the error has said it already on its
// diagnostics, with the peer and Description.
struct SocketError {
    int32_t Number = 0;
    std::string Description;
};

// The handlers of the socket's four events. Every event is delivered on the
// one event thread, and each handler runs to its end before the next event.
class SocketEvents {
public:
    virtual ~SocketEvents() = default;
    virtual void Winsock1_ConnectionRequest(int32_t requestID) = 0;
    virtual void Winsock1_DataArrival(int32_t bytesTotal) = 0;
    virtual void Winsock1_Close() = 0;
    virtual void Winsock1_Error(const SocketError& error) = 0;
};

// Unsent output above this ends a connection as a close does: normal use
// never comes near it (the biggest screen is under 2 KB).
inline constexpr std::size_t kMostBytesWaiting = 256 * 1024;

// One socket object that first listens and, once it has accepted, is the
// connection to the one client.
class SocketControl {
public:
    virtual ~SocketControl() = default;

    // Where events go; set once before Listen.
    virtual void setEvents(SocketEvents* events) = 0;

    // The port that the next Listen opens.
    virtual void setLocalPort(int32_t port) = 0;
    // Listens on every address, IPv4 and IPv6. Nothing when listening, else
    // why not (a busy port, no permission).
    virtual std::optional<std::string> Listen() = 0;
    // Ends the listening or the connection; afterwards the object can Accept,
    // or take a LocalPort and Listen again. Raises no event.
    virtual void Close() = 0;
    // The object becomes the connection to the request's client; every other
    // pending request is closed.
    virtual void Accept(int32_t requestID) = 0;

    // The bytes reach the client unaltered, in the order of the calls.
    virtual void SendData(const std::string& text) = 0;
    // Bytes sent and not yet handed on towards the client: they pile up while
    // it does not read. 0 while no client is connected. A transport whose
    // unsent bytes can grow without a send (a WebSocket answering pings)
    // ends the connection itself beyond kMostBytesWaiting.
    virtual std::size_t bytesWaiting() const = 0;
    // Everything received and not yet read, one char per byte.
    virtual std::string GetData() = 0;
    // The client's address: dotted IPv4 for an IPv4 peer (also when it comes
    // IPv4-mapped), IPv6 text otherwise.
    virtual std::string RemoteHostIP() const = 0;

    // A pending request, before it is accepted: its peer's address (as
    // RemoteHostIP gives it), and refusing it, which closes that connection
    // at once, sends nothing and leaves the listener open.
    virtual std::string requestHostIP(int32_t requestID) const = 0;
    virtual void refuse(int32_t requestID) = 0;
};

}  // namespace velmora::console
