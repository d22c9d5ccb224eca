/*
 * Feeds hand-built WebSocket frames to the frame reader, which sees a byte stream cut at arbitrary
 * points. Four chunk sizes carry the same five masked frames through one reader, then an unmasked
 * frame must turn its answer to false for good. A second reader shows that payload is skipped by
 * length rather than scanned for headers.
 */
#include "web/ClientFrames.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora::web {
namespace {

// A masked frame: FIN, the opcode, the mask bit with the length, a mask key
// and the payload (its bytes do not matter here).
std::string maskedFrame(char opcode, std::size_t length) {
    std::string frame{static_cast<char>(0x80 | opcode)};
    // Lengths below 126 sit in the second byte itself; 126 and 127 there announce two or eight
    // length bytes, highest first. A length of 300 gives 0xFE 0x01 0x2C.
    if (length < 126) {
        frame += static_cast<char>(0x80 | length);
    } else if (length < 65536) {
        frame += static_cast<char>(0x80 | 126);
        frame += static_cast<char>(length >> 8);
        frame += static_cast<char>(length & 0xFF);
    } else {
        frame += static_cast<char>(0x80 | 127);
        for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((length >> shift) & 0xFF);
    }
    return frame + "MASK" + std::string(length, '\r');
}

TEST(ClientFrames, MaskedFramesOfEveryLengthPassInAnySplitAndAnUnmaskedOneIsCaughtAtItsSecondByte) {
    const std::string masked = maskedFrame(0x2, 3) + maskedFrame(0x9, 0) + maskedFrame(0x1, 300) +
                               maskedFrame(0x2, 70000) + maskedFrame(0x8, 2);
    const std::string unmasked = std::string("\x82\x01\r", 3);
    // A split of 1 cuts inside each header, while the first 4096 bytes hold three whole frames and
    // the start of the 70000-byte one.
    for (std::size_t split : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{4096}}) {
        ClientFrameReader reader;
        for (std::size_t at = 0; at < masked.size(); at += split) {
            ASSERT_TRUE(reader.feed(std::string_view(masked).substr(at, split))) << "split " << split << " at " << at;
        }
        EXPECT_TRUE(reader.feed(unmasked.substr(0, 1))) << "one byte tells nothing yet";
        EXPECT_FALSE(reader.feed(unmasked.substr(1))) << split;
        EXPECT_FALSE(reader.feed(maskedFrame(0x2, 1))) << "and stays caught";
    }
    // The two payload bytes look like an unmasked header of length 1. The next feed starts exactly
    // at a frame boundary, so a miscounted payload would show there.
    ClientFrameReader inPayload;
    EXPECT_TRUE(inPayload.feed(std::string("\x82\x82MASK\x82\x01", 8))) << "payload bytes are no header";
    EXPECT_TRUE(inPayload.feed(maskedFrame(0x2, 1)));
}

}  // namespace
}  // namespace velmora::web
