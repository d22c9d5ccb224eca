#include "hardware/port/PortError.h"
#include "hardware/port/RawPort.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

namespace velmora::hardware {
namespace {

// Ports of our own: the data registers at the bases it is told answer
// read back what was written; everything else reads 0xFF, as an empty bus.
class FakeRawIo : public RawIo {
public:
    int ioperm(unsigned long from, unsigned long count, bool on) override {
        grants.push_back({from, count, on});
        // The result is the error number itself, with 0 for granted: returning EPERM here puts
        // "Operation not permitted" into the exception text.
        return refusal;
    }
    uint8_t inb(uint16_t port) override {
        accesses.push_back("in " + std::to_string(port));
        const auto it = registers.find(port);
        const auto answers = answering.find(port);
        // A written value comes back only if the port is also marked as answering. Otherwise the
        // read gives 0xFF even though outb stored the byte, which is how a silent port is played.
        return answers != answering.end() && answers->second && it != registers.end() ? it->second : 0xFF;
    }
    void outb(uint16_t port, uint8_t value) override {
        accesses.push_back("out " + std::to_string(port) + " " + std::to_string(value));
        registers[port] = value;
    }

    struct Grant {
        unsigned long from;
        unsigned long count;
        bool on;
        bool operator==(const Grant&) const = default;
    };
    int refusal = 0;
    std::map<uint16_t, bool> answering;
    std::map<uint16_t, uint8_t> registers;
    std::vector<Grant> grants;
    std::vector<std::string> accesses;
};

TEST(RawPort, AsksForTheThreeRangesChecksThePortAnswersAndGivesThemBack) {
    FakeRawIo io;
    io.answering[0x378] = true;
    {
        RawPort port(0x378, io);
        using G = FakeRawIo::Grant;
        EXPECT_EQ(io.grants, (std::vector<G>{{0x3BC, 3, true}, {0x378, 3, true}, {0x278, 3, true}}));
        // 888 is 0x378, and 85 and 170 are 0x55 and 0xAA. The two patterns are complementary, so
        // each data bit is seen both as 0 and as 1.
        EXPECT_EQ(io.accesses, (std::vector<std::string>{"out 888 85", "in 888", "out 888 170", "in 888"}));
        io.accesses.clear();
        // Only the low byte reaches the port: 0x10C goes out as 0x0C, logged as 12.
        port.Out32(0x37A, 0x10C);
        port.Inp32(0x279);
        EXPECT_EQ(io.accesses, (std::vector<std::string>{"out 890 12", "in 633"}));
        io.accesses.clear();
        // 0x37B and 0x3BF lie just past the end of a granted range and 0x3BB just before one, so
        // an off-by-one in the range check shows up here.
        for (int16_t other : {0x37B, 0x3BB, 0x80, 0x3BF}) {
            EXPECT_THROW(port.Out32(other, 1), std::out_of_range) << other;
            EXPECT_THROW(port.Inp32(other), std::out_of_range) << other;
        }
        EXPECT_TRUE(io.accesses.empty());
    }
    // Three grants on opening plus three releases on destruction make six.
    EXPECT_EQ(io.grants.size(), 6u);
    EXPECT_FALSE(io.grants.back().on);
}

TEST(RawPort, RefusedPortAccessAndASilentPortAreOneLineThatPointsToPpdev) {
    const struct {
        int refusal;
        bool answers;
        std::string line;
    } cases[] = {
        {EPERM, true,
         "no access to I/O ports 0x3bc-0x3be: Operation not permitted; --bus raw needs root or "
         "CAP_SYS_RAWIO: run it as root, or use --bus ppdev"},
        {ENOSYS, true,
         "no access to I/O ports 0x3bc-0x3be: Function not implemented; this kernel gives no port access "
         "(as on many virtual machines): use --bus ppdev"},
        {0, false,
         "no parallel port answers at 0x378: wrote 0x55 and 0xaa to its data register, read back 0xff "
         "and 0xff; enable the port in the firmware setup, or use --bus ppdev"},
    };
    for (const auto& c : cases) {
        FakeRawIo io;
        io.refusal = c.refusal;
        io.answering[0x378] = c.answers;
        try {
            RawPort port(0x378, io);
            ADD_FAILURE() << "opened despite " << c.line;
        } catch (const PortOpenError& error) {
            EXPECT_EQ(std::string(error.what()), c.line);
        }
        for (const auto& grant : io.grants) {
            // A refused opening must not release ranges it never got. The silent port was granted
            // them first, so releases are allowed there.
            EXPECT_TRUE(grant.on || c.refusal == 0);
        }
        if (c.refusal != 0) {
            EXPECT_TRUE(io.accesses.empty()) << "nothing touched without access";
        }
    }
}

}  // namespace
}  // namespace velmora::hardware
