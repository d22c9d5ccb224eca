#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::net {

// The telnet side of one connection. Takes what the client sends, keeps the
// data bytes and answers the option negotiation in it. We agree to character
// mode and nothing else: we echo and suppress go-ahead (WILL ECHO, WILL SGA),
// and let the client suppress go-ahead (DO SGA); every other option is
// refused once. A command may be split over chunks. A client that sends no
// command gets no reply and its bytes unchanged.
class TelnetProtocol {
public:
    static constexpr char kIac = '\xFF';
    static constexpr char kDont = '\xFE';
    static constexpr char kDo = '\xFD';
    static constexpr char kWont = '\xFC';
    static constexpr char kWill = '\xFB';
    static constexpr char kSb = '\xFA';
    static constexpr char kSe = '\xF0';
    static constexpr uint8_t kEcho = 1;
    static constexpr uint8_t kSuppressGoAhead = 3;

    struct Input {
        // The chunk without its commands; IAC IAC is the data byte 255.
        std::string data;
        // Each a whole three-byte command, to be sent in this order.
        std::vector<std::string> replies;
    };

    // A fresh connection: nothing negotiated, nothing half read.
    void reset();

    // Our offer of character mode (IAC WILL ECHO, IAC WILL SGA), for telnet
    // clients that do not negotiate first. Made once a connection: empty when
    // made already. The client's confirmation gets no reply.
    std::vector<std::string> offerCharacterMode();

    // The first negotiation from the client also brings our offer, ahead of
    // the answers: a client that negotiates is a telnet client and ends up in
    // character mode with no user action.
    Input receive(std::string_view chunk);

private:
    // No, Yes, and a request of ours awaiting its answer. We never ask to
    // turn an option off, so the other half of a full option state machine
    // has no use here.
    enum class State : uint8_t { No, Yes, WantYes };
    struct Option {
        State state = State::No;
        bool refused = false;
    };
    enum class Parse : uint8_t { Data, Iac, Verb, Sub, SubIac };

    void command(char byte, Input& input);
    void negotiate(char verb, uint8_t option, Input& input);
    // Our side of an option (the client's DO and DONT) or the client's side
    // (its WILL and WONT); `agree` says whether we want it on.
    static void answer(Option& option, bool enable, bool agree, char yes, char no, uint8_t code, Input& input);
    static std::string reply(char verb, uint8_t option);

    std::array<Option, 256> ours_{};
    std::array<Option, 256> theirs_{};
    Parse parse_ = Parse::Data;
    char verb_ = 0;
    bool offered_ = false;
};

}  // namespace velmora::net
