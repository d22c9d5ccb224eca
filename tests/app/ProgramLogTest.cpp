/*
 * Checks the program's log, which writes prefixed lines to a file descriptor. Unlike a plain
 * prefixing stream it holds a line back until it is complete, takes in Qt's warnings as lines of
 * their own, and cuts down floods of similar messages. Each test gives it a temporary file in
 * place of stderr and reads that file back.
 */
#include "app/ProgramLog.h"

#include "tests/support/SpinUntil.h"

#include <QtGlobal>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace velmora::app {
namespace {

// The log's stderr: a file, read back whole.
class LogFile {
public:
    // The process number and a counter make the name differ between test processes and between
    // logs in one process. The path has to be declared before the descriptor, because members are
    // initialized in the order of their declaration and open() uses it.
    LogFile()
        : path_(std::filesystem::temp_directory_path() /
                ("velmora-program-log-" + std::to_string(::getpid()) + "-" + std::to_string(++made_))),
          descriptor_(::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600)) {}
    ~LogFile() {
        ::close(descriptor_);
        std::filesystem::remove(path_);
    }
    int descriptor() const { return descriptor_; }
    // Opens the file anew for each call, so reading does not move the position of the descriptor
    // being written.
    std::string str() const {
        std::ifstream in(path_);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

private:
    static inline int made_ = 0;
    std::filesystem::path path_;
    int descriptor_;
};

TEST(ProgramLog, EveryLineGetsThePrefixHoweverItIsWritten) {
    LogFile target;
    ProgramLog lines(target.descriptor(), "velmora: ");
    std::ostream& out = lines.stream();
    out << "listening on TCP port " << 23 << '\n';
    out << "two\nlines in one write\n";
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

TEST(ProgramLog, ALineNotYetEndedWaitsForItsEndAndAtTheEndGoesOutWhole) {
    LogFile target;
    ProgramLog lines(target.descriptor(), "velmora: ");
    lines.stream() << "half" << std::flush;
    // Even an explicit flush does not push out half a line.
    EXPECT_EQ(target.str(), "") << "whole lines only";
    lines.stream() << "\n";
    EXPECT_EQ(target.str(), "velmora: half\n");
    lines.stream() << "never ended";
    // finish() adds the missing line end, so the last words are not lost.
    lines.finish();
    EXPECT_EQ(target.str(), "velmora: half\nvelmora: never ended\n");
}

TEST(ProgramLog, AQtWarningWhileALineIsWrittenInPiecesComesWholeBeforeIt) {
    LogFile target;
    ProgramLog lines(target.descriptor(), "velmora: ");
    lines.stream() << "web console: open http://localhost:8023/ on this computer" << std::flush;
    // The line break inside the warning becomes a space, which keeps one message on one prefixed
    // line. The unfinished console line stays held back meanwhile and comes out whole afterwards.
    qWarning("QSocketNotifier: Invalid socket 12 and type 'Read', disabling...\nsecond line");
    lines.stream() << "; from another computer http://192.168.1.20:8023/\n";
    EXPECT_EQ(target.str(),
              "velmora: QSocketNotifier: Invalid socket 12 and type 'Read', disabling... second line\n"
              "velmora: web console: open http://localhost:8023/ on this computer; from another computer "
              "http://192.168.1.20:8023/\n");
}

TEST(ProgramLog, AQtWarningFromAnotherThreadComesThroughTheEventLoop) {
    LogFile target;
    ProgramLog lines(target.descriptor(), "velmora: ");
    // The thread has ended before the wait begins, so the warning must outlive the thread that
    // gave it.
    std::thread([] { qWarning("QHostInfo: a warning from a lookup thread"); }).join();
    EXPECT_TRUE(testing::spinUntil([&] { return !target.str().empty(); }));
    EXPECT_EQ(target.str(), "velmora: QHostInfo: a warning from a lookup thread\n");
}

TEST(ProgramLog, TenThousandBadMqttCommandsAreTenLinesAndOneThatCountsTheRest) {
    LogFile target;
    {
        // The inner block destroys the log before the file is read, so that what it writes at its
        // end is included.
        ProgramLog lines(target.descriptor(), "velmora: ");
        for (int i = 0; i < 10000; ++i) {
            lines.stream() << "mqtt: ignored the command on velmora/board/relay/" << 100 + i
                           << "/set: no such channel: channels 17-64 take commands\n";
        }
        lines.stream() << "listening on TCP port 23 again\n";
    }
    const std::string text = target.str();
    std::size_t lines = 0;
    for (const char c : text) {
        lines += c == '\n' ? 1 : 0;
    }
    // Ten commands get through, relays 100 to 109, then the unrelated "listening" line, which the
    // flood does not hold back, and last the line that counts the other 10000 - 10 = 9990: twelve
    // in all.
    EXPECT_EQ(lines, RateLimit::kLinesPerWindow + 2) << text;
    EXPECT_NE(text.find("velmora: mqtt: ignored the command on velmora/board/relay/109/set: no such channel"),
              std::string::npos);
    EXPECT_EQ(text.find("relay/110/set"), std::string::npos);
    EXPECT_NE(text.find("velmora: listening on TCP port 23 again\n"
                        "velmora: mqtt: ignored the command ... and 9990 more like it\n"),
              std::string::npos)
        << text;
}

}  // namespace
}  // namespace velmora::app
