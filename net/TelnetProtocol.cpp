#include "net/TelnetProtocol.h"

#include <utility>

namespace velmora::net {

namespace {

bool weEnable(uint8_t option) { return option == TelnetProtocol::kEcho || option == TelnetProtocol::kSuppressGoAhead; }

bool theyMayEnable(uint8_t option) { return option == TelnetProtocol::kSuppressGoAhead; }

}  // namespace

void TelnetProtocol::reset() { *this = TelnetProtocol{}; }

std::vector<std::string> TelnetProtocol::offerCharacterMode() {
    std::vector<std::string> offer;
    if (offered_) {
        return offer;
    }
    offered_ = true;
    for (const uint8_t option : {kEcho, kSuppressGoAhead}) {
        if (ours_[option].state == State::No) {
            ours_[option].state = State::WantYes;
            offer.push_back(reply(kWill, option));
        }
    }
    return offer;
}

TelnetProtocol::Input TelnetProtocol::receive(std::string_view chunk) {
    Input input;
    input.data.reserve(chunk.size());
    for (const char byte : chunk) {
        switch (parse_) {
        case Parse::Data:
            if (byte == kIac) {
                parse_ = Parse::Iac;
            } else {
                input.data += byte;
            }
            break;
        case Parse::Iac: command(byte, input); break;
        case Parse::Verb:
            parse_ = Parse::Data;
            negotiate(verb_, static_cast<uint8_t>(byte), input);
            break;
        case Parse::Sub:
            if (byte == kIac) {
                parse_ = Parse::SubIac;
            }
            break;
        case Parse::SubIac:
            if (byte == kSe) {
                parse_ = Parse::Data;
            } else if (byte == kIac) {
                parse_ = Parse::Sub;  // a doubled IAC inside the subnegotiation
            } else {
                // A command where only SE may stand: the subnegotiation was
                // cut short, so the command counts, and later keys act again.
                command(byte, input);
            }
            break;
        }
    }
    return input;
}

void TelnetProtocol::command(char byte, Input& input) {
    switch (byte) {
    case kIac:
        input.data += kIac;
        parse_ = Parse::Data;
        return;
    case kWill:
    case kWont:
    case kDo:
    case kDont:
        verb_ = byte;
        parse_ = Parse::Verb;
        return;
    case kSb: parse_ = Parse::Sub; return;
    default:
        // NOP, GA, AYT, a stray SE and the like: nothing for the console.
        parse_ = Parse::Data;
        return;
    }
}

void TelnetProtocol::negotiate(char verb, uint8_t option, Input& input) {
    for (std::string& offer : offerCharacterMode()) {
        input.replies.push_back(std::move(offer));
    }
    switch (verb) {
    case kDo: answer(ours_[option], true, weEnable(option), kWill, kWont, option, input); break;
    case kDont: answer(ours_[option], false, weEnable(option), kWill, kWont, option, input); break;
    case kWill: answer(theirs_[option], true, theyMayEnable(option), kDo, kDont, option, input); break;
    case kWont: answer(theirs_[option], false, theyMayEnable(option), kDo, kDont, option, input); break;
    default: break;
    }
}

void TelnetProtocol::answer(Option& option, bool enable, bool agree, char yes, char no, uint8_t code, Input& input) {
    if (!enable) {
        // Off is always agreed to; only a change from on is acknowledged.
        if (option.state == State::Yes) {
            input.replies.push_back(reply(no, code));
        }
        option.state = State::No;
        return;
    }
    switch (option.state) {
    case State::Yes: return;  // on already: a reply would start a loop
    case State::WantYes:
        option.state = State::Yes;  // the answer to our own request
        return;
    case State::No:
        if (agree) {
            option.state = State::Yes;
            input.replies.push_back(reply(yes, code));
        } else if (!option.refused) {
            // Refused once: a client that asks again has its answer, and
            // cannot make us send in proportion to what it sends.
            option.refused = true;
            input.replies.push_back(reply(no, code));
        }
        return;
    }
}

std::string TelnetProtocol::reply(char verb, uint8_t option) {
    return std::string{kIac, verb, static_cast<char>(option)};
}

}  // namespace velmora::net
