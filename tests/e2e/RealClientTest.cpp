// Real terminal clients in an 80x24 tmux pane, keys typed one per call, the
// screen read back as the user sees it.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include "tests/e2e/Harness.h"
#include "tests/e2e/ScreenBytes.h"

namespace velmora::e2e {
namespace {

using namespace std::chrono_literals;
using Screen = std::vector<std::string>;

// Why no tmux pane can be had here, or empty: tmux runs each pane on a
// pseudo-terminal, which a root without /dev/pts (a fresh chroot, a
// container without devpts) cannot give.
std::string tmuxUnavailable() {
    if (!commandExists("tmux")) return "tmux not found: real-client test skipped";
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0)
        return std::string("no pseudo-terminal for tmux's pane (posix_openpt: ") + std::strerror(errno) +
               "): mount devpts on /dev/pts";
    std::string why;
    const char* slave = ::grantpt(master) == 0 && ::unlockpt(master) == 0 ? ::ptsname(master) : nullptr;
    const int opened = slave != nullptr ? ::open(slave, O_RDWR | O_NOCTTY) : -1;
    if (opened < 0)
        why = std::string("no pseudo-terminal for tmux's pane (") + (slave != nullptr ? slave : "ptsname") + ": " +
              std::strerror(errno) + "): mount devpts on /dev/pts";
    if (opened >= 0) ::close(opened);
    ::close(master);
    return why;
}

// One tmux server on a private socket, one session running `command`.
class TmuxPane {
public:
    explicit TmuxPane(const std::string& command)
        : tmux_("tmux -L velmora-e2e-" + std::to_string(::getpid()) + " -f /dev/null") {
        std::string out;
        started_ = runCommand(tmux_ + " new-session -d -s e2e -x 80 -y 24 \"" + command + "\" 2>&1", &out) == 0;
        startError_ = out;
    }
    ~TmuxPane() { runCommand(tmux_ + " kill-server >/dev/null 2>&1"); }
    TmuxPane(const TmuxPane&) = delete;
    TmuxPane& operator=(const TmuxPane&) = delete;

    bool started() const { return started_; }
    const std::string& startError() const { return startError_; }

    void key(const std::string& name) { runCommand(tmux_ + " send-keys -t e2e " + name); }
    void text(const std::string& literal) {
        std::string quoted;
        for (const char c : literal) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        runCommand(tmux_ + " send-keys -t e2e -l '" + quoted + "'");
    }

    std::string size() {
        std::string out;
        runCommand(tmux_ + " display-message -p -t e2e '#{pane_width}x#{pane_height}'", &out);
        return out.substr(0, out.find('\n'));
    }

    Screen screen() {
        std::string out;
        runCommand(tmux_ + " capture-pane -p -t e2e", &out);
        Screen rows;
        std::istringstream lines(out);
        for (std::string row; std::getline(lines, row);) rows.push_back(row);
        return rows;
    }

