#include "tests/e2e/StandInTest.h"

#include <chrono>
#include <utility>

namespace velmora::e2e {

// device_ is read from standIn_, so standIn_ must stay declared before it in the class.
StandInTest::StandInTest(std::string program, std::string file, std::string bus)
    : standIn_(std::move(program), std::move(file)), device_(standIn_.device()), bus_(std::move(bus)) {}

void StandInTest::SetUp() {
    if (const std::string why = standInUnavailable(); !why.empty()) GTEST_SKIP() << why;
}

void StandInTest::TearDown() {
    // A server that still held the device open would keep the mount busy.
    servers_.clear();
    if (standIn_.mounted()) {
        EXPECT_EQ(standIn_.unmount(std::chrono::seconds(3)), 0) << "the stand-in should unmount and end on SIGTERM";
    }
}

void StandInTest::mountStandIn(const std::vector<std::string>& silent) {
    std::vector<std::string> args;
    // Silencing 0x70 and 0x74 gives --silent 0x70 --silent 0x74.
    for (const auto& address : silent) args.insert(args.end(), {"--silent", address});
    const StandInMount::Result result = standIn_.mount(args);
    ASSERT_NE(result.outcome, StandInMount::Outcome::TimedOut) << "stand-in not mounted; its stderr:\n" << result.why;
    if (result.outcome == StandInMount::Outcome::CannotMountHere) {
        GTEST_SKIP() << "the FUSE stand-in cannot be mounted here: " << result.why;
    }
}

ServerProcess& StandInTest::startServer(std::uint16_t port, const std::vector<std::string>& more) {
    std::vector<std::string> args{"--headless", "--port", std::to_string(port), "--bus", bus_ + ":" + device_};
    args.insert(args.end(), more.begin(), more.end());
    // Held by pointer, so references returned earlier stay valid when the vector grows.
    servers_.emplace_back(std::make_unique<ServerProcess>(args));
    return *servers_.back();
}

std::vector<std::string> StandInTest::asNobody(const ScratchDir& copy, std::string& failure) const {
    const std::vector<std::string> program = programCopyIn(copy.path(), failure);
    if (program.empty()) return {};
    // The -- ends runuser's own options; --headless and the rest go to the program.
    std::vector<std::string> arguments{"-u", "nobody", "--"};
    arguments.insert(arguments.end(), program.begin(), program.end());
    const std::vector<std::string> options{"--headless", "--port", std::to_string(freeTcpPort()), "--bus",
                                           bus_ + ":" + device_};
    arguments.insert(arguments.end(), options.begin(), options.end());
    return arguments;
}

}  // namespace velmora::e2e
