/*
 * Plays keys to a console wired to a simulated board and compares three things: the text sent to
 * the client, the relays that are on, and the bus traffic. An Enter goes through the socket to the
 * console, which reads the expanders back, writes one and reports the new state in the row of the
 * channel. When a client leaves, the start-up runs again, switching relays off and asking the
 * devices afresh.
 */
#include "tests/console/ConsoleFixture.h"

#include <string>
#include <vector>

namespace velmora::testing {
namespace {

using ConsoleOnBoard = ConsoleTest;

TEST_F(ConsoleOnBoard, EnterOnRowRSwitchesRelayRMinus4AndTheStatusLineSaysSo) {
    startAndConnect();
    // Rows 5 to 20 hold channels 1 to 16. Rows 12 and 13 are channels 8 and 9, on either side of
    // the step from one expander to the next.
    for (const int row : {5, 6, 12, 13, 20}) {
        const int channel = row - 4;
        const std::string number = (channel < 10 ? "0" : "") + std::to_string(channel);
        moveTo(row);

        socket.clearLog();
        enter();
        EXPECT_EQ(socket.sends, (std::vector<std::string>{at(row, 5), "IO channel " + number + " : ON "}));
        EXPECT_EQ(relaysOn(), std::vector<int>{channel});

        socket.clearLog();
        enter();
        EXPECT_EQ(socket.sends, (std::vector<std::string>{at(row, 5), "IO channel " + number + " : OFF"}));
        EXPECT_TRUE(relaysOn().empty());
        // Begins a new counting period; otherwise the two Enters for each row would add up to a
        // flood warning.
        console.Timer1_Timer();
    }
}

TEST_F(ConsoleOnBoard, ToggleReadsEveryExpanderBackThenWritesOne) {
    startAndConnect();
    enter();
    EXPECT_EQ(board.transactions().size(), 9u);  // Port_ReadAll's eight reads, one write
}

TEST_F(ConsoleOnBoard, ToggleDecidesItsDirectionFromWhatTheExpandersReadBack) {
    startAndConnect();
    // The tables say channel 1 is off; its pin is low all the same.
    board.holdPinLow(1, true);
    enter();
    // The first send places the cursor, the second is the text.
    EXPECT_EQ(socket.sends.at(1), "IO channel 01 : OFF");
    board.holdPinLow(1, false);
    EXPECT_FALSE(board.relayOn(1)) << "the toggle released the pin";
}

TEST_F(ConsoleOnBoard, AfterReturnTheBaseScreenShowsOnForTheRelaysThatAreOn) {
    startAndConnect();
    moveTo(7);
    enter();
    moveTo(20);
    enter();
    // The first Esc leaves the base screen and the second comes back to it, which draws it anew.
    socket.receive(kEsc);
    socket.clearLog();
    socket.receive(kEsc);

    // One send ahead of the 79 of the base screen.
    ASSERT_EQ(socket.sends.size(), 80u);
    const std::vector<std::string> screen(socket.sends.begin() + 1, socket.sends.end());
    EXPECT_EQ(screen, baseScreen("127.0.0.1", 20, {3, 16}));
    // Eleven sends come before the channels and each channel takes four, its text second: channel
    // 3 is at 11 + 2 * 4 + 1 = 20.
    EXPECT_EQ(screen[20], "IO channel 03 : ON ");
}

TEST_F(ConsoleOnBoard, NextClientSeesEveryChannelOffAfterThePreviousOneSwitchedSomeOn) {
    startAndConnect();
    enter();
    moveTo(10);
    enter();
    socket.peerCloses();
    socket.clearLog();
    socket.request(2, "::1");
    EXPECT_EQ(socket.sends, firstScreen("::1"));
    EXPECT_TRUE(relaysOn().empty());
}

}  // namespace
}  // namespace velmora::testing

namespace velmora::testing {
namespace {

TEST_F(ConsoleOnBoard, EveryStartUpNamesEachSilentDeviceOnceAndEnterOnItsChannelStillSaysOff) {
    board.setDeviceSilent(0x72, true);
    board.setDeviceSilent(0x94, true);
    startAndConnect();
    EXPECT_EQ(diagnostics.str(),
              "expander 0x72 (channels 9-16) did not answer: is the board connected and powered?\n"
              "A/D converter 0x94 (inputs 9-12, output 3) did not answer: is the board connected "
              "and powered?\n");

    moveTo(13);  // channel 9, on the silent expander
    socket.clearLog();
    enter();
    EXPECT_EQ(socket.sends, (std::vector<std::string>{at(13, 5), "IO channel 09 : OFF"}));
    EXPECT_TRUE(relaysOn().empty());

    // Answering again by the next start-up: nothing more to say about it.
    board.setDeviceSilent(0x72, false);
    diagnostics.str("");
    // The close starts the console up again, which asks the devices once more: 0x94 is still
    // silent and is named again, 0x72 is not.
    socket.peerCloses();
    EXPECT_EQ(diagnostics.str(),
              "A/D converter 0x94 (inputs 9-12, output 3) did not answer: is the board connected "
              "and powered?\n");
}

TEST_F(ConsoleOnBoard, AStartUpWithEveryDeviceAnsweringSaysNothing) {
    start();
    EXPECT_EQ(diagnostics.str(), "");
}

}  // namespace
}  // namespace velmora::testing
