/*
 * Turns the bytes of a script into events on a fake socket, timer ticks and setting changes, and
 * checks the console after each one. Every event that takes place ends in checkStep, which reads
 * the calls and sends the socket recorded, updates its own picture of who is served and what the
 * terminal shows, compares that with the console and the board, then empties the records for the
 * next step. The first mismatch prints the steps so far and aborts. Each script gets a new console
 * and socket, while the board is shared.
 */
#include "tests/fuzz/ConsoleScript.h"

#include "console/Console.h"
#include "hardware/Hardware.h"
#include "hardware/sim/SimulatedBoard.h"
#include "net/ClientSocketControl.h"
#include "net/PeerPolicy.h"
#include "net/TelnetPort.h"
#include "tests/console/FakeSocket.h"
#include "tests/fuzz/KnownSends.h"
#include "tests/fuzz/TerminalScreen.h"

#include <bitset>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace velmora::fuzz {

namespace {

const std::string kLocalIpv4 = "127.0.0.1";
const std::string kLocalIpv6 = "::1";
const std::string kRemote = "192.0.2.7";
// Contains kRemote, so step N alone is enough to let that peer in.
const net::Network kRemoteNetwork = *net::parseNetwork("192.0.2.0/24");
// More than the console lets wait for a client that does not read.
constexpr std::size_t kUnreadBacklog = 300 * 1024;
// Channel n is shown on row n + 4: channel 1 on row 5, channel 16 on row 20.
constexpr int kFirstChannelRow = 5;
constexpr int kLastChannelRow = 20;

// Built on first use and kept for the whole process, since the set of texts is the same for every
// script.
const KnownSends& knownSends() {
    static const KnownSends sends({kLocalIpv4, kLocalIpv6, kRemote});
    return sends;
}

// C-style escapes for bytes outside printable ASCII.
std::string printable(const std::string& bytes) {
    std::string out;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        // The backslash is escaped too, as \x5C, so an escape in the output cannot be confused
        // with bytes that were really sent.
        if (byte >= 0x20 && byte < 0x7F && c != '\\') {
            out += c;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            out += escaped;
        }
    }
    return out;
}

// Plays a single script and is then thrown away; the console, socket, policy and flags start
// afresh with each object, and only the board outlives it.
class ScriptPlayer {
public:
    explicit ScriptPlayer(hardware::SimulatedBoard& board) : board_(board) {
        // The log is emptied before Form_Load, so what start-up does to the board is logged after
        // the clearing.
        board_.clearLog();
        console_.Form_Load();
    }

