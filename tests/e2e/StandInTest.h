#pragma once

#include "tests/e2e/Harness.h"
#include "tests/e2e/StandInMount.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace velmora::e2e {

// A test on one of the stand-ins: skipped where none can be mounted; the
// stand-in is mounted on request, and at the end every server the test
// started goes, then the stand-in.
class StandInTest : public ::testing::Test {
protected:
    // `bus` the --bus value's kind ("ppdev", "i2c"); the device follows it.
    StandInTest(std::string program, std::string file, std::string bus);
    void SetUp() override;
    void TearDown() override;

    // Mounts the stand-in, with these devices silent. Skips the test where
    // nothing can be mounted; the caller returns when IsSkipped().
    void mountStandIn(const std::vector<std::string>& silent = {});
    // velmora, headless, on `port` and the stand-in's device.
    ServerProcess& startServer(std::uint16_t port, const std::vector<std::string>& more = {});
    // runuser's arguments that start velmora, headless, on a free port and the
    // stand-in's device, as user nobody, from a copy of the program in
    // `copy`; empty, with why in `failure`, when no copy can be made.
    std::vector<std::string> asNobody(const ScratchDir& copy, std::string& failure) const;

    // The board as the stand-in reads it: name to value.
    std::map<std::string, std::string> board() const { return standIn_.board(); }
    // The latch of the expander at `address` ("0x70"), as "0xfd".
    std::string latch(const std::string& address) const { return standIn_.latch(address); }

    StandInMount standIn_;
    const std::string device_;
    std::vector<std::unique_ptr<ServerProcess>> servers_;

private:
    std::string bus_;
};

}  // namespace velmora::e2e
