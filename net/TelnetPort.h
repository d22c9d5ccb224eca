#pragma once

#include "net/EventSink.h"
#include "net/ProtocolGuard.h"
#include "net/TelnetProtocol.h"
#include "net/Transport.h"

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::net {

// The console's TCP port as a telnet port, over a transport that carries
// bytes as they are (TcpSocketControl). What telnet asks of a port stays
// here, below the console's socket seam, and no other client kind sees it:
//   - option negotiation (TelnetProtocol): the client's commands are answered
//     at once and taken out of what the console reads; with setOfferTelnet,
//     our offer of character mode goes out right after every accept;
//   - the guard (ProtocolGuard): a connection whose first bytes open another
//     protocol (HTTP, TLS, SSH, SMTP, RTSP, SIP) ends before any of it
//     reaches the console, with one line on `diagnostics`; the console sees
//     a close.
//     Bytes that could still begin one are held back, and as none of them
//     is a key, dropping them changes nothing a terminal could see.
// Every data arrival reaches the console, even one left with no keys, so
// that it counts as the client's activity.
class TelnetPort : public Transport, private console::SocketEvents {
public:
    // Both must outlive the port; the transport's events come here.
    TelnetPort(Transport& transport, std::ostream& diagnostics);
    TelnetPort(const TelnetPort&) = delete;
    TelnetPort& operator=(const TelnetPort&) = delete;

    // Our offer of character mode right after every accept, for telnet
    // clients that do not negotiate first. Off by default: a raw client would
    // see its six bytes.
    void setOfferTelnet(bool offer) { offerTelnet_ = offer; }

    void setEvents(console::SocketEvents* events) override;
    void setLocalPort(int32_t port) override { transport_.setLocalPort(port); }
    std::optional<std::string> Listen() override { return transport_.Listen(); }
    void Close() override;
    void Accept(int32_t requestID) override;

    void SendData(const std::string& text) override { transport_.SendData(text); }
    std::size_t bytesWaiting() const override { return transport_.bytesWaiting(); }
    // The keys received, without telnet commands.
    std::string GetData() override;
    std::string RemoteHostIP() const override { return transport_.RemoteHostIP(); }

    std::string requestHostIP(int32_t requestID) const override { return transport_.requestHostIP(requestID); }
    void refuse(int32_t requestID) override { transport_.refuse(requestID); }
    void turnAwayPending() override { transport_.turnAwayPending(); }

private:
    void Winsock1_ConnectionRequest(int32_t requestID) override;
    void Winsock1_DataArrival(int32_t bytesTotal) override;
    void Winsock1_Close() override;
    void Winsock1_Error(const console::SocketError& error) override;

    // Says why on diagnostics and reports the end as a close.
    void endConnection(std::string_view why);

    Transport& transport_;
    std::ostream& diagnostics_;
    EventSink events_{"TelnetPort"};
    bool offerTelnet_ = false;
    TelnetProtocol telnet_;
    ProtocolGuard guard_;
    std::string keys_;
};

}  // namespace velmora::net
