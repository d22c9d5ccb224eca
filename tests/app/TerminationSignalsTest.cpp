/*
 * Raises SIGINT and SIGTERM in the process itself and checks that the event loop ends and the
 * signal is remembered, while the process lives on.
 */
#include "app/TerminationSignals.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>

namespace velmora::app {
namespace {

class TerminationSignalsTest : public ::testing::TestWithParam<int> {};

TEST_P(TerminationSignalsTest, SignalQuitsTheEventLoopInsteadOfEndingTheProcess) {
    TerminationSignals termination;
    termination.quitApplicationOnSignal();
    const int signal = GetParam();
    // Fires once the loop is running; a quit before exec() would be lost.
    QTimer::singleShot(0, [signal] { std::raise(signal); });
    bool timedOut = false;
    // Ends a loop that the signal did not stop, so the test fails instead of hanging.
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
