#include "app/ConsoleHost.h"

#include "hardware/Hardware.h"
#include "tests/support/SpinUntil.h"
#include "tests/support/RecordingPort.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <sstream>

namespace velmora::app {
namespace {

using testing::spinUntil;

TEST(ConsoleHost, ConstructionRunsTheStartUpBeforeAnyEventAndStartsBothTimers) {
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

}  // namespace
}  // namespace velmora::app
