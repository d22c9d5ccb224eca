/*
 * Stands between a transport and the console's handlers. Each chunk goes through the guard and,
 * once that has decided for keys, through the telnet parser; the keys left over collect in keys_
 * until GetData takes them. Guard and parser hold the state of one connection, so Accept resets
 * both.
 */
#include "net/TelnetPort.h"

#include <ostream>
#include <stdexcept>
#include <utility>

namespace velmora::net {

TelnetPort::TelnetPort(Transport& transport, std::ostream& diagnostics)
    : transport_(transport), diagnostics_(diagnostics) {
    transport_.setEvents(this);
}

void TelnetPort::setEvents(console::SocketEvents* events) { events_.set(events); }

void TelnetPort::Close() {
    transport_.Close();
    keys_.clear();
}

void TelnetPort::Accept(int32_t requestID) {
    // Comes first: if it throws, the state of the current connection is untouched.
    transport_.Accept(requestID);
    // Also forgets that character mode was offered, so the next client gets the offer too.
    telnet_.reset();
    guard_.reset();
    keys_.clear();
    if (offerTelnet_) {
        for (const std::string& offer : telnet_.offerCharacterMode()) {
            transport_.SendData(offer);
        }
    }
}

std::string TelnetPort::GetData() { return std::exchange(keys_, {}); }

void TelnetPort::Winsock1_ConnectionRequest(int32_t requestID) { events_().Winsock1_ConnectionRequest(requestID); }

void TelnetPort::Winsock1_DataArrival(int32_t /*bytesTotal*/) {
    // Read even when held back, or it would pile up.
    const std::string chunk = transport_.GetData();
    const ProtocolGuard::Verdict verdict = guard_.feed(chunk);
    // Keys, the way of every chunk once the opening is judged; only a
    // closing verdict needs its reason looked up.
    if (verdict == ProtocolGuard::Verdict::Keys) {
        TelnetProtocol::Input input = telnet_.receive(chunk);
        for (const std::string& reply : input.replies) {
            transport_.SendData(reply);
        }
        keys_ += input.data;
    } else if (const std::string_view why = ProtocolGuard::closeReason(verdict); !why.empty()) {
        endConnection(why);
        return;
    }
    // Counts all keys not yet fetched: 3 left over and 2 new ones report 5, and a chunk of pure
    // negotiation adds none.
    events_().Winsock1_DataArrival(static_cast<int32_t>(keys_.size()));
}

void TelnetPort::Winsock1_Close() { events_().Winsock1_Close(); }

void TelnetPort::Winsock1_Error(const console::SocketError& error) { events_().Winsock1_Error(error); }

void TelnetPort::endConnection(std::string_view why) {
    // The address is read before the event below, whose handler may Close the transport.
    diagnostics_ << "closed the connection from " << transport_.RemoteHostIP() << ": " << why << '\n' << std::flush;
    keys_.clear();
    events_().Winsock1_Close();
}

}  // namespace velmora::net
