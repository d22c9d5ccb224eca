// What the acceptor says when it cannot accept for a while: once a pause,
// with what to do, and once when it goes on.

#include "net/Acceptor.h"
#include "tests/net/DescriptorsExhausted.h"
#include "tests/support/SpinUntil.h"

#include <QHostAddress>
#include <QSocketNotifier>
#include <QTimer>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace velmora::net {
namespace {

using testing::DescriptorsExhausted;
using testing::spinFor;
using testing::spinUntil;

TEST(AcceptorPause, OutOfDescriptorsItSaysOnceThatAcceptingPausesAndWhatToDoAndOnceThatItGoesOn) {
    std::ostringstream diagnostics;
    std::vector<int> arrived;
    Acceptor acceptor([&](int descriptor) { arrived.push_back(descriptor); }, diagnostics);
    ASSERT_EQ(acceptor.listen(0, QHostAddress::LocalHost), std::nullopt);
    const std::string port = std::to_string(acceptor.port());

    // The client's descriptor is made first; connecting needs no other.
    const int client = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(client, 0);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(acceptor.port());
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // UndefinedBehaviorSanitizer checks a member call's dynamic type the first
    // time it meets it, reading the object through a pipe; with no descriptor
    // left it would call the object invalid. It meets the stream, the timer
    // and the notifier that pausing uses here, before.
    static_cast<std::ostream&>(diagnostics) << std::flush;
    {
        QTimer probe;
        probe.start(Acceptor::kRetryMs);
        probe.stop();
    }
    {
        QSocketNotifier probe(client, QSocketNotifier::Write);
        probe.setEnabled(false);
    }

    const std::string paused = "accepting connections on TCP port " + port +
                               " paused: this process has no file descriptor left (Too many open files); raise "
                               "its limit: LimitNOFILE= in its systemd unit, or ulimit -n in the shell that "
                               "starts it; the connections wait, and accepting is tried again every 1 s\n";
    {
        DescriptorsExhausted exhausted;
        connect(client, reinterpret_cast<sockaddr*>(&server), sizeof server);
        // Long enough for the first try and two more.
        spinFor(Acceptor::kRetryMs * 5 / 2);
        EXPECT_EQ(diagnostics.str(), paused) << "one line for the whole pause";
        EXPECT_TRUE(arrived.empty());
    }
    ASSERT_TRUE(spinUntil([&] { return !arrived.empty(); }, 3 * Acceptor::kRetryMs))
        << "the waiting client is taken once a descriptor is free";
    EXPECT_EQ(diagnostics.str(), paused + "accepting connections on TCP port " + port + " again\n");

    for (const int descriptor : arrived) {
        close(descriptor);
    }
    close(client);
}

}  // namespace
}  // namespace velmora::net
