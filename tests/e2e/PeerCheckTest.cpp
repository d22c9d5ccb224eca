// Who may connect, seen from a second host: a network namespace joined to ours
// by a veth pair on a private test subnet.

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "tests/e2e/Harness.h"
#include "tests/e2e/ProcessStats.h"
#include "tests/e2e/ScreenBytes.h"
#include "tests/e2e/VcdTiming.h"

namespace velmora::e2e {
namespace {

using namespace std::chrono_literals;

// Plays a second computer against the server and checks who gets served, on the telnet port and on
// the web port. SetUp builds the remote host or skips the test; startServer then launches a server
// on a free port and waits for it, and clients connect either from the namespace or over loopback.
// A test that uses the web port must set webPort_ before it calls startServer, which keeps the two
// ports apart. Tests that run several servers drop the old one before they start the next.
constexpr const char* kHostAddress = "10.203.0.1";
// The --allow-from cases and the expected screens depend on this address; both ends must stay in
// the one /24 that the interfaces are given.
constexpr const char* kRemoteAddress = "10.203.0.2";
// Hw_Setup and Port_ResetAll: the bus traffic of one start-up.
constexpr std::size_t kStartupTransactions = 48;

// `ip` lives in sbin, which a plain user's PATH may lack.
std::string ipCommand() {
    // The first path that can be executed wins. If none can, the bare name is left to the PATH
    // lookup, and a missing tool then shows up as a failed first step.
    for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
        if (::access(path, X_OK) == 0) return path;
    return "ip";
}

// Namespaces left by an earlier run of this test that died before its clean-up;
// deleting one takes its veth pair with it.
void removeStaleNamespaces(const std::string& ip) {
    // Must match the start of the name RemoteHost gives its namespace, where the creating
    // process's id follows it.
    constexpr std::string_view prefix = "velmora-e2e-";
    std::error_code ignored;
    // With an error code passed in, a missing directory gives an empty loop instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator("/run/netns", ignored)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) != 0) continue;
        // atol yields 0 for a rest that is no number. The owner > 0 test below drops such names,
        // since kill with 0 would ask about our own process group.
        const pid_t owner = static_cast<pid_t>(std::atol(name.c_str() + prefix.size()));
        // Signal 0 delivers nothing and only asks whether the process exists. ESRCH alone means it
        // is gone; EPERM would mean that it lives under another user, and its namespace is then
        // left in place.
        if (owner > 0 && ::kill(owner, 0) != 0 && errno == ESRCH)
            runCommand(ip + " netns del " + name + " >/dev/null 2>&1");
    }
}

// One line of a command's output, for a skip's reason.
std::string oneLine(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    // Line breaks inside the text become spaces; those at the end were already cut above.
    for (char& c : text)
        if (c == '\n') c = ' ';
    return text;
}

// The namespace and its link; whatever of them was made is removed again
// with the object, however the test ends.
class RemoteHost {
public:
    // Names carry the process id so that test runs going on side by side do not collide. Interface
    // names hold at most 15 characters on Linux, so these take only the last five digits: id
    // 1234567 gives vme2e34567h, 11 characters. On failure the constructor does not throw; it
    // leaves ready_ false and the reason in error_.
    RemoteHost()
        : netns_("velmora-e2e-" + std::to_string(::getpid())),
          hostLink_("vme2e" + std::to_string(::getpid() % 100000) + "h"),
          remoteLink_("vme2e" + std::to_string(::getpid() % 100000) + "r") {
        removeStaleNamespaces(ip_);
        if (runCommand(ip_ + " netns add " + netns_ + " 2>&1", &error_) != 0) {
            error_ = "ip netns add: " + oneLine(error_);
            return;
        }
        // nsenter joins the network namespace alone; `ip netns exec` also
        // remounts / as a slave, which a / that is no mount point (a chroot)
        // refuses.
        const std::string inNetns = "nsenter --net=/run/netns/" + netns_ + " " + ip_;
        // The order matters. Both ends start in our namespace, and moving one takes it down and
        // drops its addresses, so the remote end gets its address and goes up only after the move,
        // through nsenter. The addrgenmode steps come before the links go up, because that is when
        // a link-local address would be made.
        const std::string steps[] = {
            ip_ + " link add " + hostLink_ + " type veth peer name " + remoteLink_,
            // No IPv6 link-local addresses: the link carries the test's IPv4 only.
            ip_ + " link set " + hostLink_ + " addrgenmode none",
            ip_ + " link set " + remoteLink_ + " addrgenmode none",
            ip_ + " link set " + remoteLink_ + " netns " + netns_,
            ip_ + " addr add " + kHostAddress + "/24 dev " + hostLink_,
            ip_ + " link set " + hostLink_ + " up",
            inNetns + " addr add " + kRemoteAddress + "/24 dev " + remoteLink_,
            inNetns + " link set " + remoteLink_ + " up",
            inNetns + " link set lo up",
        };
        // Stops at the first step that fails, as the later ones build on it. Output of steps that
        // succeed also lands in error_, so its text means something only while ready() is false.
        for (const auto& step : steps) {
            if (runCommand(step + " 2>&1", &error_) != 0) {
                error_ = step + ": " + oneLine(error_);
                return;
            }
        }
        ready_ = true;
    }
    ~RemoteHost() {
        // Also after a half-made start: each may be there or not.
        runCommand(ip_ + " netns del " + netns_ + " >/dev/null 2>&1");
        // Needed when a step failed before the move: both ends are then still in our namespace,
        // and deleting the other one does not reach them. Removing one end of a veth pair removes
        // its peer too.
        runCommand(ip_ + " link del " + hostLink_ + " >/dev/null 2>&1");
    }
    // A copy going out of scope would delete the namespace and link that the first object still
    // uses.
    RemoteHost(const RemoteHost&) = delete;
    RemoteHost& operator=(const RemoteHost&) = delete;

