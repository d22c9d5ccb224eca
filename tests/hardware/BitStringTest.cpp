/*
 * Checks the conversions between numbers and strings of '0' and '1', and the inversion and shift
 * that follow the same limits. Tables of chosen values cover the edges, and a loop over the 256
 * byte values compares the functions with plain integer arithmetic. The two directions are not
 * symmetric: a number is limited to 0..255 before it becomes text, while a text may be up to
 * fourteen characters long and give more than a byte.
 */
#include "hardware/BitString.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace velmora::hardware {
namespace {

TEST(BitString, FromByteGivesEightCharactersLimitedToTheByteRange) {
    // Out-of-range values are clamped, not cut to their low bits: 256 gives eight ones, where
    // keeping the low byte would give zeros.
    const struct {
        int16_t value;
        const char* bits;
    } cases[] = {
        {0, "00000000"},   {1, "00000001"},    {200, "11001000"},    {128, "10000000"},
        {255, "11111111"}, {256, "11111111"},  {300, "11111111"},    {32767, "11111111"},
        {-1, "00000000"},  {-200, "00000000"}, {-32768, "00000000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Bin_FromByte(c.value), c.bits) << "value " << c.value;
    }
}

TEST(BitString, ToByteWeighsFromTheRightAndCountsAnythingButOneAsZero) {
    // An unknown character still takes up its place: "1x1" is 4 + 0 + 1 = 5. Nine characters reach
    // 256, so the result is not held to a byte.
    const struct {
        const char* text;
        int16_t value;
    } cases[] = {
        {"00000000", 0},           {"", 0},         {"1", 1},          {"101", 5},
        {"11111111", 255},         {"1x1", 5},      {"1 1", 5},        {"100000000", 256},
        {"11111111111111", 16383}, {"00000001", 1}, {"10000000", 128},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Bin_ToByte(c.text), c.value) << "text \"" << c.text << '"';
    }
}

TEST(BitString, InvertAndShiftLeftFollowTheLimitingOfFromByte) {
    const struct {
        int16_t value;
        int16_t inverted;
    } inverts[] = {{0, 255}, {255, 0}, {200, 55}, {128, 127}, {300, 0}, {-1, 255}};
    for (const auto& c : inverts) {
        EXPECT_EQ(Bin_Invert(c.value), c.inverted) << "value " << c.value;
    }

    // The value is limited first and then shifted, and bits moved past the eighth are lost: 200
    // shifted by 1 is 400, of which 144 stays, and 300 shifted by 0 is 255.
    const struct {
        int16_t value;
        int16_t count;
        int16_t shifted;
    } shifts[] = {
        {1, 0, 1},     {1, 7, 128}, {1, 8, 0},     {127, 1, 254}, {200, 1, 144},
        {255, 1, 254}, {0, 1, 0},   {300, 0, 255}, {-5, 3, 0},    {1, 32767, 0},
    };
    for (const auto& c : shifts) {
        EXPECT_EQ(Bin_ShiftLeft(c.value, c.count), c.shifted) << "value " << c.value << " count " << c.count;
    }
}

// Every byte and count, against plain arithmetic: catches an off-by-one in
// the weights or in which eight characters are kept.
TEST(BitString, ConversionsAgreeWithArithmeticForEveryByte) {
    for (int v = 0; v <= 255; ++v) {
        const auto value = static_cast<int16_t>(v);
        const std::string bits = Bin_FromByte(value);
        ASSERT_EQ(bits.size(), 8u);
        ASSERT_EQ(Bin_ToByte(bits), v);
        ASSERT_EQ(Bin_Invert(value), 255 - v);
        // Goes past 8 to cover the counts at which nothing of the byte is left.
        for (int16_t count = 0; count <= 9; ++count) {
            ASSERT_EQ(Bin_ShiftLeft(value, count), (v << count) & 0xFF) << "value " << v << " count " << count;
        }
    }
}

TEST(BitString, RefusesATextLongerThanFourteenAndANegativeShift) {
    // Fourteen ones are the longest text taken. The fifteen zeros below are refused although their
    // value is 0, so the length decides and not the number.
    EXPECT_EQ(Bin_ToByte(std::string(14, '1')), 16383);
    EXPECT_THROW(Bin_ToByte(std::string(15, '0')), std::invalid_argument);
    EXPECT_THROW(Bin_ShiftLeft(1, -1), std::invalid_argument);
    EXPECT_THROW(Bin_ShiftLeft(1, -32768), std::invalid_argument);
}

}  // namespace
}  // namespace velmora::hardware
