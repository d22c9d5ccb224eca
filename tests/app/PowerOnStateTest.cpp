/*
 * Checks the text form of the saved power-on state and its life on disk. One sample state is
 * formatted, and the text is then parsed back or damaged in one way at a time to see which problem
 * the parser names. The fixture tests write and read real files in a temporary directory of their
 * own. There an empty string from a write or a check means success, and other text says what
 * failed.
 */
#include "app/PowerOnState.h"
#include "tests/app/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace velmora::app {
namespace {

// Sets the first or last place of a range as well as inner ones, so a shift by one shows up.
// Indexes count from 0 while labels do not: channel 20 is relays[3], channel 64 is relays[47], the
// last of 48, and DAC setting 32 is dac[31].
PowerOnState someState() {
    PowerOnState state;
    state.relays[20 - 17] = true;
    state.relays[64 - 17] = true;
    state.dac[5 - 1] = 42;
    state.dac[32 - 1] = 63;
    state.outputs[3 - 1] = 255;
    return state;
}

// Changes the first match and leaves later ones alone: replacing "\n" alters the end of line one
// only. A text that is not found throws, because an undamaged file would otherwise go to the
// parser and the case would test nothing.
std::string replaced(std::string text, const std::string& what, const std::string& with) {
    const std::size_t at = text.find(what);
    if (at == std::string::npos) {
        throw std::logic_error("no " + what + " in the file");
    }
    return text.replace(at, what.size(), with);
}

// getline drops the line ends and gives no extra empty line for a final one, so a five-line file
// that ends in a newline yields five entries.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

TEST(PowerOnStateFile, AStateReadsBackAsWrittenInFiveLinesAPersonCanRead) {
    const std::string text = formatPowerOnState(someState());
    const std::vector<std::string> lines = linesOf(text);
    ASSERT_EQ(lines.size(), 5u) << text;
    EXPECT_EQ(lines[0], "velmora power-on state 1");
    // The fourth digit is channel 20 (20 - 17 = 3 places in) and the 48th is channel 64.
    EXPECT_EQ(lines[1], "relays 17-64 000100000000000000000000000000000000000000000001");
    EXPECT_EQ(lines[2], "dac 1-32 0 0 0 0 42 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 63");
    EXPECT_EQ(lines[3], "analog-out 1-4 0 0 255 0");
    EXPECT_EQ(lines[4].substr(0, 6), "crc32 ");

    const ParsedPowerOnState parsed = parsePowerOnState(text);
    ASSERT_TRUE(parsed.state) << parsed.problem;
    EXPECT_EQ(*parsed.state, someState());
    // The all-off state must survive the round trip too, so that a saved "everything off" differs
    // from having no state.
    const ParsedPowerOnState off = parsePowerOnState(formatPowerOnState(PowerOnState{}));
    ASSERT_TRUE(off.state) << off.problem;
    EXPECT_EQ(*off.state, PowerOnState{});
}

TEST(PowerOnStateFile, AFileThatIsNotByteForByteAsVelmoraWritesItIsRefusedSayingWhatWasWrong) {
    const std::string good = formatPowerOnState(someState());
    const std::vector<std::string> lines = linesOf(good);
    using Damage = std::function<std::string(std::string)>;
    struct Case {
        const char* name;
        Damage damage;
        std::string problem;
    };
    // The expected texts also fix the order of the checks. A file of zeros has no line end, yet
    // its first line is blamed; the oversized file has six lines, yet its size is. Changing 42 to
    // 64 breaks the checksum as well, but the range is reported; 42 to 43 is well formed and in
    // range, so the checksum is what catches it. Moving a check in the parser can therefore fail a
    // case here.
    const std::vector<Case> cases = {
        {"empty", [](std::string) { return std::string(); }, "it is empty"},
        {"zeros, as a file system may leave after a power cut",
         [](std::string text) { return std::string(text.size(), '\0'); },
         "its first line is not \"velmora power-on state 1\""},
        {"another version", [](std::string text) { return replaced(text, "state 1", "state 2"); }, "first line"},
        {"CR LF line ends", [](std::string text) { return replaced(text, "\n", "\r\n"); }, "first line"},
        {"cut short inside a line", [](std::string text) { return text.substr(0, text.size() - 3); }, "cut short"},
        {"cut short after a line", [&](std::string) { return lines[0] + "\n" + lines[1] + "\n"; },
         "it has 2 lines, not 5"},
        {"a line more", [](std::string text) { return text + "\n"; }, "it has 6 lines, not 5"},
        {"far too large", [](std::string text) { return text + std::string(2000, 'x') + "\n"; }, "larger than"},
        {"relays of another label", [](std::string text) { return replaced(text, "relays 17-64", "relays 1-64"); },
         "the second line does not begin \"relays 17-64 \""},
        {"a relay short", [](std::string text) { return replaced(text, "0001", "001"); },
         "relays: 47 channels, not 48"},
        {"a relay that is neither on nor off", [](std::string text) { return replaced(text, "0001", "0002"); },
         "relays: channel 20 is neither 0 nor 1"},
        {"a relay turned on", [](std::string text) { return replaced(text, "0001", "0011"); },
         "its checksum does not match its values"},
        {"a DAC setting short", [](std::string text) { return replaced(text, " 42 0", " 42"); },
         "dac: 31 values, not 32"},
        {"two spaces", [](std::string text) { return replaced(text, " 42", "  42"); }, "dac: 33 values, not 32"},
        {"a DAC setting out of range", [](std::string text) { return replaced(text, " 42 ", " 64 "); },
         "dac: setting 5 is 64, outside 0-63"},
        {"a leading zero", [](std::string text) { return replaced(text, " 42 ", " 042 "); },
         "dac: setting 5 is not a number as Velmora writes it"},
        {"a sign", [](std::string text) { return replaced(text, " 42 ", " +42 "); },
         "dac: setting 5 is not a number as Velmora writes it"},
        {"a negative level", [](std::string text) { return replaced(text, " 42 ", " -1 "); },
         "dac: setting 5 is not a number as Velmora writes it"},
        {"a DAC setting changed", [](std::string text) { return replaced(text, " 42 ", " 43 "); },
         "its checksum does not match its values"},
        {"DACs of another label", [](std::string text) { return replaced(text, "dac 1-32", "DAC 1-32"); },
         "does not begin \"dac 1-32 \""},
        {"an output out of range", [](std::string text) { return replaced(text, " 255 ", " 256 "); },
         "analog-out: output 3 is 256, outside 0-255"},
        {"an output too many", [](std::string text) { return replaced(text, " 255 0", " 255 0 0"); },
         "analog-out: 5 values, not 4"},
        {"the checksum in capitals",
         [&](std::string text) {
             // Only the digits end up in capitals, since "crc32 " is put back in small letters.
             // The case needs a checksum with at least one letter from a to f: without one the
             // text would stay as it was and be accepted. Keep that in mind when changing
             // someState().
             std::string upper = lines[4];
             for (char& c : upper) {
                 // toupper is undefined for negative values, which a plain char may hold, hence
                 // the cast to unsigned char first.
                 c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             }
             return replaced(text, lines[4], "crc32 " + upper.substr(6));
         },
         "the last line is not \"crc32\" and 8 hex digits"},
        {"a space after the checksum", [&](std::string text) { return replaced(text, lines[4], lines[4] + " "); },
         "the last line is not \"crc32\" and 8 hex digits"},
        {"no checksum", [&](std::string text) { return replaced(text, lines[4], "crc32"); },
         "the last line is not \"crc32\" and 8 hex digits"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ParsedPowerOnState parsed = parsePowerOnState(c.damage(good));
        EXPECT_FALSE(parsed.state);
        // A part of the message is enough here, so a case may give just the words that tell its
        // problem from the others.
        EXPECT_NE(parsed.problem.find(c.problem), std::string::npos) << parsed.problem;
    }
}

class PowerOnStateDirectory : public ::testing::Test {
protected:
    // A directory is listed in no particular order, so comparing the result with a list is
    // reliable for a single name; a test that expects more has to sort first.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }
    testing::TempDir dir;
};

TEST_F(PowerOnStateDirectory, TheFileIsReadAsWrittenEachWriteReplacesItWholeAndLeavesNoTemporaryFile) {
    const std::filesystem::path file = powerOnStateFile(dir.path());
    const ReadPowerOnState none = readPowerOnState(file);
    EXPECT_TRUE(none.missing);
    EXPECT_FALSE(none.state);

    ASSERT_EQ(writePowerOnState(dir.path(), PowerOnState{}), "");
    ASSERT_EQ(writePowerOnState(dir.path(), someState()), "");
    // The second write must have replaced the first, and a temporary file left by either would
    // appear as another name.
    EXPECT_EQ(entries(), std::vector<std::string>{"power-on-state"});
    const ReadPowerOnState read = readPowerOnState(file);
    EXPECT_FALSE(read.missing);
    ASSERT_TRUE(read.state) << read.problem;
    EXPECT_EQ(*read.state, someState());
}

TEST_F(PowerOnStateDirectory, AFileThatCannotBeReadOrTakenIsNotMissingAndSaysWhy) {
    const std::filesystem::path file = powerOnStateFile(dir.path());
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the file is read.
    std::ofstream(file) << "relays on\n";
    const ReadPowerOnState damaged = readPowerOnState(file);
    EXPECT_FALSE(damaged.missing);
    EXPECT_FALSE(damaged.state);
    EXPECT_NE(damaged.problem.find("first line"), std::string::npos) << damaged.problem;

    std::filesystem::remove(file);
    // A directory under the file's name does exist, so the answer must be a read error and not
    // "missing", which would pass for a first start.
    std::filesystem::create_directory(file);
    const ReadPowerOnState folder = readPowerOnState(file);
    EXPECT_FALSE(folder.missing);
    EXPECT_EQ(folder.problem, "it cannot be read: Is a directory");
}

TEST_F(PowerOnStateDirectory, ADirectoryThatIsNotThereOrNoDirectoryCannotBeWrittenAndSaysWhy) {
    const std::filesystem::path gone = dir.path() / "gone";
    EXPECT_EQ(checkWritable(gone), "No such file or directory");
    const std::string failure = writePowerOnState(gone, someState());
    EXPECT_NE(failure.find("cannot make a file in " + gone.string() + ": No such file or directory"), std::string::npos)
        << failure;
    // A path that exists but is a plain file gives a different reason from one that does not
    // exist.
    std::ofstream(dir.path() / "plain") << "x";
    EXPECT_EQ(checkWritable(dir.path() / "plain"), "Not a directory");
    EXPECT_EQ(checkWritable(dir.path()), "");
    EXPECT_TRUE(entries() == std::vector<std::string>{"plain"}) << "the check leaves nothing behind";
}

}  // namespace
}  // namespace velmora::app
