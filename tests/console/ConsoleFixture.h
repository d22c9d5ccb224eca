#pragma once

#include "console/Console.h"
#include "hardware/Hardware.h"
#include "hardware/sim/SimulatedBoard.h"
#include "net/ClientSocketControl.h"
#include "net/PeerPolicy.h"
#include "net/TelnetPort.h"
#include "tests/console/FakeSocket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <vector>

namespace velmora::testing {

inline const std::string kEsc = "\x1B";
inline const std::string kUp = "\x1B[A";
inline const std::string kDown = "\x1B[B";
inline const std::string kClear = "\x1B[2J\x1B[H";
inline const std::string kHelpLine = "Press up/down arrows to choose a channel. Press enter to toggle state";

// The cursor-position sequence, spelled out for expectations.
inline std::string at(int row, int col) { return "\x1B[" + std::to_string(row) + ";" + std::to_string(col) + "H"; }

// The 79 sends of the base screen, written out from the screen's layout.
inline std::vector<std::string> baseScreen(const std::string& peer, int cursorRow,
                                           const std::vector<int>& channelsOn = {}) {
    const std::string rule(80, '_');
    std::vector<std::string> sends = {
        at(1, 1),
        at(1, 1),
        "Application name  : Quorvane",
        at(2, 1),
        "Administrator     : Melkorith",
        at(3, 1),
        "User Account      : root [" + peer + "]",
        at(4, 1),
        rule,
        at(21, 1),
        rule,
    };
    for (int channel = 1; channel <= 16; ++channel) {
        const bool on = std::find(channelsOn.begin(), channelsOn.end(), channel) != channelsOn.end();
        const std::string number = (channel < 10 ? "0" : "") + std::to_string(channel);
        sends.push_back(at(channel + 4, 5));
        sends.push_back("IO channel " + number + (on ? " : ON " : " : OFF"));
        sends.push_back(at(channel + 4, 30));
        sends.push_back("Undefined");
    }
    sends.push_back(at(cursorRow, 1));
    sends.push_back("-->");
    sends.push_back(at(23, 5));
    sends.push_back(kHelpLine);
    return sends;
}

// What a newly accepted client receives: the clear, then the base screen.
inline std::vector<std::string> firstScreen(const std::string& peer) {
    std::vector<std::string> sends = {kClear};
    const auto screen = baseScreen(peer, 5);
    sends.insert(sends.end(), screen.begin(), screen.end());
    return sends;
}

// A console on the simulated board, bus without waits, behind the socket it
// has in the program (the telnet port, the one-client control and its peer
// policy) over a recording transport.
struct ConsoleRig {
    hardware::SimulatedBoard board;
    hardware::Hardware hardware{board, std::chrono::nanoseconds{0}};
    FakeSocket socket;
    std::ostringstream diagnostics;
    net::PeerPolicy policy;
    net::TelnetPort telnet{socket, diagnostics};
    net::ClientSocketControl client{{&telnet}, policy, diagnostics};
    console::Console console{client, hardware, 23, diagnostics};

    void start() {
        console.Form_Load();
        socket.clearLog();
    }
    // Started, one client from `peer` accepted, logs cleared.
    void startAndConnect(const std::string& peer = "127.0.0.1") {
        console.Form_Load();
        socket.request(1, peer);
        socket.clearLog();
        board.clearLog();
    }
    void enter() { socket.receive("\r"); }
    void moveTo(int row) {
        while (console.CursorRow() < row) socket.receive(kDown);
        while (console.CursorRow() > row) socket.receive(kUp);
    }
    // One warning, dismissed, in its own counting period.
    void floodOnceAndDismiss() {
        enter();
        enter();
        enter();
        socket.receive(kEsc);
        console.Timer1_Timer();
    }
    // Five warnings shown; the next flood kicks.
    void useUpWarnings() {
        for (int i = 0; i < 5; ++i) floodOnceAndDismiss();
    }
    std::vector<int> relaysOn() const {
        std::vector<int> on;
        for (int channel = 1; channel <= 64; ++channel) {
            if (board.relayOn(channel)) on.push_back(channel);
        }
        return on;
    }
};

class ConsoleTest : public ::testing::Test, protected ConsoleRig {};

}  // namespace velmora::testing