    bool ready() const { return ready_; }
    // Why it is not ready: the step that failed and what it said, one line.
    const std::string& error() const { return error_; }

    // Goes to the host's end of the link, since loopback inside the namespace is the namespace's
    // own and would not lead to the server.
    TcpClient connect(std::uint16_t port) { return TcpClient::connectFromNamespace(netns_, kHostAddress, port, 3s); }
    // One attempt; nothing if the connection is refused.
    std::optional<TcpClient> tryConnect(std::uint16_t port) {
        return TcpClient::tryConnectFromNamespace(netns_, kHostAddress, port);
    }

private:
    std::string ip_ = ipCommand();
    std::string netns_, hostLink_, remoteLink_, error_;
    bool ready_ = false;
};

class PeerCheck : public ::testing::Test {
protected:
    // A skip in SetUp keeps the test body from running, so the tests use remote_ without checking
    // it. The host is made only after the checks for root and nsenter, so no network command runs
    // without them.
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "not root: network-namespace peer test skipped";
        if (!commandExists("nsenter")) GTEST_SKIP() << "nsenter not found (util-linux): no test host to join";
        remote_.emplace();
        if (!remote_->ready()) GTEST_SKIP() << "no second host in a network namespace here: " << remote_->error();
    }

    // What a browser on the remote host gets when it opens `path` on the web
    // port as the page it loaded from there: the handshake, then the frames
    // as they come, until the server closes or the time runs out.
    std::string webAnswer(const std::string& path, std::chrono::milliseconds time) {
        // Host and Origin below name the same address and port, as they do when a page calls back
        // to where it was loaded from.
        const std::string host = std::string(kHostAddress) + ":" + std::to_string(webPort_);
        TcpClient browser = remote_->connect(webPort_);
        browser.send("GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host +
                     "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
        std::string answer;
        // The result is ignored on purpose: if the time runs out, answer still holds what has
        // arrived, which is how a console that stays open is read.
        browser.waitClosed(time, &answer);
        return answer;
    }

    // An ASSERT that fails in here ends only this helper, not the test that called it; callers in
    // a loop therefore look at HasFatalFailure() afterwards.
    void startServer(std::vector<std::string> extra) {
        // The web port may be chosen but not yet bound, so the same number could come up again;
        // draw until the two differ.
        do {
            port_ = freeTcpPort();
        } while (port_ == webPort_);
        std::vector<std::string> args{"--headless", "--port", std::to_string(port_)};
        args.insert(args.end(), extra.begin(), extra.end());
        server_.emplace(args);
        ASSERT_TRUE(server_->waitListening(port_, 5s)) << server_->stderrText();
    }

    // Declared before server_, so it is destroyed after it: the server goes first, then the
    // network it was reached through.
    std::optional<RemoteHost> remote_;
    std::uint16_t port_ = 0;
    // Stays 0 in tests without a web port, which no usable port equals.
    std::uint16_t webPort_ = 0;
    std::optional<ServerProcess> server_;
};

TEST_F(PeerCheck, RemotePeerIsClosedAtOnceUnheardWithoutARestartAndALocalClientIsStillServed) {
    ScratchDir scratch;
    const auto trace = scratch.path() / "bus.vcd";
    startServer({"--trace", trace.string()});
    // Taken before connecting, so the printed time includes the connection set-up from the
    // namespace. The time is only reported; the limit that can fail the test is the two-second
    // wait.
    const auto start = std::chrono::steady_clock::now();
    TcpClient outsider = remote_->connect(port_);
    std::string received;
    EXPECT_TRUE(outsider.waitClosed(2s, &received)) << "a remote peer must be closed at once";
    std::printf(
        "remote peer closed %lld ms after it began to connect\n",
        static_cast<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count()));
    // Not even a greeting may reach the peer before the close.
    EXPECT_EQ(received, "");