    // The screen once `ready` holds for it, or as it was when time ran out.
    Screen waitFor(const std::function<bool(const Screen&)>& ready, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        Screen now = screen();
        while (!ready(now) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
            now = screen();
        }
        return now;
    }

private:
    std::string tmux_;
    bool started_ = false;
    std::string startError_;
};

// The text at (row, col), both from 1, `length` cells long.
std::string cells(const Screen& screen, std::size_t row, std::size_t col, std::size_t length) {
    if (row > screen.size()) return {};
    const std::string& line = screen[row - 1];
    return col - 1 < line.size() ? line.substr(col - 1, length) : std::string{};
}

std::string dump(const Screen& screen) {
    std::string text;
    for (std::size_t row = 0; row < screen.size(); ++row)
        text += (row < 9 ? " " : "") + std::to_string(row + 1) + "|" + screen[row] + "\n";
    return text;
}

bool showsHelpLine(const Screen& screen) {
    return screen.size() >= 23 && screen[22].find(kHelpLine) != std::string::npos;
}
bool markerOnRow6(const Screen& screen) { return cells(screen, 6, 1, 3) == "-->"; }
bool channel2On(const Screen& screen) { return cells(screen, 6, 5, 19) == "IO channel 02 : ON "; }
bool channel1Off(const Screen& screen) { return cells(screen, 5, 5, 19) == "IO channel 01 : OFF"; }
bool showsStandby(const Screen& screen) { return !screen.empty() && screen[0].find("StandBy") != std::string::npos; }
bool inCharacterMode(const Screen& screen) { return markerOnRow6(screen); }

const std::string kStandbyText = "StandBy mode enabled ... press enter to return to the base screen";

// The first screen, drawn on a clean terminal from its top left: nothing
// the client printed before it is left.
Screen waitForFirstScreen(TmuxPane& pane) {
    Screen screen = pane.waitFor(showsHelpLine, 5s);
    EXPECT_TRUE(showsHelpLine(screen)) << dump(screen);
    EXPECT_EQ(screen.at(0), "Application name  : Quorvane") << dump(screen);
    EXPECT_EQ(screen.at(1), "Administrator     : Melkorith") << dump(screen);
    EXPECT_EQ(screen.at(2), "User Account      : root [127.0.0.1]") << dump(screen);
    return screen;
}

// ESC: the standby text alone, from row 1, column 1; Enter: back, as it was.
void standbyAndBack(TmuxPane& pane) {
    pane.key("Escape");
    Screen screen = pane.waitFor(showsStandby, 3s);
    ASSERT_EQ(screen.at(0), kStandbyText) << dump(screen);
    for (std::size_t row = 1; row < screen.size(); ++row)
        EXPECT_EQ(screen[row], "") << "row " << row + 1 << "\n" << dump(screen);
    pane.key("Enter");
    screen = pane.waitFor(showsHelpLine, 3s);
    EXPECT_EQ(screen.at(0), "Application name  : Quorvane") << dump(screen);
    EXPECT_TRUE(channel2On(screen)) << dump(screen);
    EXPECT_TRUE(markerOnRow6(screen)) << dump(screen);
}

class RealClient : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::string why = tmuxUnavailable(); !why.empty()) GTEST_SKIP() << why;
        port_ = freeTcpPort();
        std::vector<std::string> args{"--headless", "--port", std::to_string(port_)};
        for (const auto& extra : extraArgs()) args.push_back(extra);
        server_.emplace(args);
        ASSERT_TRUE(server_->waitListening(port_, 5s)) << server_->stderrText();
    }

    virtual std::vector<std::string> extraArgs() const { return {}; }

    // Down, then Enter, each as its own keystroke; row 6 then shows both.
    void switchChannelTwoOn(TmuxPane& pane) {
        pane.key("Down");
        Screen screen = pane.waitFor(markerOnRow6, 3s);
        ASSERT_TRUE(markerOnRow6(screen)) << dump(screen);
        pane.key("Enter");
        screen = pane.waitFor(channel2On, 3s);
        EXPECT_TRUE(channel2On(screen)) << dump(screen);
        EXPECT_EQ(cells(screen, 6, 1, 3), "-->") << dump(screen);
        EXPECT_EQ(cells(screen, 5, 1, 3), "   ") << dump(screen);
    }

    std::uint16_t port_ = 0;
    std::optional<ServerProcess> server_;
};

TEST_F(RealClient, SocatInRawModeSeesChannelTwoSwitchedOnAtRowSix) {
    if (!commandExists("socat")) GTEST_SKIP() << "socat not found: socat client test skipped";
    TmuxPane pane("socat -,raw,echo=0,escape=0x1d TCP:127.0.0.1:" + std::to_string(port_));
    ASSERT_TRUE(pane.started()) << pane.startError();
    ASSERT_EQ(pane.size(), "80x24");

    Screen screen = pane.waitFor(showsHelpLine, 5s);
    ASSERT_TRUE(showsHelpLine(screen)) << dump(screen);
    EXPECT_EQ(cells(screen, 3, 1, 36), "User Account      : root [127.0.0.1]") << dump(screen);
    EXPECT_EQ(cells(screen, 5, 1, 3), "-->") << dump(screen);
    switchChannelTwoOn(pane);
}

TEST_F(RealClient, TelnetInCharacterModeSeesChannelTwoSwitchedOnAtRowSix) {
    if (!commandExists("telnet")) GTEST_SKIP() << "telnet not found: telnet client test skipped";
    TmuxPane pane("telnet -c 127.0.0.1 " + std::to_string(port_));
    ASSERT_TRUE(pane.started()) << pane.startError();
    ASSERT_EQ(pane.size(), "80x24");

    Screen screen = pane.waitFor(showsHelpLine, 5s);
    ASSERT_TRUE(showsHelpLine(screen)) << dump(screen);

    // The server negotiates nothing, so the client is put in character mode by hand.
    pane.key("C-]");
    screen = pane.waitFor(
        [](const Screen& s) {
            for (const auto& row : s)
                if (row.find("telnet>") != std::string::npos) return true;
            return false;
        },
        3s);
    pane.text("mode character");
    pane.key("Enter");
    std::this_thread::sleep_for(200ms);
    switchChannelTwoOn(pane);
}

// The server offers character mode at the accept (--telnet).
class RealTelnetClient : public RealClient {
protected:
    std::vector<std::string> extraArgs() const override { return {"--telnet"}; }
};

