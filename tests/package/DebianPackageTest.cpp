// The Debian package as a user gets it: built from this build tree with
// CPack, checked by lintian, installed with apt-get into a fresh minimal
// Debian bookworm, and its program run there.

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>

#include "tests/e2e/Harness.h"
#include "tests/e2e/ScreenBytes.h"

namespace velmora::e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const fs::path kWork = VELMORA_PACKAGE_TEST_DIR;

std::string quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

// The package built into `directory`; the path of the .deb, or why not.
fs::path buildPackage(const fs::path& directory, std::string& output) {
    fs::remove_all(directory);
    fs::create_directories(directory);
    if (runCommand(std::string("'" VELMORA_CPACK "' --config '" VELMORA_CPACK_CONFIG "' -B ") +
                       quoted(directory) + " 2>&1",
                   &output) != 0)
        return {};
    for (const auto& entry : fs::directory_iterator(directory))
        if (entry.path().extension() == ".deb") return entry.path();
    return {};
}

// A folder removed with the object; nothing is ever mounted inside it.
class RootDir {
public:
    explicit RootDir(fs::path path) : path_(std::move(path)) {}
    ~RootDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    RootDir(const RootDir&) = delete;
    RootDir& operator=(const RootDir&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

std::string packagePrefixProblem() {
    if (std::string(VELMORA_INSTALL_PREFIX) != "/usr")
        return "the package wants a build configured with -DCMAKE_INSTALL_PREFIX=/usr (as scripts/build "
               "does), not " VELMORA_INSTALL_PREFIX;
    return {};
}

TEST(DebianPackage, LintianFindsNoError) {
    if (const std::string problem = packagePrefixProblem(); !problem.empty()) GTEST_SKIP() << problem;
    if (!commandExists("lintian")) GTEST_SKIP() << "lintian is not installed (scripts/setup installs it)";
    std::string output;
    const fs::path deb = buildPackage(kWork / "lintian", output);
    ASSERT_FALSE(deb.empty()) << output;

    ASSERT_EQ(runCommand("lintian --fail-on error " + quoted(deb) + " 2>&1", &output), 0) << output;
    std::cout << "lintian:\n" << output;
}

TEST(DebianPackage, InstallsIntoAFreshBookwormWhereItsProgramServesTheBaseScreenWithAndWithoutWindowAndItsUnitVerifies) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, for debootstrap and chroot";
    if (const std::string problem = packagePrefixProblem(); !problem.empty()) GTEST_SKIP() << problem;
    if (!commandExists("debootstrap")) GTEST_SKIP() << "debootstrap is not installed (scripts/setup installs it)";
    std::string output;
    const fs::path deb = buildPackage(kWork / "deb", output);
    ASSERT_FALSE(deb.empty()) << output;

    const std::string install = "sh '" VELMORA_INSTALL_IN_FRESH_ROOT "' ";
    const fs::path cache = kWork / "cache";
    RootDir root(kWork / "root");
    ASSERT_EQ(runCommand(install + quoted(cache) + " " + quoted(root.path()) + " " + quoted(deb) + " 2>&1",
                         &output),
              0)
        << output;

    const std::string chroot = "chroot " + quoted(root.path()) + " ";
    ASSERT_EQ(runCommand(chroot + "velmora --version 2>&1", &output), 0) << output;
    EXPECT_EQ(output, "velmora " VELMORA_VERSION "\n");

    // Headless, and with a display, where the program must find its window
    // module in its private library directory. Each run gets /proc (the
    // program finds itself there) in a mount namespace of its own, so that
    // the mount ends with the run.
    for (const bool window : {false, true}) {
        SCOPED_TRACE(window ? "with a display" : "headless");
        const std::uint16_t port = freeTcpPort();
        const std::string velmora = "exec chroot \"$0\" /usr/bin/velmora --port " + std::to_string(port) +
                                    (window ? "" : " --headless");
        ServerProcess server({"--mount", "--propagation", "private", "sh", "-c",
                              "mount -t proc proc \"$0/proc\" && " + velmora, root.path().string()},
                             window ? std::vector<std::string>{"QT_QPA_PLATFORM=offscreen"} : std::vector<std::string>{}, "/usr/bin/unshare");
        ASSERT_TRUE(server.waitListening(port, 10s)) << "stderr:\n" << server.stderrText();
        TcpClient client = TcpClient::connectTo("127.0.0.1", port, 2s);
        const std::string expected = firstScreen("127.0.0.1");
        EXPECT_EQ(client.readCount(expected.size(), 5s), expected);
        client.close();
        EXPECT_EQ(server.terminate(5s), 0) << server.stderrText();
        if (window) {
            EXPECT_EQ(server.stderrText().find("running headless"), std::string::npos) << server.stderrText();
        }
    }

    // The unit as installed, with systemd's own checks and the manual page it names.
    ASSERT_EQ(runCommand(install + "--add " + quoted(cache) + " " + quoted(root.path()) + " systemd man-db 2>&1",
                         &output),
              0)
        << output;
    const std::string unit = "/lib/systemd/system/velmora.service";
    EXPECT_EQ(runCommand(chroot + "systemd-analyze verify " + unit + " 2>&1", &output), 0) << output;
    EXPECT_EQ(output, "") << "systemd-analyze verify warns";
    ASSERT_EQ(runCommand(chroot + "systemd-analyze security --offline=yes " + unit + " 2>&1", &output), 0)
        << output;
    std::smatch exposure;
    ASSERT_TRUE(std::regex_search(output, exposure, std::regex(R"(Overall exposure level for \S+: ([0-9.]+))")))
        << output;
    std::cout << "systemd-analyze security exposure: " << exposure[1] << '\n';
    EXPECT_LT(std::stod(exposure[1]), 2.0) << output;
}

}  // namespace
}  // namespace velmora::e2e