    TcpClient local = TcpClient::connectTo("127.0.0.1", port_, 3s);
    // The screen shows the client's address, so the expected bytes have to be built for the
    // address the server sees.
    const std::string expected = firstScreen("127.0.0.1");
    EXPECT_EQ(local.readCount(expected.size(), 3s), expected);
    // Neither the refused peer nor the served local client may add bus traffic. A second start-up
    // would bring the count from 48 to 96.
    EXPECT_EQ(readTransactions(trace).size(), kStartupTransactions)
        << "refusing a peer must not run the start-up again";
}

TEST_F(PeerCheck, RemotePeerIsServedWithItsAddressWhenRemoteAccessIsAllowed) {
    startServer({"--allow-remote"});
    TcpClient remote = remote_->connect(port_);
    // Built for the namespace's address: a screen that named any other peer would fail the
    // comparison.
    const std::string expected = firstScreen(kRemoteAddress);
    EXPECT_EQ(remote.readCount(expected.size(), 3s), expected);
}

TEST_F(PeerCheck, AllowFromServesARemotePeerInsideItsNetworksAndClosesOneOutsideThemUnheard) {
    struct Case {
        const char* allowFrom;
        bool served;
    };
    // The remote host is number 2 in its /24. The lower /25 covers .0 to .127 and takes it in, the
    // upper one covers .128 to .255 and leaves it out. The mixed lists show that one matching
    // entry is enough and that an IPv6 network does not admit an IPv4 peer.
    const Case cases[] = {
        {"10.203.0.0/24", true},    {"fd00::/8,10.203.0.2", true},     {"10.203.0.0/25", true},
        {"10.203.0.128/25", false}, {"10.204.0.0/16,fd00::/8", false},
    };
    for (const Case& c : cases) {
        startServer({"--allow-from", c.allowFrom});
        TcpClient remote = remote_->connect(port_);
        if (c.served) {
            const std::string expected = firstScreen(kRemoteAddress);
            EXPECT_EQ(remote.readCount(expected.size(), 3s), expected) << c.allowFrom;
            // Shows that the peer's keys are acted on too, not just that it is sent the screen.
            remote.send(kDown);
            EXPECT_EQ(remote.readCount(markerMove(5, 6).size(), 2s), markerMove(5, 6)) << c.allowFrom;
        } else {
            std::string received;
            EXPECT_TRUE(remote.waitClosed(2s, &received)) << c.allowFrom << ": must be closed at once";
            EXPECT_EQ(received, "") << c.allowFrom;
            // Loopback is in none of the listed networks, yet a local client must get in.
            TcpClient local = TcpClient::connectTo("127.0.0.1", port_, 3s);
            const std::string expected = firstScreen("127.0.0.1");
            EXPECT_EQ(local.readCount(expected.size(), 3s), expected) << "this computer is still served";
        }
        // The server reports the setting at start, whether or not this peer is inside it.
        EXPECT_NE(server_->stderrText().find("also serving peers in "), std::string::npos) << server_->stderrText();
        server_.reset();
    }
}

