/*
 * Presents several transports as one socket control that serves a single client at a time. Each
 * transport reports through a Relay of its own; a connection request must pass the peer policy,
 * then gets an id from this class and waits in pending_ to be accepted or refused. Accept sets
 * served_, the transport that sending and reading go to from then on. Close clears it, and Listen
 * and Accept throw while it is set.
 */
#include "net/ClientSocketControl.h"

#include "net/PendingRequest.h"

#include <ostream>
#include <stdexcept>

namespace velmora::net {

// The events do not say which transport they come from, so each transport gets a Relay that
// remembers it.
class ClientSocketControl::Relay : public console::SocketEvents {
public:
    Relay(ClientSocketControl& owner, Transport& transport) : owner_(owner), transport_(transport) {}

    void Winsock1_ConnectionRequest(int32_t requestID) override { owner_.requested(transport_, requestID); }
    void Winsock1_DataArrival(int32_t bytesTotal) override {
        if (owner_.fromServed(transport_)) {
            owner_.events_().Winsock1_DataArrival(bytesTotal);
        }
    }
    void Winsock1_Close() override {
        if (owner_.fromServed(transport_)) {
            owner_.events_().Winsock1_Close();
        }
    }
    void Winsock1_Error(const console::SocketError& error) override {
        // One while nobody is served is a listener's, and concerns the console too.
        if (owner_.served_ == nullptr || owner_.fromServed(transport_)) {
            owner_.events_().Winsock1_Error(error);
        }
    }

private:
    ClientSocketControl& owner_;
    Transport& transport_;
};

ClientSocketControl::ClientSocketControl(std::vector<Transport*> transports, const PeerPolicy& policy,
                                         std::ostream& diagnostics)
    : transports_(std::move(transports)), policy_(policy), diagnostics_(diagnostics) {
    if (transports_.empty()) {
        throw std::invalid_argument("ClientSocketControl: no transport given");
    }
    for (Transport* transport : transports_) {
        if (transport == nullptr) {
            throw std::invalid_argument("ClientSocketControl: a null transport");
        }
        // The transport keeps a raw pointer to its Relay; held by unique_ptr, the Relay stays in
        // place when the vector grows.
        relays_.push_back(std::make_unique<Relay>(*this, *transport));
        transport->setEvents(relays_.back().get());
    }
}

ClientSocketControl::~ClientSocketControl() = default;

void ClientSocketControl::setEvents(console::SocketEvents* events) { events_.set(events); }

void ClientSocketControl::setLocalPort(int32_t port) {
    for (Transport* transport : transports_) {
        transport->setLocalPort(port);
    }
}

std::optional<std::string> ClientSocketControl::Listen() {
    events_.requireSet("Listen");
    if (served_ != nullptr) {
        throw std::logic_error("ClientSocketControl::Listen: still connected; Close first");
    }
    // Requests nobody accepted or refused belong to the listening that ended;
    // each transport's Listen drops its own.
    pending_.clear();
    // All transports listen or none does: when the third fails, the first two are closed again and
    // its failure is returned.
    for (std::size_t i = 0; i < transports_.size(); ++i) {
        if (std::optional<std::string> failure = transports_[i]->Listen()) {
            for (std::size_t listening = 0; listening < i; ++listening) {
                transports_[listening]->Close();
            }
            return failure;
        }
    }
    return std::nullopt;
}

void ClientSocketControl::Close() {
    for (Transport* transport : transports_) {
        transport->Close();
    }
    served_ = nullptr;
}

void ClientSocketControl::Accept(int32_t requestID) {
    // A copy, because the erase below destroys the map entry that pending() refers to.
    const Request request = pending(requestID);
    if (served_ != nullptr) {
        throw std::logic_error("ClientSocketControl::Accept: already connected; Close first");
    }
    pending_.erase(requestID);
    // With the accepted request already erased, this meets only the others. A transport with two
    // of them waiting is told twice.
    for (const auto& [id, other] : pending_) {
        if (other.transport != request.transport) {
            other.transport->turnAwayPending();
        }
    }
    pending_.clear();
    // The transport closes its own other requests.
    request.transport->Accept(request.theirs);
    served_ = request.transport;
}

void ClientSocketControl::SendData(const std::string& text) {
    // Text sent while nobody is served is dropped without an error.
    if (served_ != nullptr) {
        served_->SendData(text);
    }
}

std::string ClientSocketControl::GetData() { return served_ != nullptr ? served_->GetData() : std::string(); }

std::string ClientSocketControl::RemoteHostIP() const {
    return served_ != nullptr ? served_->RemoteHostIP() : std::string();
}

std::size_t ClientSocketControl::bytesWaiting() const { return served_ != nullptr ? served_->bytesWaiting() : 0; }

std::string ClientSocketControl::requestHostIP(int32_t requestID) const {
    const Request& request = pending(requestID);
    return request.transport->requestHostIP(request.theirs);
}

void ClientSocketControl::refuse(int32_t requestID) {
    // Copied for the same reason as in Accept: the entry is gone before the transport is called.
    const Request request = pending(requestID);
    pending_.erase(requestID);
    request.transport->refuse(request.theirs);
}

void ClientSocketControl::requested(Transport& transport, int32_t theirs) {
    const std::string peer = transport.requestHostIP(theirs);
    // A peer the policy rejects gets no id and raises no event, so the console never learns of it;
    // only the diagnostics do.
    if (!policy_.admits(peer)) {
        transport.refuse(theirs);
        diagnostics_ << "turned away " << (peer.empty() ? "a peer of unknown address" : peer) << ": "
                     << policy_.refusal() << '\n'
                     << std::flush;
        return;
    }
    // Transports number their requests independently, so two may use the same number; our own id
    // keeps them apart, and Request holds the way back.
    const int32_t ours = requestIds_.next();
    // Stored before the event is raised, since the handler may call Accept, refuse or
    // requestHostIP with this id at once.
    pending_[ours] = Request{&transport, theirs};
    events_().Winsock1_ConnectionRequest(ours);
}

const ClientSocketControl::Request& ClientSocketControl::pending(int32_t requestID) const {
    return pendingRequest(pending_, requestID, "ClientSocketControl");
}

}  // namespace velmora::net