    void play(const uint8_t* script, std::size_t size) {
        // Start-up is checked like a step, so even an empty script tests the console's first
        // state.
        checkStep("start-up");
        std::size_t at = 0;
        while (at < size) {
            const char step = static_cast<char>(script[at++]);
            if (step == '[') {
                std::string chunk;
                while (at < size && script[at] != ']') {
                    // The escaped byte is taken without being compared to the bracket: [a\]b]
                    // gives the chunk a]b. A backslash that is the script's last byte has nothing
                    // to escape and is kept as itself.
                    if (script[at] == '\\' && at + 1 < size) {
                        ++at;
                    }
                    chunk += static_cast<char>(script[at++]);
                }
                // Steps over the closing bracket. After an unclosed one, `at` ends at size + 1,
                // which still stops the outer loop.
                ++at;
                receive(chunk, "chunk \"" + printable(chunk) + "\"");
                continue;
            }
            playStep(step);
        }
    }

private:
    void playStep(char step) {
        switch (step) {
        case 'U': return receive("\x1B[A", "Up");
        case 'D': return receive("\x1B[B", "Down");
        case 'E': return receive("\r", "Enter");
        case 'X': return receive("\x1B", "ESC");
        case 'T': console_.Timer1_Timer(); return checkStep("Timer1 tick");
        case 'K': console_.Timer2_Timer(); return checkStep("Timer2 tick");
        case 'C':
            // A step that cannot happen returns without a check, so it leaves no line in the list
            // of steps either.
            if (socket_.connected) {
                socket_.peerCloses();
                checkStep("client closes");
            }
            return;
        case 'F':
            // An error can strike a listening socket as well as a connected one, unlike a close by
            // the client.
            if (socket_.connected || socket_.listening) {
                socket_.fail();
                checkStep("socket error");
            }
            return;
        case 'L': return request(kLocalIpv4);
        case '6': return request(kLocalIpv6);
        case 'R': return request(kRemote);
        case 'A':
            policy_.setAllowRemote(!policy_.allowRemote());
            return checkStep(policy_.allowRemote() ? "remote allowed" : "remote refused");
        case 'N':
            allowNetwork_ = !allowNetwork_;
            // The whole list is replaced each time; allowNetwork_ must flip with it, because
            // checkStep judges accepted peers by that flag.
            policy_.setAllowedNetworks(allowNetwork_ ? std::vector<net::Network>{kRemoteNetwork}
                                                     : std::vector<net::Network>{});
            return checkStep(allowNetwork_ ? "192.0.2.0/24 allowed" : "no network allowed");
        case 'O':
            offerTelnet_ = !offerTelnet_;
            telnet_.setOfferTelnet(offerTelnet_);
            return checkStep(offerTelnet_ ? "telnet offered" : "telnet not offered");
        case 'I':
            idleTimeout_ = !idleTimeout_;
            console_.setIdleTimeout(idleTimeout_ ? std::optional(std::chrono::seconds(1)) : std::nullopt);
            return checkStep(idleTimeout_ ? "idle timeout 1 s" : "no idle timeout");
        case 'W':
            // Flips between an empty backlog and 307200 waiting bytes; the console meets the new
            // amount in later steps.
            socket_.waiting = socket_.waiting == 0 ? kUnreadBacklog : 0;
            return checkStep(socket_.waiting == 0 ? "client reads" : "client stops reading");
        case 'B':
            if (socket_.listenFailure) {
                socket_.listenFailure.reset();
            } else {
                socket_.listenFailure = "Address already in use";
            }
            return checkStep(socket_.listenFailure ? "port taken" : "port free");
        default: return;
        }
    }

    void receive(const std::string& chunk, const std::string& what) {
        if (!socket_.connected) {
            return;
        }
        socket_.receive(chunk);
        checkStep(what);
    }

    void request(const std::string& peer) {
        if (!socket_.listening) {
            return;
        }
        // The peer is noted under its id before the request goes out, so checkStep can trace an
        // Accept back to an address. Ids count up from 1 and are not reused within a script.
        peerOf_[nextRequest_] = peer;
        socket_.request(nextRequest_++, peer);
        checkStep("connection request from " + peer);
    }

