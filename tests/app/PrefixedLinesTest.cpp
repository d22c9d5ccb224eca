/*
 * Checks a stream that puts a prefix before each line and passes text on to its target at once,
 * however the text is cut into writes.
 */
#include "app/PrefixedLines.h"

#include <gtest/gtest.h>

#include <sstream>

namespace velmora::app {
namespace {

TEST(PrefixedLines, EveryLineGetsThePrefixHoweverItIsWritten)
{
    std::ostringstream target;
    PrefixedLines lines(target, "velmora: ");
    std::ostream& out = lines.stream();
    out << "listening on TCP port " << 23 << '\n';
    out << "two\nlines in one write\n";
    // Single characters and endl take other ways through a stream than whole strings, so the
    // prefix must not depend on how the text arrives.
    out << 'c' << 'h' << "ar by char" << std::endl;
    out << "a line ";
    out << "in pieces\n";
    EXPECT_EQ(target.str(),
              "velmora: listening on TCP port 23\n"
              "velmora: two\n"
              "velmora: lines in one write\n"
              "velmora: char by char\n"
              "velmora: a line in pieces\n");
}

TEST(PrefixedLines, ALineNotYetEndedIsPassedOnAtOnce)
{
    std::ostringstream target;
    PrefixedLines lines(target, "velmora: ");
    lines.stream() << "half";
    EXPECT_EQ(target.str(), "velmora: half") << "unbuffered, as stderr";
    // The line was begun earlier, so ending it adds the newline alone.
    lines.stream() << "\n";
    EXPECT_EQ(target.str(), "velmora: half\n") << "no prefix until the next line begins";
}

}  // namespace
}  // namespace velmora::app
