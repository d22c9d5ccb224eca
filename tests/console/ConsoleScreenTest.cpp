/*
 * Checks the exact bytes the console sends for a whole screen and for its text operations. The
 * console is driven through the fake socket, which keeps each send as an entry of its own, so the
 * comparisons fix how the output is split into sends as well as what it says.
 */
#include "tests/console/ConsoleFixture.h"

#include <string>
#include <vector>

namespace velmora::testing {
namespace {

using ConsoleScreen = ConsoleTest;

TEST_F(ConsoleScreen, FirstScreenIsTheClearThenSeventyNineSendsInOrderWithThePeersAddressInRow3) {
    start();
    policy.setAllowRemote(true);
    socket.request(1, "2001:db8::7");

    ASSERT_EQ(socket.sends.size(), 80u);
    // Erase, then home: the screen starts clean and at row 1, column 1.
    EXPECT_EQ(socket.sends[0], "\x1B[2J\x1B[H");
    // The clear is left out: 80 sends less that first one leave the 79 that baseScreen lists.
    const std::vector<std::string> screen(socket.sends.begin() + 1, socket.sends.end());
    EXPECT_EQ(screen, baseScreen("2001:db8::7", 5));
    // The spelled-out bytes of a few sequences, independent of the helper.
    EXPECT_EQ(screen[0], "\x1B[1;1H");
    EXPECT_EQ(screen[6], "User Account      : root [2001:db8::7]");
    EXPECT_EQ(screen[11], "\x1B[5;5H");
    EXPECT_EQ(screen[12], "IO channel 01 : OFF");
    // ESC [ 5 ; 3 0 H as decimal codes, which is row 5, column 30.
    EXPECT_EQ(screen[13], std::string({27, 91, 53, 59, 51, 48, 72}));
    EXPECT_EQ(screen[73], "\x1B[20;30H");
    EXPECT_EQ(screen[77], "\x1B[23;5H");
}

TEST_F(ConsoleScreen, MarkerIsDrawnAfterEveryChannelRowAtCursorRowAndHelpLineComesLast) {
    startAndConnect();
    moveTo(12);
    // The first Esc leaves the base screen and the second brings it back, drawn anew with the
    // marker still on row 12.
    socket.receive(kEsc);
    socket.clearLog();
    socket.receive(kEsc);

    ASSERT_EQ(socket.sends.size(), 80u);
    EXPECT_EQ(socket.sends[0], kClear);
    const std::vector<std::string> screen(socket.sends.begin() + 1, socket.sends.end());
    EXPECT_EQ(screen, baseScreen("127.0.0.1", 12));
    EXPECT_EQ(screen[75], "\x1B[12;1H");
    EXPECT_EQ(screen[76], "-->");
    EXPECT_EQ(screen[78], kHelpLine);
}

TEST_F(ConsoleScreen, TextOperationsSendTheCursorPositionThenTheTextUnchanged) {
    startAndConnect();
    console.Telnet_Locate(5, 30);
    console.Telnet_Print(7, " padded \r\n");
    // An empty text still makes a send of its own after the cursor position.
    console.Telnet_Print2(22, "");

    const std::vector<std::string> expected = {
        "\x1B[5;30H", "\x1B[7;5H", " padded \r\n", "\x1B[22;1H", "",
    };
    EXPECT_EQ(socket.sends, expected);
}

TEST_F(ConsoleScreen, CenterPutsTextAtFloorOfHalfTheSpareColumnsWithoutClamping) {
    struct Case {
        size_t length;
        std::string column;
    };
    // The columns follow floor((80 - length) / 2): 69 gives 5.5 and so 5, while 81 gives -0.5 and
    // so -1, where integer division, which cuts toward zero, would give 0.
    const Case cases[] = {
        {69, "5"}, {0, "40"},  {1, "39"},  {78, "1"},  {79, "0"},
        {80, "0"}, {81, "-1"}, {82, "-1"}, {83, "-2"}, {200, "-60"},
    };
    startAndConnect();
    for (const auto& c : cases) {
        socket.clearLog();
        const std::string text(c.length, 'x');
        console.Telnet_Center(23, text);
        const std::vector<std::string> expected = {"\x1B[23;" + c.column + "H", text};
        EXPECT_EQ(socket.sends, expected) << "length " << c.length;
    }
}

}  // namespace
}  // namespace velmora::testing
