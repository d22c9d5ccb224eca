#include "app/LogWriter.h"

#include "tests/support/SpinUntil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace velmora::app {
namespace {

using testing::spinUntil;

// Both ends of a pipe (or a socket pair) that the test reads only when it says so.
struct Pair {
    int reader = -1;
    int writer = -1;
    ~Pair() {
        for (int end : {reader, writer}) {
            if (end >= 0) {
                ::close(end);
            }
        }
    }
    // What the reading end holds now.
    std::string drain() const {
        std::string text;
        char chunk[4096];
        pollfd ready{reader, POLLIN, 0};
        while (::poll(&ready, 1, 0) == 1 && (ready.revents & POLLIN) != 0) {
            const ssize_t got = ::read(reader, chunk, sizeof chunk);
            if (got <= 0) {
                break;
            }
            text.append(chunk, static_cast<std::size_t>(got));
        }
        return text;
    }
};

Pair pipePair() {
    int ends[2];
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    return {ends[0], ends[1]};
}

Pair socketPair() {
    int ends[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    return {ends[0], ends[1]};
}

std::string line(int number) {
    return "closed the connection from 127.0.0.1: line " + std::to_string(number) + " of the flood";
}

class LogWriterOverAStream : public ::testing::TestWithParam<bool> {
protected:
    Pair ends_ = GetParam() ? socketPair() : pipePair();
};

TEST_P(LogWriterOverAStream, NobodyReadingItNeverWaitsLeavesLinesOutWholeAndSaysHowManyOnceReadAgain) {
    LogWriter writer(ends_.writer, "velmora: ");
    int written = 0;
    // Far more than the descriptor and the writer hold together.
    for (; written < 20000; ++written) {
        writer.write(line(written));
    }
    EXPECT_LE(writer.pendingBytes(), LogWriter::kMostPending);

    std::string read;
    ASSERT_TRUE(spinUntil([&] {
        read += ends_.drain();
        return read.find(" of this log left out") != std::string::npos;
    })) << read.size()
        << " bytes read";
    // Every line there is whole, in order, the lost ones counted exactly.
    std::size_t at = 0;
    int next = 0;
    std::size_t lost = 0;
    while (at < read.size()) {
        const std::size_t end = read.find('\n', at);
        ASSERT_NE(end, std::string::npos) << "a line cut short: " << read.substr(at);
        const std::string one = read.substr(at, end - at);
        at = end + 1;
        if (one.find(" of this log left out") != std::string::npos) {
            lost = std::stoul(one.substr(std::string("velmora: ").size()));
            EXPECT_EQ(one.rfind("velmora: ", 0), 0u) << one;
            EXPECT_EQ(at, read.size()) << "the count comes last";
            break;
        }
        ASSERT_EQ(one, "velmora: " + line(next)) << "line " << next;
        ++next;
    }
    EXPECT_GT(lost, 0u);
    EXPECT_EQ(static_cast<std::size_t>(next) + lost, static_cast<std::size_t>(written));

    // Read again, it writes again at once.
    writer.write("listening on TCP port 23 again");
    ASSERT_TRUE(spinUntil([&] {
        read += ends_.drain();
        return read.find("again\n") != std::string::npos;
    }));
    EXPECT_TRUE(read.ends_with("\nvelmora: listening on TCP port 23 again\n")) << read.substr(read.size() - 200);
}

TEST_P(LogWriterOverAStream, LeavesTheSharedOpenFileBlockingAsTheShellGaveIt) {
    const int flagsBefore = ::fcntl(ends_.writer, F_GETFL);
    {
        LogWriter writer(ends_.writer, "velmora: ");
        for (int i = 0; i < 5000; ++i) {
            writer.write(line(i));
        }
    }
    EXPECT_EQ(::fcntl(ends_.writer, F_GETFL), flagsBefore);
    EXPECT_EQ(::fcntl(ends_.writer, F_GETFL) & O_NONBLOCK, 0);
}

TEST_P(LogWriterOverAStream, AReaderThatWentAwayRaisesNoSignalAndTheLinesAreLost) {
    ::close(ends_.reader);
    ends_.reader = -1;
    LogWriter writer(ends_.writer, "velmora: ");
    for (int i = 0; i < 100; ++i) {
        writer.write(line(i));
    }
    writer.finish();
    SUCCEED() << "no SIGPIPE ended the test";
}

INSTANTIATE_TEST_SUITE_P(PipeAndSocket, LogWriterOverAStream, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Socket" : "Pipe"; });

TEST(LogWriter, AtTheEndItWaitsABoundedTimeForANobodyReadsPipeAndGivesUp) {
    Pair ends = pipePair();
    {
        LogWriter writer(ends.writer, "velmora: ");
        for (int i = 0; i < 5000; ++i) {
            writer.write(line(i));
        }
        writer.finish(std::chrono::milliseconds(50));
        EXPECT_EQ(writer.pendingBytes(), 0u) << "given up";
    }
    SUCCEED() << "returned";
}

TEST(LogWriter, AtTheEndWhatWaitsGoesOutWhileTheReaderTakesIt) {
    Pair ends = pipePair();
    LogWriter writer(ends.writer, "velmora: ");
    for (int i = 0; i < 1000; ++i) {
        writer.write(line(i));
    }
    ASSERT_GT(writer.pendingBytes(), 0u) << "more than the pipe holds";
    // The reader comes back meanwhile, as a terminal after Ctrl-Q.
    std::string read;
    std::thread reader([&] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (read.find(line(999) + "\n") == std::string::npos && std::chrono::steady_clock::now() < end) {
            pollfd ready{ends.reader, POLLIN, 0};
            if (::poll(&ready, 1, 100) == 1) {
                read += ends.drain();
            }
        }
    });
    writer.finish(std::chrono::seconds(10));
    reader.join();
    EXPECT_NE(read.find("velmora: " + line(999) + "\n"), std::string::npos) << "the last line reached the reader";
    EXPECT_EQ(read.find("left out"), std::string::npos);
}

TEST(LogWriter, ARegularFileGetsTheLinesAfterWhatItHeldAlready) {
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("velmora-log-" + std::to_string(::getpid()));
    std::ofstream(file) << "an earlier run\n";
    const int descriptor = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(descriptor, 0);
    {
        LogWriter writer(descriptor, "velmora: ");
        writer.write("listening on TCP port 23");
        writer.write("no display; running headless");
    }
    ::close(descriptor);
    std::ifstream in(file);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::filesystem::remove(file);
    EXPECT_EQ(text, "an earlier run\nvelmora: listening on TCP port 23\nvelmora: no display; running headless\n");
}

}  // namespace
}  // namespace velmora::app
