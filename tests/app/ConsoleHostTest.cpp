#include "app/ConsoleHost.h"

#include "hardware/Hardware.h"
#include "tests/support/SpinUntil.h"
#include "tests/support/RecordingPort.h"
#include "app/TerminationSignals.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <sstream>

namespace velmora::app {
namespace {

using testing::spinUntil;

TEST(ConsoleHost, ConstructionRunsTheStartUpBeforeAnyEventAndStartsBothTimers)
{
    testing::RecordingPort port;
    hardware::Hardware hardware(port, std::chrono::nanoseconds(0));
    std::ostringstream diagnostics;

    ConsoleHost host(hardware, 0, diagnostics);

    // Nothing has run the event loop yet: all of this is the start-up.
    EXPECT_FALSE(port.accesses().empty()) << "the bus was brought to its start-up state";
    EXPECT_TRUE(host.console().listening()) << host.console().listenError();
    EXPECT_EQ(host.console().CursorRow(), 5);
    EXPECT_TRUE(host.Timer1().isActive());
    EXPECT_EQ(host.Timer1().interval(), 1000);
    EXPECT_TRUE(host.Timer2().isActive());
    EXPECT_EQ(host.Timer2().interval(), 500);

    // Socket events reach the console: a client is accepted and drawn.
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, host.socket().serverPort());
    QByteArray screen;
    ASSERT_TRUE(spinUntil([&] {
        screen += client.readAll();
        return screen.contains("IO channel 16");
    })) << screen.toStdString();
    EXPECT_EQ(host.console().ScreenMode(), 1);
    EXPECT_FALSE(host.socket().isListening()) << "one client at a time";
}

class TerminationSignalsTest : public ::testing::TestWithParam<int> {};

TEST_P(TerminationSignalsTest, SignalQuitsTheEventLoopInsteadOfEndingTheProcess)
{
    TerminationSignals termination;
    termination.quitApplicationOnSignal();
    const int signal = GetParam();
    QTimer::singleShot(0, [signal] { std::raise(signal); });
    bool timedOut = false;
    QTimer::singleShot(3000, [&timedOut] {
        timedOut = true;
        QCoreApplication::quit();
    });

    QCoreApplication::exec();

    EXPECT_FALSE(timedOut);
    EXPECT_EQ(termination.received(), signal);
}

INSTANTIATE_TEST_SUITE_P(IntAndTerm, TerminationSignalsTest, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) { return info.param == SIGINT ? "SIGINT" : "SIGTERM"; });

}  // namespace
}  // namespace velmora::app
