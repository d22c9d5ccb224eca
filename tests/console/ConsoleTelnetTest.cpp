/*
 * Checks how the console handles telnet negotiation mixed with key presses, and how it clears and
 * redraws its screen. Chunks go in through the fake socket, and the recorded sends must show the
 * negotiation answers first and then the effect of the key. The later tests hold a redraw to the
 * state it found and count the clears of a whole session.
 */
#include "tests/console/ConsoleFixture.h"

#include <string>
#include <vector>

namespace velmora::testing {
namespace {

using Sends = std::vector<std::string>;
using ConsoleTelnet = ConsoleTest;

// A telnet command is FF, a verb and an option. FB is WILL, FD is DO and FE is DONT; option 01 is
// echo, 03 is suppress go ahead and 1F is the window size.
const std::string kWillEcho = "\xFF\xFB\x01";
const std::string kWillSga = "\xFF\xFB\x03";
const std::string kWillNaws = "\xFF\xFB\x1F";
const std::string kDontNaws = "\xFF\xFE\x1F";
const std::string kCtrlL = "\x0C";

Sends concat(std::initializer_list<Sends> parts) {
    Sends all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST_F(ConsoleTelnet, NegotiationInAChunkIsAnsweredFirstAndTheKeyBehindItStillActs) {
    struct Case {
        const char* name;
        std::string chunk;
        Sends replies;
        Sends action;  // with the marker at row 9, channel 5 off
    };
    // Moving up blanks the old marker with three spaces before it draws the new one. Channel 1 is
    // on row 5, so row 9 belongs to channel 5.
    const Sends up = {at(9, 1), "   ", at(8, 1), "-->"};
    const Sends toggle = {at(9, 5), "IO channel 05 : ON "};
    const Sends offer = {kWillEcho, kWillSga};
    // The explicit lengths keep zero bytes that a plain literal would end at: 11 counts the nine
    // bytes of the subnegotiation, which reports 80 columns (00 50) by 24 rows (00 18), and the CR
    // LF behind it.
    const Case cases[] = {
        {"NawsThenUp", kWillNaws + kUp, concat({offer, {kDontNaws}}), up},
        {"UpThenNaws", kUp + kWillNaws, concat({offer, {kDontNaws}}), up},
        {"DoEchoThenCrNul", "\xFF\xFD\x01" + std::string("\r\0", 2), offer, toggle},
        {"SubnegotiationThenCrLf", std::string("\xFF\xFA\x1F\x00\x50\x00\x18\xFF\xF0\r\n", 11), {}, toggle},
        {"NopBetweenTheBytesOfUp", "\x1B\xFF\xF1[A", {}, up},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startAndConnect();
        moveTo(9);
        socket.clearLog();
        socket.receive(c.chunk);
        EXPECT_EQ(socket.sends, concat({c.replies, c.action}));
        // Ends the connection so that the next case negotiates from the beginning and gets the
        // offer again where one is due.
        socket.peerCloses();
    }
}

TEST_F(ConsoleTelnet, NegotiationAloneActsOnNoScreenAndChangesNothing) {
    // No key leaves the base screen up, one Esc shows standby, and two lead back to the base
    // screen.
    for (const std::string& key : {std::string(), kEsc, kEsc + kEsc}) {
        SCOPED_TRACE(key.size());
        startAndConnect();
        console.Timer1_Timer();
        enter();
        socket.receive(key);  // nothing, standby, or nothing
        const auto mode = console.ScreenMode();
        socket.clearLog();
        socket.receive(kWillNaws);
        // A subnegotiation gets no answer; the three expected replies all belong to the WILL
        // before it.
        socket.receive("\xFF\xFA\x18\x01\xFF\xF0");
        EXPECT_EQ(socket.sends, (Sends{kWillEcho, kWillSga, kDontNaws}));
        EXPECT_EQ(console.ScreenMode(), mode);
        EXPECT_EQ(console.CursorRow(), 5);
        EXPECT_EQ(console.FloodCount(), 1);
        EXPECT_EQ(relaysOn(), std::vector<int>{1});
        socket.peerCloses();
    }
}

TEST_F(ConsoleTelnet, OfferGoesOutRightAfterTheAcceptBeforeTheClearOnlyWhenAskedFor) {
    start();
    socket.request(1, "127.0.0.1");
    EXPECT_EQ(socket.sends, firstScreen("127.0.0.1")) << "off by default: a raw client sees no telnet";

    telnet.setOfferTelnet(true);
    socket.peerCloses();
    socket.clearLog();
    socket.request(2, "127.0.0.1");
    EXPECT_EQ(socket.calls, (std::vector<std::string>{"Close", "Accept 2"}));
    EXPECT_EQ(socket.sends, concat({{kWillEcho, kWillSga}, firstScreen("127.0.0.1")}));

    // The client's agreement gets no reply; its own requests get their answers.
    socket.clearLog();
    // DO echo and DO suppress go ahead accept what was offered and so end there. WILL window size
    // is turned down with DONT, and WILL suppress go ahead is agreed to with DO.
    socket.receive("\xFF\xFD\x01\xFF\xFD\x03" + kWillNaws + "\xFF\xFB\x03");
    EXPECT_EQ(socket.sends, (Sends{kDontNaws, "\xFF\xFD\x03"}));
}

TEST_F(ConsoleTelnet, EachConnectionNegotiatesAfresh) {
    startAndConnect();
    socket.receive(kWillNaws);
    socket.peerCloses();
    socket.request(2, "127.0.0.1");
    // Cleared only after the second connection is up, so the offer seen below can only come from
    // its own negotiation.
    socket.clearLog();
    socket.receive(kWillNaws);
    EXPECT_EQ(socket.sends, (Sends{kWillEcho, kWillSga, kDontNaws}));
}

TEST_F(ConsoleTelnet, CtrlLClearsAndRedrawsTheBaseScreenAsItStandsAndChangesNoState) {
    startAndConnect();
    enter();  // channel 1 on
    moveTo(7);
    enter();  // channel 3 on
    enter();  // and off again: FloodCount 2, one short of a flood
    socket.clearLog();
    board.clearLog();

    socket.receive(kCtrlL);
    EXPECT_EQ(socket.sends, concat({{kClear}, baseScreen("127.0.0.1", 7, {1})}));
    EXPECT_EQ(console.ScreenMode(), 1);
    EXPECT_EQ(console.CursorRow(), 7);
    EXPECT_EQ(console.FloodCount(), 2);
    EXPECT_EQ(console.FloodWarnings(), 0);
    EXPECT_EQ(relaysOn(), std::vector<int>{1});
    EXPECT_TRUE(board.transactions().empty()) << "a redraw reads no relay from the bus";

    // One more Enter takes the count from 2 to the limit and ScreenMode from 1 to 0. Had the
    // redraw reset the count, the mode would still be 1.
    enter();
    EXPECT_EQ(console.ScreenMode(), 0) << "the redraw did not reset the flood count";
}

TEST_F(ConsoleTelnet, EveryClearErasesThenHomesTheCursorInOneSend) {
    const std::string clear = "\x1B[2J\x1B[H";
    start();
    socket.request(1, "127.0.0.1");  // the first screen
    socket.receive(kCtrlL);          // a redraw
    socket.receive(kEsc);            // standby
    enter();                         // back
    useUpWarnings();                 // five warnings, each with its way back
    enter();
    enter();
    enter();  // the kick

    std::size_t clears = 0;
    for (const auto& text : socket.sends) {
        // Looks for the erase alone but compares the whole send, so a clear that is split or
        // joined to other text fails.
        if (text.find("\x1B[2J") != std::string::npos) {
            EXPECT_EQ(text, clear);
            ++clears;
        }
    }
    // First screen, redraw, standby and return make 4, five warnings with their returns make 10,
    // and the kick adds 1: 15 clears.
    EXPECT_EQ(clears, 1u + 1 + 1 + 1 + 2 * 5 + 1);
    EXPECT_EQ(socket.sends.back(), "out! too many floods");
    EXPECT_EQ(socket.sends.end()[-2], clear);
}

}  // namespace
}  // namespace velmora::testing