TEST_F(PeerCheck, RemoteBrowserGetsOnlyThe403PageOnEveryPathUnlessRemoteAccessIsAllowed) {
    // Chosen before startServer, which compares its own choice with it.
    webPort_ = freeTcpPort();
    startServer({"--web", std::to_string(webPort_)});
    // startServer waits for the telnet port alone; the web port needs a wait of its own.
    ASSERT_TRUE(server_->waitListening(webPort_, 5s)) << server_->stderrText();
    const std::string host = std::string(kHostAddress) + ":" + std::to_string(webPort_);
    // The last request announces 4,000,000 bytes but sends only 1,048,576, so a server that waited
    // for the whole body would never answer.
    const std::string requests[] = {
        "GET / HTTP/1.1\r\nHost: " + host + "\r\n\r\n",
        "GET /xterm.js HTTP/1.1\r\nHost: " + host + "\r\n\r\n",
        // A body it never reads, larger than any socket buffer.
        "POST / HTTP/1.1\r\nHost: " + host + "\r\nContent-Length: 4000000\r\n\r\n" + std::string(1 << 20, 'x'),
    };
    for (const std::string& request : requests) {
        TcpClient browser = remote_->connect(webPort_);
        try {
            browser.send(request);
        } catch (const std::exception&) {
            // The server may have closed before all of the body went.
        }
        std::string answer;
        EXPECT_TRUE(browser.waitClosed(3s, &answer)) << "the connection must close";
        // rfind with position 0 matches only at the very start, so the status line must be the
        // first thing sent.
        EXPECT_EQ(answer.rfind("HTTP/1.1 403 Forbidden\r\n", 0), 0u) << answer.substr(0, 200);
        EXPECT_NE(answer.find("--allow-remote"), std::string::npos) << answer;
        EXPECT_NE(answer.find("--allow-from"), std::string::npos) << answer;
        // The page names the visitor's address as the server saw it, beside the two options that
        // would let it in.
        EXPECT_NE(answer.find("not serve its web console to " + std::string(kRemoteAddress)), std::string::npos)
            << answer;
        EXPECT_LT(answer.size(), 1024u) << "nothing but the short page";
    }
    // WebSocket paths must be refused with the same status instead of an upgrade, and no console
    // or board text may slip out with it.
    for (const char* path : {"/console", "/board"}) {
        const std::string answer = webAnswer(path, 3s);
        EXPECT_EQ(answer.rfind("HTTP/1.1 403 Forbidden\r\n", 0), 0u) << path << ": " << answer;
        EXPECT_EQ(answer.find("IO channel"), std::string::npos) << path << ": " << answer;
        EXPECT_EQ(answer.find("channels"), std::string::npos) << path << ": " << answer;
    }
    // Reported for the reader only. VmHWM is the peak resident memory, so it would show whether
    // the unread upload had been buffered.
    std::printf("remote browser refused: server peak %ld KiB, %zu descriptors\n", statusKib(server_->pid(), "VmHWM"),
                openDescriptors(server_->pid()));
    TcpClient local = TcpClient::connectTo("127.0.0.1", webPort_, 3s);
    // HEAD asks for the headers alone, and only the status line is read.
    local.send("HEAD / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(local.readUntil("\r\n", 3s), "HTTP/1.1 200 OK\r\n") << "this computer is still served";

    // The next server takes the same web port, so the old one has to go first.
    server_.reset();
    startServer({"--web", std::to_string(webPort_), "--allow-remote"});
    ASSERT_TRUE(server_->waitListening(webPort_, 5s)) << server_->stderrText();
    // A served console is expected to stay open, so this wait normally runs its full length; hence
    // 500 ms instead of 3 s.
    const std::string served = webAnswer("/console", 500ms);
    // Frames from a server are not masked in the WebSocket protocol, so the screen text can be
    // searched for in the raw bytes.
    EXPECT_NE(served.find("root [" + std::string(kRemoteAddress) + "]"), std::string::npos) << served;
    EXPECT_NE(served.find("IO channel 16"), std::string::npos) << served;
}

TEST_F(PeerCheck, TheWebAddressesPrintedOnceItListensAreThisMachinesOwnAndOpenThePageFromAnotherComputer) {
    for (const bool allowRemote : {false, true}) {
        SCOPED_TRACE(allowRemote ? "--allow-remote" : "only this computer");
        webPort_ = freeTcpPort();
        std::vector<std::string> extra{"--web", std::to_string(webPort_)};
        if (allowRemote) extra.push_back("--allow-remote");
        startServer(extra);
        // startServer's ASSERT returned only from startServer; without this the loop would go on
        // with no server listening.
        if (HasFatalFailure()) return;
        const std::string web = ":" + std::to_string(webPort_) + "/";
        // Printed once both ports listen, a moment after the telnet port does.
        server_->saidLineWithin("velmora: web console: ", 3s);
        const std::string said = server_->stderrText();
        ASSERT_NE(said.find("velmora: web console: "), std::string::npos) << said;
        // Runs from the start of the message to the end of stderr, so the newline checks below
        // also prove that nothing was printed after it.
        const std::string line = said.substr(said.find("velmora: web console: "));
        EXPECT_EQ(line.rfind("velmora: web console: open http://localhost" + web +
                                 " on this computer; from another computer http://",
                             0),
                  0u)
            << said;
        EXPECT_NE(line.find("http://" + std::string(kHostAddress) + web), std::string::npos) << said;
        // The loopback address would be useless on another computer, so it must not be among those
        // offered.
        EXPECT_EQ(line.find("127.0.0.1"), std::string::npos) << said;
        EXPECT_EQ(line.back(), '\n');
        EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line: " << said;
        // Compares two truth values: the hint must be there exactly when remote access is off.
        EXPECT_EQ(line.find("once started with --allow-remote or --allow-from") != std::string::npos, !allowRemote)
            << said;
        if (allowRemote) {
            TcpClient phone = remote_->connect(webPort_);
            // Cuts the final slash, as a Host header carries no path: ":8080/" becomes ":8080".
            phone.send("GET / HTTP/1.1\r\nHost: " + std::string(kHostAddress) + web.substr(0, web.size() - 1) +
                       "\r\n\r\n");
            EXPECT_EQ(phone.readUntil("\r\n", 3s), "HTTP/1.1 200 OK\r\n");
        }
        server_.reset();
    }
}

// What this computer gets for HEAD / on the web port at `ip`: the status line.
std::string localWebStatus(const std::string& ip, std::uint16_t port) {
    // The Host header repeats the address connected to, and the connection ends with this
    // function.
    TcpClient browser = TcpClient::connectTo(ip, port, 3s);
    browser.send("HEAD / HTTP/1.1\r\nHost: " + ip + ":" + std::to_string(port) + "\r\n\r\n");
    return browser.readUntil("\r\n", 3s);
}

// Here the listening address decides, not the peer policy, so both runs expect the same result. A
// peer refused by policy would connect first and then be closed; this one must not connect at all.
TEST_F(PeerCheck, ListeningOnLoopbackOnlyARemotePeerCannotConnectToEitherPortEvenWithRemoteAccessAllowed) {
    for (const bool allowRemote : {false, true}) {
        SCOPED_TRACE(allowRemote ? "--allow-remote" : "only this computer");
        webPort_ = freeTcpPort();
        std::vector<std::string> extra{"--listen", "127.0.0.1", "--web", std::to_string(webPort_)};
        if (allowRemote) extra.push_back("--allow-remote");
        startServer(extra);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(server_->waitListening(webPort_, 5s)) << server_->stderrText();
        // Refused by the kernel: never accepted, so never turned away either.
        EXPECT_FALSE(remote_->tryConnect(port_)) << "the TCP port must refuse a remote peer";
        EXPECT_FALSE(remote_->tryConnect(webPort_)) << "the web port must refuse a remote peer";

        TcpClient local = TcpClient::connectTo("127.0.0.1", port_, 3s);
        const std::string expected = firstScreen("127.0.0.1");
        EXPECT_EQ(local.readCount(expected.size(), 3s), expected);
        EXPECT_EQ(localWebStatus("127.0.0.1", webPort_), "HTTP/1.1 200 OK\r\n");
        // A message about turning a peer away would mean that the server had accepted the
        // connection after all.
        EXPECT_EQ(server_->stderrText().find("turned away"), std::string::npos) << server_->stderrText();
        server_.reset();
    }
}

TEST_F(PeerCheck, ListeningOnOneNetworkAddressServesThereAloneUnderThePeerPolicyAndPrintsThatAddress) {
    for (const bool allowRemote : {false, true}) {
        SCOPED_TRACE(allowRemote ? "--allow-remote" : "only this computer");
        webPort_ = freeTcpPort();
        std::vector<std::string> extra{"--listen", kHostAddress, "--web", std::to_string(webPort_)};
        if (allowRemote) extra.push_back("--allow-remote");
        startServer(extra);
        if (HasFatalFailure()) return;
        // Waits for the web console line, so that stderr is read only once the ports have been
        // announced.
        ASSERT_TRUE(server_->saidLineWithin("velmora: web console: ", 3s)) << server_->stderrText();
        const std::string said = server_->stderrText();
        EXPECT_NE(said.find("velmora: listening on TCP port " + std::to_string(port_) + " at " + kHostAddress + "\n"),
                  std::string::npos)
            << said;
        const std::size_t line = said.find("velmora: web console: ");
        // Compares exactly one line with its newline: if it starts at 40 and the newline is at 99,
        // 99 + 1 - 40 = 60 characters are taken.
        EXPECT_EQ(said.substr(line, said.find('\n', line) + 1 - line),
                  "velmora: web console: open http://" + std::string(kHostAddress) + ":" + std::to_string(webPort_) +
                      "/" + (allowRemote ? "" : " once started with --allow-remote or --allow-from") + "\n");

        // Only the named address is bound, so even this computer cannot get in over loopback.
        EXPECT_FALSE(TcpClient::tryConnect("127.0.0.1", port_)) << "loopback is not listened on";
        EXPECT_FALSE(TcpClient::tryConnect("127.0.0.1", webPort_)) << "loopback is not listened on";
        TcpClient remote = remote_->connect(port_);
        // The connection succeeds in both runs, since the address is listened on; whether it is
        // then served still depends on --allow-remote.
        if (allowRemote) {
            const std::string expected = firstScreen(kRemoteAddress);
            EXPECT_EQ(remote.readCount(expected.size(), 3s), expected);
        } else {
            std::string received;
            EXPECT_TRUE(remote.waitClosed(2s, &received)) << "the peer policy still turns it away";
            EXPECT_EQ(received, "");
        }
        server_.reset();
    }
}

}  // namespace
}  // namespace velmora::e2e
