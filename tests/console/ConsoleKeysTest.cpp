/*
 * Drives the relay console through a fake socket and a simulated board, and checks what each chunk
 * of client input sends back, switches and leaves as state. The timers are called by hand:
 * Timer1_Timer starts a new flood-counting period and Timer2_Timer carries out a pending kick.
 * Single keys are checked send by send, one table runs a single chunk against a chosen starting
 * state, and another compares chunks holding several keys with the same keys arriving one by one.
 * Tests that expect exact sends clear the log after their set-up, because the first screen is
 * recorded there too.
 */
#include "tests/console/ConsoleFixture.h"

#include <functional>
#include <string>
#include <vector>

namespace velmora::testing {
namespace {

using ConsoleKeys = ConsoleTest;

// Each case expects four sends: go to the old row, blank three columns, go to the new row, draw
// the marker. At an end of the list the new row equals the old one, so Down on row 20 erases and
// redraws the marker there instead of sending nothing.
TEST_F(ConsoleKeys, MoveErasesTheMarkerAndRedrawsItOneRowOnStoppingAtRows5And20) {
    struct Case {
        int fromRow;
        std::string key;
        int toRow;
    };
    const Case cases[] = {
        {5, kDown, 6}, {6, kUp, 5}, {5, kUp, 5}, {20, kDown, 20}, {19, kDown, 20}, {12, kUp, 11},
    };
    startAndConnect();
    for (const auto& c : cases) {
        moveTo(c.fromRow);
        enter();  // FloodCount 1, which either arrow resets
        socket.clearLog();
        socket.receive(c.key);
        const std::vector<std::string> expected = {at(c.fromRow, 1), "   ", at(c.toRow, 1), "-->"};
        EXPECT_EQ(socket.sends, expected) << "from row " << c.fromRow;
        EXPECT_EQ(console.CursorRow(), c.toRow);
        // This holds for the two cases at the ends as well: an arrow that cannot move the marker
        // still resets the count.
        EXPECT_EQ(console.FloodCount(), 0);
        console.Timer1_Timer();
    }
}

// The cursor row survives standby, so Enter clears and redraws the whole base screen with the
// marker still on row 8.
TEST_F(ConsoleKeys, StandbyClearsAndShowsItsTextThenReturnRedrawsTheBaseScreen) {
    startAndConnect();
    moveTo(8);
    socket.clearLog();

    socket.receive(kEsc);
    const std::vector<std::string> standby = {kClear,
                                              "StandBy mode enabled ... press enter to return to the base screen"};
    EXPECT_EQ(socket.sends, standby);
    EXPECT_EQ(console.ScreenMode(), 0);

    socket.clearLog();
    socket.receive("\r");
    std::vector<std::string> back = {kClear};
    const auto screen = baseScreen("127.0.0.1", 8);
    back.insert(back.end(), screen.begin(), screen.end());
    EXPECT_EQ(socket.sends, back);
    EXPECT_EQ(console.ScreenMode(), 1);
}

// Row 5 is channel 1, so the three Enters switch it on, off and on; the third toggle is done and
// reported before the flood is raised. That makes two sends for the status and seven for the
// warning. ON is padded to the width of OFF, so it fully overwrites the longer word.
TEST_F(ConsoleKeys, ThirdEnterInOnePeriodPrintsItsStatusThenTheSevenSendsOfTheWarning) {
    startAndConnect();
    enter();
    enter();
    socket.clearLog();
    enter();

    const std::vector<std::string> expected = {
        at(5, 5),
        "IO channel 01 : ON ",
        kClear,
        "***warning***\r\n\r\n",
        "A flood from your host was detected. Please keep in mind\r\n",
        "that flooding the system can affect your system in a bad\r\n",
        "way : relays could get damaged because they contain a   \r\n",
        "mechanical part\r\n\r\n\r\n",
        "please press ESCAPE",
    };
    EXPECT_EQ(socket.sends, expected);
    EXPECT_TRUE(board.relayOn(1)) << "the relay stays as toggled";
    EXPECT_EQ(console.ScreenMode(), 0);
    EXPECT_EQ(console.FloodWarnings(), 1);
}

// After useUpWarnings channel 1 is on, so the next three Enters end at OFF. With five warnings
// used up the flood sends the kick text instead of a sixth warning: FloodWarnings stays at 5,
// ScreenMode stays at 1, and the connection remains open until Timer2_Timer runs.
TEST_F(ConsoleKeys, SixthFloodSendsTheKickTextAndAfterItNoKeyActsUntilTheKickPoll) {
    startAndConnect();
    useUpWarnings();
    enter();
    enter();
    socket.clearLog();
    enter();

    const std::vector<std::string> kick = {at(5, 5), "IO channel 01 : OFF", kClear, "out! too many floods"};
    EXPECT_EQ(socket.sends, kick);
    EXPECT_TRUE(console.KickPending());
    EXPECT_EQ(console.ScreenMode(), 1);
    EXPECT_TRUE(socket.connected);
    EXPECT_EQ(console.FloodWarnings(), 5);

    // From here both logs hold only what happens after the kick text. On a live base screen
    // several of these chunks would move the marker, toggle a relay or open standby, so empty logs
    // show that the pending kick blocks them.
    socket.clearLog();
    board.clearLog();
    const std::vector<int> onAtTheKick = relaysOn();
    for (const std::string& chunk :
         {kDown, std::string("\r"), kEsc, kUp, std::string("\r\r"), std::string("GET / HTTP/1.1\r\n\r\n")}) {
        socket.receive(chunk);
    }
    EXPECT_TRUE(socket.sends.empty());
    EXPECT_TRUE(socket.calls.empty());
    EXPECT_TRUE(board.transactions().empty()) << "no bus traffic after the kick text";
    EXPECT_EQ(relaysOn(), onAtTheKick);
    EXPECT_EQ(console.CursorRow(), 5);
    EXPECT_TRUE(socket.connected);
    EXPECT_TRUE(diagnostics.str().empty());

    console.Timer2_Timer();
    EXPECT_FALSE(socket.connected);
    EXPECT_TRUE(socket.listening);
    EXPECT_FALSE(console.KickPending());
    EXPECT_TRUE(relaysOn().empty());
}

// What one chunk did, told from its sends.
enum class Action { None, Move, Toggle, ToggleAndWarn, ToggleAndKick, Standby, Return };

// Tells the action by the number of sends plus one piece of text. The number alone is not enough:
// Move and ToggleAndKick both take four sends, Toggle and Standby both take two. When a toggle is
// followed by a new screen, indexes 0 and 1 hold the status and 2 the clear, so the telling text
// is at 3. Only prefixes are compared, so the channel and its ON or OFF go unchecked here.
Action actionOf(const std::vector<std::string>& sends) {
    // The size is compared first and && stops there on a mismatch. Each call passes an index below
    // its size, so sends[index] stays in range.
    const auto is = [&](size_t size, size_t index, const std::string& text) {
        return sends.size() == size && sends[index].starts_with(text);
    };
    if (sends.empty()) return Action::None;
    if (is(4, 1, "   ")) return Action::Move;
    if (is(2, 1, "IO channel ")) return Action::Toggle;
    if (is(9, 3, "***warning***")) return Action::ToggleAndWarn;
    if (is(4, 3, "out! too many floods")) return Action::ToggleAndKick;
    if (is(2, 1, "StandBy mode enabled")) return Action::Standby;
    // A full redraw is the clear plus the 79 sends of the base screen; a change to that screen's
    // number of sends changes this 80.
    if (is(80, 0, kClear)) return Action::Return;
    // The failure is recorded here because a case that expects None would otherwise pass on sends
    // nobody recognised.
    ADD_FAILURE() << "unrecognised sends, " << sends.size() << " of them";
    return Action::None;
}

// Lets googletest print an Action by name. The enumerator's value is the index, so names must keep
// the order and length of Action.
std::ostream& operator<<(std::ostream& out, Action action) {
    constexpr const char* names[] = {"None", "Move", "Toggle", "ToggleAndWarn", "ToggleAndKick", "Standby", "Return"};
    return out << names[static_cast<int>(action)];
}

// The two-Enter states are one Enter short of a flood, which warns, or kicks once the five
// warnings are used up. Dropping is the time between the kick text and the Timer2_Timer call that
// closes the connection.
enum class Start { Base, BaseTwoEnters, BaseTwoEntersFiveWarnings, Warning, Standby, Dropping };

struct StateCase {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* name;
    Start start;
    std::string chunk;
    Action action;
    // 1 on the base screen, 0 on the standby and warning screens; a pending kick leaves it at 1.
    int screenMode;
    bool kickPending;
};

// Found by googletest through argument-dependent lookup, so reports show the case name rather than
// the bytes of the struct.
void PrintTo(const StateCase& c, std::ostream* out) { *out << c.name; }

class ConsoleStateTable : public ConsoleTest, public ::testing::WithParamInterface<StateCase> {
protected:
    // Row 9 lies between the ends, so either arrow has a row to go to. The log is cleared last,
    // which leaves actionOf just the sends of the chunk under test.
    void arrange(Start start) {
        startAndConnect();
        moveTo(9);
        switch (start) {
        case Start::Base: break;
        case Start::BaseTwoEnters:
            enter();
            enter();
            break;
        case Start::BaseTwoEntersFiveWarnings:
            useUpWarnings();
            enter();
            enter();
            break;
        case Start::Warning:
            enter();
            enter();
            enter();
            break;
        case Start::Standby: socket.receive(kEsc); break;
        case Start::Dropping:
            useUpWarnings();
            enter();
            enter();
            enter();
            // The tick gives the next Enter a fresh count, so the silence in the Dropping cases
            // comes from the pending kick, which a tick does not lift.
            console.Timer1_Timer();
            break;
        }
        socket.clearLog();
    }
};

TEST_P(ConsoleStateTable, OneChunkActsAndLeavesTheConsoleInTheNextState) {
    const auto& c = GetParam();
    arrange(c.start);
    socket.receive(c.chunk);
    EXPECT_EQ(actionOf(socket.sends), c.action);
    EXPECT_EQ(console.ScreenMode(), c.screenMode);
    EXPECT_EQ(console.KickPending(), c.kickPending);
}

const std::string kCr = "\r";

// CR, CR LF and CR NUL each count as one Enter, while a lone LF does nothing. The NUL case passes
// its length, since a plain literal would end at the NUL. Both arrow forms, ESC [ and ESC O, move
// the marker, but modified, lowercase or other sequences are swallowed whole. The Alt-A literal is
// split because A would otherwise be read as another hex digit of the escape. Enter leaves standby
// but not the warning, which needs ESC, and Ctrl-L redraws only the base screen.
INSTANTIATE_TEST_SUITE_P(
    Chunks, ConsoleStateTable,
    ::testing::Values(StateCase{"BaseUp", Start::Base, kUp, Action::Move, 1, false},
                      StateCase{"BaseDown", Start::Base, kDown, Action::Move, 1, false},
                      StateCase{"BaseEnter", Start::Base, kCr, Action::Toggle, 1, false},
                      StateCase{"BaseCrLfIsOneEnter", Start::Base, "\r\n", Action::Toggle, 1, false},
                      StateCase{"BaseCrNulIsOneEnter", Start::Base, std::string("\r\0", 2), Action::Toggle, 1, false},
                      StateCase{"BaseThirdEnterWarns", Start::BaseTwoEnters, kCr, Action::ToggleAndWarn, 0, false},
                      StateCase{"BaseSixthFloodKicks", Start::BaseTwoEntersFiveWarnings, kCr, Action::ToggleAndKick, 1,
                                true},
                      StateCase{"BaseEsc", Start::Base, kEsc, Action::Standby, 0, false},
                      StateCase{"BaseRestOfSplitArrow", Start::Base, "[A", Action::None, 1, false},
                      StateCase{"BaseApplicationCursorUp", Start::Base, "\x1BOA", Action::Move, 1, false},
                      StateCase{"BaseApplicationCursorDown", Start::Base, "\x1BOB", Action::Move, 1, false},
                      StateCase{"BaseCtrlUp", Start::Base, "\x1B[1;5A", Action::None, 1, false},
                      StateCase{"BaseAltA", Start::Base,
                                "\x1B"
                                "A",
                                Action::None, 1, false},
                      StateCase{"BaseLowercaseArrow", Start::Base, "\x1B[a", Action::None, 1, false},
                      StateCase{"BaseRightArrow", Start::Base, "\x1B[C", Action::None, 1, false},
                      StateCase{"BaseLineFeedAlone", Start::Base, "\n", Action::None, 1, false},
                      StateCase{"BaseEmptyChunk", Start::Base, "", Action::None, 1, false},
                      StateCase{"BaseCtrlLRedraws", Start::Base, "\x0C", Action::Return, 1, false},
                      StateCase{"WarningCtrlL", Start::Warning, "\x0C", Action::None, 0, false},
                      StateCase{"StandbyCtrlL", Start::Standby, "\x0C", Action::None, 0, false},
                      StateCase{"WarningEsc", Start::Warning, kEsc, Action::Return, 1, false},
                      StateCase{"WarningEnter", Start::Warning, kCr, Action::None, 0, false},
                      StateCase{"WarningArrow", Start::Warning, kDown, Action::None, 0, false},
                      StateCase{"StandbyEsc", Start::Standby, kEsc, Action::Return, 1, false},
                      StateCase{"StandbyEnter", Start::Standby, kCr, Action::Return, 1, false},
                      StateCase{"StandbyCrLf", Start::Standby, "\r\n", Action::Return, 1, false},
                      StateCase{"StandbyArrow", Start::Standby, kUp, Action::None, 0, false},
                      StateCase{"StandbyText", Start::Standby, "hello", Action::None, 0, false},
                      StateCase{"DroppingArrow", Start::Dropping, kDown, Action::None, 1, true},
                      StateCase{"DroppingEnter", Start::Dropping, kCr, Action::None, 1, true},
                      StateCase{"DroppingEsc", Start::Dropping, kEsc, Action::None, 1, true},
                      StateCase{"DroppingText", Start::Dropping, "x", Action::None, 1, true}),
    [](const ::testing::TestParamInfo<StateCase>& info) { return std::string(info.param.name); });

// Chunks as a client sent them, and the keys they hold sent one chunk each to
// a second console: both must give the same screen bytes and bus traffic.
struct CoalescedCase {
    const char* name;
    std::vector<std::string> sent;
    // Holds only the keys that should act. Ignored ones are left out, so six Enters in one chunk
    // are matched by three here.
    std::vector<std::string> alone;
    // Channel numbers, each its row minus 4: Down then Enter switches channel 2 from row 6.
    std::vector<int> relaysOn;
    int cursorRow;
    int screenMode;
    bool warningsUsedUp = false;  // the next flood kicks
};

std::string times(int n, const std::string& text) {
    std::string all;
    for (int i = 0; i < n; ++i) all += text;
    return all;
}

// Repeats the whole group and keeps its strings apart, so two rounds of Down and Enter give four
// chunks: Down, Enter, Down, Enter.
std::vector<std::string> timesEach(int n, const std::vector<std::string>& chunks) {
    std::vector<std::string> all;
    for (int i = 0; i < n; ++i) all.insert(all.end(), chunks.begin(), chunks.end());
    return all;
}

// Copies address and bytes, in bus order, into standard pairs that EXPECT_EQ can compare and
// print. Nothing else of a transaction takes part in the comparison.
std::vector<std::pair<hardware::BusByte, std::vector<hardware::BusByte>>> busOf(const hardware::SimulatedBoard& board) {
    std::vector<std::pair<hardware::BusByte, std::vector<hardware::BusByte>>> all;
    for (const auto& t : board.transactions()) all.emplace_back(t.address, t.bytes);
    return all;
}

TEST(ConsoleCoalescedKeys, EachKeyOfAChunkActsInOrderAsIfItHadComeAlone) {
    const std::string enters6 = times(6, kCr);
    // In WarningThenEscEnter the warning does not clear the count, so the fourth Enter toggles
    // channel 1 off and warns again, giving no relays and mode 0. In SeventeenKeys the first 16
    // keys are eight Down and Enter pairs, which end on row 13 with channels 2 to 9 on; the last
    // Down would reach row 14 but is dropped. Each Down resets the count, so those eight Enters
    // raise no flood.
    const CoalescedCase cases[] = {
        {"DownEnter", {kDown + kCr}, {kDown, kCr}, {2}, 6, 1},
        {"DownEnterLineFeed", {kDown + "\r\n"}, {kDown, "\r\n"}, {2}, 6, 1},
        {"DownEnterNul", {kDown + std::string("\r\0", 2)}, {kDown, kCr}, {2}, 6, 1},
        {"ApplicationDownEnter", {"\x1BOB\r"}, {kDown, kCr}, {2}, 6, 1},
        {"DownDown", {kDown + kDown}, {kDown, kDown}, {}, 7, 1},
        {"EnterEnter", {"\r\r"}, {kCr, kCr}, {}, 5, 1},
        {"UpEsc", {kUp + kEsc}, {kUp, kEsc}, {}, 5, 0},
        {"EscEsc", {kEsc + kEsc}, {kEsc, kEsc}, {}, 5, 1},
        {"EscEnter", {kEsc + kCr}, {kEsc, kCr}, {}, 5, 1},
        {"CtrlLCtrlL", {"\x0C\x0C"}, {"\x0C", "\x0C"}, {}, 5, 1},
        {"OtherKeysBetween", {"\x1B[C\x1B[1;5A" + kDown + "x\x1BOP\r"}, {kDown, kCr}, {2}, 6, 1},
        // The third Enter warns; the warning screen ignores the rest.
        {"SixEntersAgainstTheFloodRule", {enters6}, {kCr, kCr, kCr}, {1}, 5, 0},
        {"PastedLines", {"ls -l\r\ncd /\r\nexit\r\n"}, {kCr, kCr, kCr}, {1}, 5, 0},
        {"WarningThenEscEnter", {"\r\r\r" + kEsc + kCr}, {kCr, kCr, kCr, kEsc, kCr}, {}, 5, 0},
        // After the kick text no key of the chunk acts.
        {"KeysAfterTheKickText", {"\r\r\r" + kDown + kCr}, {kCr, kCr, kCr}, {}, 5, 1, true},
        // A sequence cut between two chunks goes on in the next; a lone ESC
        // at a chunk's end is the ESC key.
        {"ArrowCutAfterItsBracket", {"\x1B[", "B\r"}, {kDown, kCr}, {2}, 6, 1},
        {"ArrowCutAfterItsEsc", {kEsc, "[B\r"}, {kEsc, kCr}, {}, 5, 1},
        // No more than kMostKeysPerChunk of one chunk act.
        {"SeventeenKeys", {times(8, kDown + kCr) + kDown}, timesEach(8, {kDown, kCr}), {2, 3, 4, 5, 6, 7, 8, 9}, 13, 1},
    };
    for (const CoalescedCase& c : cases) {
        SCOPED_TRACE(c.name);
        ConsoleRig coalesced;
        ConsoleRig oneByOne;
        // Both rigs get the same preparation, so whatever it leaves in the logs is equal on both
        // sides and a difference can only come from the chunks.
        for (ConsoleRig* rig : {&coalesced, &oneByOne}) {
            rig->startAndConnect();
            if (c.warningsUsedUp) {
                rig->useUpWarnings();
                rig->socket.clearLog();
                rig->board.clearLog();
            }
        }
        for (const auto& chunk : c.sent) coalesced.socket.receive(chunk);
        for (const auto& chunk : c.alone) oneByOne.socket.receive(chunk);

        EXPECT_EQ(coalesced.socket.sends, oneByOne.socket.sends);
        EXPECT_EQ(busOf(coalesced.board), busOf(oneByOne.board));
        // Fixed values are needed besides the comparison, because a mistake made by both rigs
        // alike would still compare equal.
        EXPECT_EQ(coalesced.relaysOn(), c.relaysOn);
        EXPECT_EQ(coalesced.console.CursorRow(), c.cursorRow);
        EXPECT_EQ(coalesced.console.ScreenMode(), c.screenMode);
        EXPECT_EQ(coalesced.console.KickPending(), c.warningsUsedUp);
    }
}

// The cut sequence waits for its last byte. If it outlived the connection, the second client's B
// would complete a Down and move the marker to row 6.
TEST_F(ConsoleKeys, ASequenceCutAtTheEndOfOneClientIsNotContinuedByTheNext) {
    startAndConnect();
    socket.receive("\x1B[");
    socket.peerCloses();
    socket.request(2, "127.0.0.1");
    socket.receive("B");
    EXPECT_EQ(console.CursorRow(), 5);
}

// A lone ESC at a chunk's end acts at once as the ESC key, so the late rest arrives on the standby
// screen as plain text and must not move the marker.
TEST_F(ConsoleKeys, ArrowSplitOverTwoChunksEntersStandbyAndItsRestIsIgnoredThere) {
    startAndConnect();
    socket.receive(kEsc);
    socket.clearLog();
    socket.receive("[A");
    EXPECT_TRUE(socket.sends.empty());
    EXPECT_EQ(console.ScreenMode(), 0);
    EXPECT_EQ(console.CursorRow(), 5);
}

// The key is used up by leaving standby: no relay switches and the count stays at 0.
TEST_F(ConsoleKeys, EnterThatReturnsFromStandbyDoesNotToggleOrCount) {
    startAndConnect();
    socket.receive(kEsc);
    enter();
    EXPECT_TRUE(relaysOn().empty());
    EXPECT_EQ(console.FloodCount(), 0);
}

// The count runs 1, 2, 0, 1: the arrow resets it, so the third Enter is the first of a new run.
TEST_F(ConsoleKeys, EnterEnterArrowEnterInOnePeriodRaisesNoFlood) {
    startAndConnect();
    enter();
    enter();
    socket.receive(kDown);
    enter();
    EXPECT_EQ(console.ScreenMode(), 1);
    EXPECT_EQ(console.FloodWarnings(), 0);
    EXPECT_EQ(console.FloodCount(), 1);
}

// The tick takes the count from 2 to 0. The Enter after it makes 1, and the two that follow reach
// 3, which warns.
TEST_F(ConsoleKeys, TwoEntersBeforeATickAndOneAfterRaiseNoFloodButThreeAfterDo) {
    startAndConnect();
    enter();
    enter();
    console.Timer1_Timer();
    enter();
    EXPECT_EQ(console.ScreenMode(), 1);
    EXPECT_EQ(console.FloodWarnings(), 0);
    enter();
    enter();
    EXPECT_EQ(console.ScreenMode(), 0);
    EXPECT_EQ(console.FloodWarnings(), 1);
}

}  // namespace
}  // namespace velmora::testing
