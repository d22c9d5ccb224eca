#pragma once

#include "net/EventSink.h"
#include "net/PeerPolicy.h"
#include "net/RequestIds.h"
#include "net/Transport.h"

#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::net {

// The console's socket: one client at a time, whichever of the transports
// (the telnet port, the web console) brings it. Requests of every transport
// share one ID space, and the one accepted is served with the same events,
// refusal and bytes whatever its kind; accepting it turns the other
// transports' waiting requests away as busy.
//
// Who may connect is decided here, before the console hears of a request: a
// peer the policy does not admit is refused at once (nothing sent, the
// listener stays open) and named on `diagnostics` with why and what to do.
class ClientSocketControl : public console::SocketControl {
public:
    // Everything given must outlive this object; the transports' events come
    // here. An empty list, or a null transport, throws std::invalid_argument.
    ClientSocketControl(std::vector<Transport*> transports, const PeerPolicy& policy, std::ostream& diagnostics);
    ~ClientSocketControl() override;
    ClientSocketControl(const ClientSocketControl&) = delete;
    ClientSocketControl& operator=(const ClientSocketControl&) = delete;

    void setEvents(console::SocketEvents* events) override;
    void setLocalPort(int32_t port) override;
    // Every transport listens, or none: the first that cannot says why.
    std::optional<std::string> Listen() override;
    void Close() override;
    void Accept(int32_t requestID) override;

    void SendData(const std::string& text) override;
    std::string GetData() override;
    std::string RemoteHostIP() const override;
    std::size_t bytesWaiting() const override;

    std::string requestHostIP(int32_t requestID) const override;
    void refuse(int32_t requestID) override;

    // The transport of the served client; null while none is served.
    const Transport* served() const { return served_; }

private:
    // One transport's events, its request IDs turned into ours.
    class Relay;

    struct Request {
        Transport* transport = nullptr;
        int32_t theirs = 0;
    };

    void requested(Transport& transport, int32_t theirs);
    // The served transport's events; any other's cannot concern the console.
    bool fromServed(const Transport& transport) const { return &transport == served_; }
    const Request& pending(int32_t requestID) const;

    std::vector<Transport*> transports_;
    std::vector<std::unique_ptr<Relay>> relays_;
    const PeerPolicy& policy_;
    std::ostream& diagnostics_;
    EventSink events_{"ClientSocketControl"};
    RequestIds requestIds_;
    std::map<int32_t, Request> pending_;
    Transport* served_ = nullptr;
};

}  // namespace velmora::net