    // Order matters here: calls are read first to settle served_ and reset the screen, then sends
    // are drawn, and only then are the console, relays and screen compared. All of it covers one
    // step, since the records are emptied at the end.
    void checkStep(const std::string& what) {
        steps_ += what + "\n";
        const int row = console_.CursorRow();
        if (row < kFirstChannelRow || row > kLastChannelRow) {
            fail("the marker is on row " + std::to_string(row));
        }
        bool closed = false;
        for (const auto& call : socket_.calls) {
            if (call == "Close") {
                closed = true;
                served_ = false;
                // The next client starts with a blank terminal, so nothing drawn for the previous
                // one can satisfy the screen check.
                screen_.reset();
            } else if (call.rfind("Accept ", 0) == 0) {
                if (served_) {
                    fail("a second client is accepted while one is served");
                }
                // The id follows the seven characters of "Accept ", so "Accept 3" looks up request
                // 3.
                const std::string& peer = peerOf_[std::stoi(call.substr(7))];
                if (peer == kRemote && !policy_.allowRemote() && !allowNetwork_) {
                    fail("another computer is served without being allowed");
                }
                served_ = true;
            }
        }
        for (const auto& send : socket_.sends) {
            if (!knownSends().contains(send)) {
                fail("unknown send \"" + printable(send) + "\"");
            }
            screen_.receive(send);
        }
        // Equal values mean disagreement: an empty name while a client is served, or a name while
        // none is.
        if (console_.peer().empty() == served_) {
            fail("the console names \"" + console_.peer() + "\" as its client while " +
                 (served_ ? "one is" : "none is") + " served");
        }
        const auto relays = relaysOn();
        // Shifting out the 16 channels that have rows leaves bit 0 standing for channel 17.
        if ((relays >> (kLastChannelRow - kFirstChannelRow + 1)).any()) {
            fail("a relay that no row of the screen shows is on");
        }
        // `closed` is tested separately because a close and a new accept can fall in one step;
        // served_ is then true again, yet the relays must still be off.
        if ((closed || !served_) && relays.any()) {
            fail(std::to_string(relays.count()) + " relays are on " +
                 (closed ? "after a close" : "with no client served"));
        }
        // Reading the terminal costs more than the rest: only when the screen
        // or a relay may have changed.
        if (served_ && (!socket_.sends.empty() || relays != lastRelays_) && console_.ScreenMode() == 1 &&
            !console_.KickPending()) {
            checkScreenShowsRelays();
        }
        // Kept for the next step, where a relay that changed without any send still triggers the
        // screen check.
        lastRelays_ = relays;
        socket_.clearLog();
        diagnostics_.str({});
    }

    std::bitset<hardware::SimulatedBoard::kChannels> relaysOn() const {
        std::bitset<hardware::SimulatedBoard::kChannels> on;
        for (int channel = 1; channel <= hardware::SimulatedBoard::kChannels; ++channel) {
            // Channels count from 1 and bits from 0, so channel 1 is bit 0.
            on[static_cast<std::size_t>(channel - 1)] = board_.relayOn(channel);
        }
        return on;
    }

    void checkScreenShowsRelays() {
        for (int channel = 1; channel <= kLastChannelRow - kFirstChannelRow + 1; ++channel) {
            const std::string number = (channel < 10 ? "0" : "") + std::to_string(channel);
            // Both forms are 19 characters, the length read below; the space after ON stands where
            // OFF has its last letter.
            const std::string expected = "IO channel " + number + (board_.relayOn(channel) ? " : ON " : " : OFF");
            const std::string shown = screen_.text(channel + kFirstChannelRow - 1, 5, 19);
            if (shown != expected) {
                fail("the screen shows \"" + shown + "\" where the relay is \"" + expected + "\"");
            }
        }
    }

    [[noreturn]] void fail(const std::string& what) const {
        std::fprintf(stderr, "console invariant broken: %s\nsteps played:\n%s", what.c_str(), steps_.c_str());
        std::abort();
    }

    // Not owned: the board must outlive this object. The members below are built in the order they
    // are declared, and several take references to earlier ones, so moving them could hand a
    // constructor an object not yet built.
    hardware::SimulatedBoard& board_;
    hardware::Hardware hardware_{board_, std::chrono::nanoseconds{0}};
    testing::FakeSocket socket_;
    std::ostringstream diagnostics_;
    net::PeerPolicy policy_;
    net::TelnetPort telnet_{socket_, diagnostics_};
    net::ClientSocketControl client_{{&telnet_}, policy_, diagnostics_};
    console::Console console_{client_, hardware_, 23, diagnostics_};
    TerminalScreen screen_;
    std::map<int32_t, std::string> peerOf_;
    int32_t nextRequest_ = 1;
    // Follows the socket's Accept and Close calls rather than the console's own word, which lets
    // checkStep compare the two.
    bool served_ = false;
    bool allowNetwork_ = false;
    bool offerTelnet_ = false;
    bool idleTimeout_ = false;
    std::bitset<hardware::SimulatedBoard::kChannels> lastRelays_;
    std::string steps_;
};

}  // namespace

void ConsoleScriptPlayer::play(const uint8_t* script, std::size_t size) { ScriptPlayer(board_).play(script, size); }

}  // namespace velmora::fuzz