TEST_F(RealTelnetClient, TelnetOnAnyPortSwitchesChannelTwoWithNoClientCommand) {
    if (!commandExists("telnet")) GTEST_SKIP() << "telnet not found: telnet client test skipped";
    TmuxPane pane("telnet -c 127.0.0.1 " + std::to_string(port_));
    ASSERT_TRUE(pane.started()) << pane.startError();
    ASSERT_EQ(pane.size(), "80x24");

    waitForFirstScreen(pane);
    switchChannelTwoOn(pane);
    standbyAndBack(pane);
}

TEST_F(RealTelnetClient, BusyboxTelnetSwitchesChannelTwoWithNoClientCommand) {
    if (!commandExists("busybox")) GTEST_SKIP() << "busybox not found: busybox telnet test skipped";
    TmuxPane pane("busybox telnet 127.0.0.1 " + std::to_string(port_));
    ASSERT_TRUE(pane.started()) << pane.startError();
    ASSERT_EQ(pane.size(), "80x24");

    waitForFirstScreen(pane);
    switchChannelTwoOn(pane);
    standbyAndBack(pane);
}

// inetutils telnet negotiates by itself when no port is named, so there the
// server needs no option. Port 23 is taken in a network namespace of the
// test's own, which also keeps it clear of anything else on this host.
TEST(RealClientOnPort23, TelnetThatNegotiatesFirstGetsCharacterModeFromAServerWithNoOption) {
    if (::geteuid() != 0) GTEST_SKIP() << "not root: no network namespace for port 23";
    if (!commandExists("tmux") || !commandExists("telnet") || !commandExists("unshare"))
        GTEST_SKIP() << "tmux, telnet or unshare not found: port-23 client test skipped";
    if (const std::string why = tmuxUnavailable(); !why.empty()) GTEST_SKIP() << why;
    if (runCommand("unshare --net true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "unshare --net refused: no network namespace for port 23";

    // The namespace's shell: loopback up, the server on the telnet port in
    // its background (ended with the shell), then the client with no port.
    ScratchDir scratch;
    const auto script = scratch.path() / "port23.sh";
    std::ofstream(script) << "PATH=$PATH:/usr/sbin:/sbin\n"
                          << "ip link set lo up || exit 1\n"
                          << "'" << velmoraPath() << "' --headless 2>/dev/null &\n"
                          << "trap \"kill $!\" EXIT\n"
                          << "for i in $(seq 100); do\n"
                          << "  grep -qs ':0017 [0-9A-F]*:0000 0A' /proc/net/tcp /proc/net/tcp6 && break\n"
                          << "  sleep 0.05\n"
                          << "done\n"
                          << "telnet -c 127.0.0.1\n";
    TmuxPane pane("unshare --net sh " + script.string());
    ASSERT_TRUE(pane.started()) << pane.startError();

    waitForFirstScreen(pane);
    pane.key("Down");
    Screen screen = pane.waitFor(inCharacterMode, 3s);
    ASSERT_TRUE(inCharacterMode(screen)) << "Down had no effect: still in line mode?\n" << dump(screen);
    EXPECT_EQ(cells(screen, 5, 1, 3), "   ") << dump(screen);
    pane.key("Enter");
    screen = pane.waitFor(channel2On, 3s);
    // The server echoes: nothing of the keys appears beside the marker or
    // after the help line, where the cursor stood.
    EXPECT_EQ(screen.at(5), "--> IO channel 02 : ON       Undefined") << dump(screen);
    EXPECT_EQ(screen.at(22), std::string("    ") + kHelpLine) << dump(screen);
    standbyAndBack(pane);
}

// With a port named and nothing offered, inetutils telnet stays in line mode:
// the terminal echoes the keys and the line goes out, Down's bytes and CR LF
// together, when Enter is pressed. The bus trace shows which relay switched.
class RealLineModeClient : public RealClient {
protected:
    std::vector<std::string> extraArgs() const override { return {"--trace", trace_.string()}; }

    ScratchDir scratch_;
    std::filesystem::path trace_ = scratch_.path() / "bus.vcd";
};

TEST_F(RealLineModeClient, TelnetInLineModeSendsDownAndEnterInOneGoAndChannelTwoSwitchesNotChannelOne) {
    if (!commandExists("telnet")) GTEST_SKIP() << "telnet not found: line-mode telnet test skipped";
    TmuxPane pane("telnet -c 127.0.0.1 " + std::to_string(port_));
    ASSERT_TRUE(pane.started()) << pane.startError();
    ASSERT_EQ(pane.size(), "80x24");

    waitForFirstScreen(pane);
    pane.key("Down");
    // The terminal's own echo of the arrow: the key waits in the client's line.
    const auto echoed = [](const Screen& s) {
        for (const auto& row : s)
            if (row.find("^[[B") != std::string::npos) return true;
        return false;
    };
    Screen screen = pane.waitFor(echoed, 3s);
    ASSERT_TRUE(echoed(screen)) << "no local echo of Down: not in line mode?\n" << dump(screen);

    pane.key("Enter");
    screen = pane.waitFor([](const Screen& s) { return channel2On(s) || !channel1Off(s); }, 3s);
    EXPECT_TRUE(channel2On(screen)) << dump(screen);
    EXPECT_TRUE(channel1Off(screen)) << "Enter acted before Down\n" << dump(screen);
    EXPECT_EQ(cells(screen, 6, 1, 3), "-->") << dump(screen);
    EXPECT_EQ(cells(screen, 5, 1, 3), "   ") << dump(screen);

    if (!commandExists("sigrok-cli")) GTEST_SKIP() << "sigrok-cli not found: the relays were not read from the bus";
    std::vector<std::vector<int>> firstExpander;
    for (const I2cTransfer& transfer : decodeTrace(trace_))
        if (transfer.isWrite() && transfer.address == 0x70) firstExpander.push_back(transfer.data);
    ASSERT_FALSE(firstExpander.empty());
    // Active low: bit 1 is channel 02, bit 0 channel 01.
    EXPECT_EQ(firstExpander.back(), std::vector<int>{0xFD});
    for (const auto& data : firstExpander) EXPECT_NE(data, std::vector<int>{0xFE}) << "channel 01 switched";
}

// Each client as the README gives it, typed at an interactive shell; the keys
// the README names end it and leave the terminal as it was.
struct LeaveCase {
    const char* name;
    const char* client;  // needs this command
    bool offerTelnet;
    std::string command;            // PORT stands for the port
    std::vector<std::string> keys;  // tmux key names; "=text" is typed as it stands
};

void PrintTo(const LeaveCase& c, std::ostream* out) { *out << c.name; }

class ReadmeClient : public ::testing::TestWithParam<LeaveCase> {};

TEST_P(ReadmeClient, MovesTheMarkerAndLeavesWithTheKeysTheReadmeNames) {
    const LeaveCase& c = GetParam();
    for (const char* needed : {"tmux", "bash", c.client})
        if (!commandExists(needed)) GTEST_SKIP() << needed << " not found: README client test skipped";
    if (const std::string why = tmuxUnavailable(); !why.empty()) GTEST_SKIP() << why;
    const std::uint16_t port = freeTcpPort();
    std::vector<std::string> args{"--headless", "--port", std::to_string(port)};
    if (c.offerTelnet) args.push_back("--telnet");
    ServerProcess server(args);
    ASSERT_TRUE(server.waitListening(port, 5s)) << server.stderrText();

    TmuxPane pane("bash --norc --noprofile -i");
    ASSERT_TRUE(pane.started()) << pane.startError();
    std::string command = c.command;
    command.replace(command.find("PORT"), 4, std::to_string(port));
    // Said only once the client has ended and the terminal is sane again;
    // the typed line itself never shows "LEFT-42".
    pane.text(command + "; stty -a | grep -q ' icanon .* echo ' && echo LEFT-$((6 * 7))");
    pane.key("Enter");
    waitForFirstScreen(pane);
    pane.key("Down");
    Screen screen = pane.waitFor(markerOnRow6, 3s);
    ASSERT_TRUE(markerOnRow6(screen)) << dump(screen);

    for (const auto& key : c.keys) {
        if (key.starts_with("="))
            pane.text(key.substr(1));
        else
            pane.key(key);
        std::this_thread::sleep_for(200ms);
    }
    const auto left = [](const Screen& s) {
        for (const auto& row : s)
            if (row.find("LEFT-42") != std::string::npos) return true;
        return false;
    };
    screen = pane.waitFor(left, 3s);
    EXPECT_TRUE(left(screen)) << "the client did not end, or left the terminal changed\n" << dump(screen);
}

INSTANTIATE_TEST_SUITE_P(
    Readme, ReadmeClient,
    ::testing::Values(
        LeaveCase{"Telnet", "telnet", true, "telnet 127.0.0.1 PORT", {"C-]", "=quit", "Enter"}},
        LeaveCase{"BusyboxTelnet", "busybox", true, "busybox telnet 127.0.0.1 PORT", {"C-]", "=e"}},
        LeaveCase{"Socat", "socat", false, "socat -,raw,echo=0,escape=0x1d TCP:127.0.0.1:PORT", {"C-]"}},
        LeaveCase{
            "Netcat", "nc", false, "stty raw -echo isig; (trap 'exit 0' INT; nc 127.0.0.1 PORT); stty sane", {"C-c"}}),
    [](const ::testing::TestParamInfo<LeaveCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmora::e2e
