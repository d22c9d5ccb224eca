/*
 * Connects the telnet negotiation to the socket: offers and replies go out through SendData, and
 * answerTelnet hands back what remains of a chunk as data.
 */
#include "console/Console.h"

#include <utility>

namespace velmora::console {

void Console::startTelnet() {
    telnet_.reset();
    if (offerTelnet_) {
        for (const std::string& offer : telnet_.offerCharacterMode()) {
            Winsock1_.SendData(offer);
        }
    }
}

std::string Console::answerTelnet(const std::string& chunk) {
    net::TelnetProtocol::Input input = telnet_.receive(chunk);
    for (const std::string& reply : input.replies) {
        Winsock1_.SendData(reply);
    }
    // A member of a local is not moved implicitly on return.
    return std::move(input.data);
}

}  // namespace velmora::console
