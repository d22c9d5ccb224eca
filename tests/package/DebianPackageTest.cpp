// The Debian packages as a user gets them: built from this build tree with
// CPack (velmora, which runs headless, and velmora-window, its window),
// checked by lintian, installed with apt-get into a fresh minimal Debian
// bookworm, and the program run there; and what apt-get brings there for
// them and for scripts/setup, counted.

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/Harness.h"
#include "tests/e2e/ScreenBytes.h"

namespace velmora::e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const fs::path kWork = VELMORA_PACKAGE_TEST_DIR;

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// The packages built into `directory`; the path of velmora's .deb (the
// window's is beside it, see windowPackage), or why not.
fs::path buildPackage(const fs::path& directory, std::string& output) {
    fs::remove_all(directory);
    fs::create_directories(directory);
    if (runCommand(
            std::string("'" VELMORA_CPACK "' --config '" VELMORA_CPACK_CONFIG "' -B ") + quoted(directory) + " 2>&1",
            &output) != 0)
        return {};
    for (const auto& entry : fs::directory_iterator(directory)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("velmora_", 0) == 0 && entry.path().extension() == ".deb") return entry.path();
    }
    return {};
}

// velmora-window's .deb beside velmora's, of the same version and architecture.
fs::path windowPackage(const fs::path& deb) {
    return deb.parent_path() / ("velmora-window" + deb.filename().string().substr(std::string("velmora").size()));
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

std::string fileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The KEY=VALUE lines of a file, as systemctl show writes them.
std::map<std::string, std::string> properties(const fs::path& path) {
    std::map<std::string, std::string> values;
    std::istringstream lines(fileText(path));
    std::string line;
    while (std::getline(lines, line)) {
        if (const auto equals = line.find('='); equals != std::string::npos)
            values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return values;
}

// The last line that says something, for a one-line reason.
std::string lastLine(const std::string& text) {
    std::istringstream lines(text);
    std::string last;
    for (std::string line; std::getline(lines, line);)
        if (line.find_first_not_of(" \t\r") != std::string::npos) last = line;
    return last.empty() ? "it said nothing" : last;
}

std::string packagePrefixProblem() {
    if (std::string(VELMORA_INSTALL_PREFIX) != "/usr")
        return "the package wants a build configured with -DCMAKE_INSTALL_PREFIX=/usr (as scripts/build "
               "does), not " VELMORA_INSTALL_PREFIX;
    return {};
}

// What apt-get install would install, as it says so: the new packages and
// the disk space they take.
struct AptPlan {
    std::set<std::string> packages;
    double megabytes = 0;
};

// The plan in apt-get's words, or why they cannot be read in `failure`.
AptPlan aptPlan(const std::string& output, std::string& failure) {
    AptPlan plan;
    const std::string heading = "The following NEW packages will be installed:\n";
    if (const auto start = output.find(heading); start != std::string::npos) {
        std::istringstream lines(output.substr(start + heading.size()));
        std::string line;
        while (std::getline(lines, line) && line.rfind("  ", 0) == 0) {
            std::istringstream names(line);
            for (std::string name; names >> name;) plan.packages.insert(name);
        }
    }
    std::smatch count;
    std::smatch space;
    if (!std::regex_search(output, count, std::regex(R"((\d+) newly installed)")) ||
        std::stoul(count[1]) != plan.packages.size()) {
        failure = "apt-get's list of new packages and its count differ";
        return {};
    }
    if (!std::regex_search(output, space, std::regex(R"(After this operation, ([0-9.]+) (kB|MB|GB) of additional)"))) {
        failure = "apt-get says no disk space";
        return {};
    }
    // apt-get counts in powers of 1000.
    const double scale = space[2] == "kB" ? 1e-3 : space[2] == "MB" ? 1 : 1e3;
    plan.megabytes = std::stod(space[1]) * scale;
    return plan;
}

// Lines of `text`, as scripts/setup --list prints its packages.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) result.push_back(line);
    return result;
}

std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) text += " " + word;
    return text;
}

TEST(DebianPackage, LintianFindsNoError) {
    if (const std::string problem = packagePrefixProblem(); !problem.empty()) GTEST_SKIP() << problem;
    if (!commandExists("lintian")) GTEST_SKIP() << "lintian is not installed (scripts/setup installs it)";
    std::string output;
    const fs::path deb = buildPackage(kWork / "lintian", output);
    ASSERT_FALSE(deb.empty()) << output;
    ASSERT_TRUE(fs::exists(windowPackage(deb))) << output;

    ASSERT_EQ(
        runCommand("lintian --fail-on error " + quoted(deb) + " " + quoted(windowPackage(deb)) + " 2>&1", &output), 0)
        << output;
    std::cout << "lintian:\n" << output;
}

TEST(DebianPackage,
     InstallsIntoAFreshBookwormWhereItsProgramServesTheBaseScreenWithAndWithoutWindowAndItsUnitVerifies) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, for debootstrap and chroot";
    if (const std::string problem = packagePrefixProblem(); !problem.empty()) GTEST_SKIP() << problem;
    if (!commandExists("debootstrap")) GTEST_SKIP() << "debootstrap is not installed (scripts/setup installs it)";
    std::string output;
    // Each run of the program mounts /proc in a private mount namespace.
    if (runCommand("unshare --mount --propagation private true 2>&1", &output) != 0)
        GTEST_SKIP() << "unshare cannot make a private mount namespace here (is / a mount point?): "
                     << lastLine(output);
    const fs::path deb = buildPackage(kWork / "deb", output);
    ASSERT_FALSE(deb.empty()) << output;

    const std::string install = "sh '" VELMORA_INSTALL_IN_FRESH_ROOT "' ";
    const fs::path cache = kWork / "cache";
    RootDir root(kWork / "root");
    ASSERT_EQ(runCommand(install + quoted(cache) + " " + quoted(root.path()) + " " + quoted(deb) + " 2>&1", &output), 0)
        << output;

    const std::string chroot = "chroot " + quoted(root.path()) + " ";
    ASSERT_EQ(runCommand(chroot + "velmora --version 2>&1", &output), 0) << output;
    EXPECT_EQ(output, "velmora " VELMORA_VERSION "\n");

    // Headless, and with a display, where the program must find its window
    // module in its private library directory: first with velmora alone,
    // where it runs headless all the same and names the package that has the
    // window, then with velmora-window. Each run gets /proc (the program
    // finds itself there) in a mount namespace of its own, so that the mount
    // ends with the run.
    const fs::path window = windowPackage(deb);
    ASSERT_TRUE(fs::exists(window)) << output;
    fs::copy_file(window, root.path() / "tmp" / window.filename());
    struct Run {
        const char* name;
        bool display;
        bool windowInstalled;
    };
    for (const Run run : {Run{"headless", false, false}, Run{"with a display, velmora alone", true, false},
                          Run{"with a display and velmora-window", true, true}}) {
        SCOPED_TRACE(run.name);
        if (run.windowInstalled) {
            ASSERT_EQ(runCommand(install + "--add " + quoted(cache) + " " + quoted(root.path()) + " ./" +
                                     window.filename().string() + " 2>&1",
                                 &output),
                      0)
                << output;
        }
        const std::uint16_t port = freeTcpPort();
        const std::string velmora =
            "exec chroot \"$0\" /usr/bin/velmora --port " + std::to_string(port) + (run.display ? "" : " --headless");
        ServerProcess server(
            {"--mount", "--propagation", "private", "sh", "-c", "mount -t proc proc \"$0/proc\" && " + velmora,
             root.path().string()},
            run.display ? std::vector<std::string>{"QT_QPA_PLATFORM=offscreen"} : std::vector<std::string>{},
            "/usr/bin/unshare");
        ASSERT_TRUE(server.waitListening(port, 10s)) << "stderr:\n" << server.stderrText();
        TcpClient client = TcpClient::connectTo("127.0.0.1", port, 2s);
        const std::string expected = firstScreen("127.0.0.1");
        EXPECT_EQ(client.readCount(expected.size(), 5s), expected);
        client.close();
        EXPECT_EQ(server.terminate(5s), 0) << server.stderrText();
        if (run.display && run.windowInstalled) {
            EXPECT_EQ(server.stderrText().find("running headless"), std::string::npos) << server.stderrText();
        }
        if (run.display && !run.windowInstalled) {
            EXPECT_NE(server.stderrText().find("velmora: the window is in the package velmora-window, which is not "
                                               "installed: for the window, sudo apt-get install velmora-window; "
                                               "running headless\n"),
                      std::string::npos)
                << server.stderrText();
        }
    }

    // The unit as installed, with systemd's own checks and the manual page it names.
    ASSERT_EQ(
        runCommand(install + "--add " + quoted(cache) + " " + quoted(root.path()) + " systemd man-db 2>&1", &output), 0)
        << output;
    // The template is verified through an instance, the restart after a
    // failure through the one the service names.
    const std::string units =
        "/lib/systemd/system/velmora.service /lib/systemd/system/velmora@parport1.service "
        "/lib/systemd/system/velmora@i2c-1.service "
        "/lib/systemd/system/velmora-restart@velmora.service";
    EXPECT_EQ(runCommand(chroot + "systemd-analyze verify " + units + " 2>&1", &output), 0) << output;
    EXPECT_EQ(output, "") << "systemd-analyze verify warns";
    for (const std::string unit : {"velmora.service", "velmora@parport1.service", "velmora@i2c-1.service"}) {
        SCOPED_TRACE(unit);
        ASSERT_EQ(runCommand(chroot + "systemd-analyze security --offline=yes /lib/systemd/system/" + unit + " 2>&1",
                             &output),
                  0)
            << output;
        std::smatch exposure;
        ASSERT_TRUE(std::regex_search(output, exposure, std::regex(R"(Overall exposure level for \S+: ([0-9.]+))")))
            << output;
        std::cout << "systemd-analyze security exposure of " << unit << ": " << exposure[1] << '\n';
        EXPECT_LT(std::stod(exposure[1]), 2.0) << output;
    }
}

// What a headless box gets is the point of the split: none of the GUI stack
// that Qt's widgets pull in (X, mesa, LLVM, fonts), with Recommends or
// without. The figures, and those of scripts/setup, are printed.
TEST(DebianPackage, OnAFreshBookwormTheHeadlessPackageBringsNoGuiLibraryTheWindowPackageDoesAndSetupNoNodeJs) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, for debootstrap and chroot";
    if (const std::string problem = packagePrefixProblem(); !problem.empty()) GTEST_SKIP() << problem;
    if (!commandExists("debootstrap")) GTEST_SKIP() << "debootstrap is not installed (scripts/setup installs it)";
    std::string output;
    const fs::path deb = buildPackage(kWork / "count-deb", output);
    ASSERT_FALSE(deb.empty()) << output;
    const fs::path window = windowPackage(deb);
    ASSERT_TRUE(fs::exists(window)) << output;

    const std::string install = "sh '" VELMORA_INSTALL_IN_FRESH_ROOT "' ";
    RootDir root(kWork / "count-root");
    ASSERT_EQ(runCommand(install + quoted(kWork / "cache") + " " + quoted(root.path()) + " 2>&1", &output), 0)
        << output;
    for (const fs::path& file : {deb, window}) fs::copy_file(file, root.path() / "tmp" / file.filename());

    std::string setupRun;
    std::string setupTest;
    ASSERT_EQ(runCommand("'" VELMORA_SETUP "' --list", &setupRun), 0) << setupRun;
    ASSERT_EQ(runCommand("'" VELMORA_SETUP "' --test --list", &setupTest), 0) << setupTest;

    const std::string noRecommends = "--no-install-recommends";
    const std::string headless = " ./" + deb.filename().string();
    const std::string withWindow = headless + " ./" + window.filename().string();
    struct Case {
        std::string name;
        std::string arguments;
    };
    const std::vector<Case> cases = {
        {"velmora, with Recommends", headless},
        {"velmora, without Recommends", noRecommends + headless},
        {"velmora and velmora-window, with Recommends", withWindow},
        {"velmora and velmora-window, without Recommends", noRecommends + withWindow},
        {"scripts/setup (what scripts/run installs), without Recommends as it installs",
         noRecommends + joined(lines(setupRun))},
        {"scripts/setup --test, without Recommends as it installs", noRecommends + joined(lines(setupTest))},
    };
    std::map<std::string, AptPlan> plans;
    for (const Case& what : cases) {
        SCOPED_TRACE(what.name);
        ASSERT_EQ(runCommand(install + "--count " + quoted(root.path()) + " " + what.arguments + " 2>&1", &output), 0)
            << output;
        std::string failure;
        const AptPlan plan = aptPlan(output, failure);
        ASSERT_EQ(failure, "") << output;
        std::cout << "on a fresh minimal bookworm, " << what.name << ": " << plan.packages.size() << " packages, "
                  << std::fixed << std::setprecision(1) << plan.megabytes << " MB\n";
        plans[what.arguments] = plan;
    }

    // Qt's widgets and GUI, X, OpenGL and mesa with its LLVM, GTK's theme.
    const std::vector<std::string> gui = {"libqt6widgets6", "libqt6gui6", "libx11-6",
                                          "libgl1",         "libllvm15",  "libgtk-3-0"};
    for (const std::string& arguments : {headless, noRecommends + headless}) {
        SCOPED_TRACE(arguments);
        const AptPlan& plan = plans[arguments];
        EXPECT_TRUE(plan.packages.count("velmora"));
        EXPECT_FALSE(plan.packages.count("velmora-window"));
        for (const std::string& package : gui) EXPECT_FALSE(plan.packages.count(package)) << package;
    }
    for (const std::string& arguments : {withWindow, noRecommends + withWindow}) {
        SCOPED_TRACE(arguments);
        const AptPlan& plan = plans[arguments];
        EXPECT_TRUE(plan.packages.count("velmora-window"));
        // Qt's xcb platform plugin, without which no window opens on X.
        for (const char* package : {"libqt6widgets6", "qt6-qpa-plugins"})
            EXPECT_TRUE(plan.packages.count(package)) << package;
    }
    const AptPlan& setup = plans[noRecommends + joined(lines(setupRun))];
    for (const char* package : {"npm", "nodejs"}) EXPECT_FALSE(setup.packages.count(package)) << package;
    for (const char* package : {"curl", "qt6-base-dev", "cmake"}) EXPECT_TRUE(setup.packages.count(package)) << package;
    RecordProperty("headless_packages", std::to_string(plans[headless].packages.size()));
    RecordProperty("window_packages", std::to_string(plans[withWindow].packages.size()));
    RecordProperty("setup_packages", std::to_string(setup.packages.size()));
}

// The check runs as a unit of the booted system and powers it off when done,
// whatever its outcome.
constexpr const char* kCheckUnit = R"([Unit]
Description=Velmora package check
After=multi-user.target
SuccessAction=poweroff-force
FailureAction=poweroff-force

[Service]
Type=oneshot
ExecStart=/velmora-check/run.sh
TimeoutStartSec=150

[Install]
WantedBy=multi-user.target
)";

TEST(
    ServiceUnderSystemd,
    OnTheSimulatedBoardEachUnitServesAsAUserOfItsOwnEndsACrashLoopSayingSoAndFollowsUpgradeRemoveAndPurgeWithItsInstances) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, for debootstrap and systemd-nspawn";
    if (const std::string problem = packagePrefixProblem(); !problem.empty()) GTEST_SKIP() << problem;
    if (!commandExists("debootstrap"))
        GTEST_SKIP() << "debootstrap is not installed (scripts/setup --test installs it)";
    if (!commandExists("systemd-nspawn"))
        GTEST_SKIP() << "systemd-nspawn is not installed (systemd-container; scripts/setup --test installs it)";
    std::string output;
    const fs::path deb = buildPackage(kWork / "nspawn-deb", output);
    ASSERT_FALSE(deb.empty()) << output;

    const std::string install = "sh '" VELMORA_INSTALL_IN_FRESH_ROOT "' ";
    const fs::path cache = kWork / "cache";
    RootDir root(kWork / "nspawn-root");
    ASSERT_EQ(runCommand(install + quoted(cache) + " " + quoted(root.path()) + " " + quoted(deb) + " 2>&1", &output), 0)
        << output;
    ASSERT_EQ(runCommand(install + "--add " + quoted(cache) + " " + quoted(root.path()) + " systemd 2>&1", &output), 0)
        << output;
    const fs::path check = root.path() / "velmora-check";
    fs::create_directories(check);
    fs::copy_file(VELMORA_SERVICE_CHECK, check / "run.sh");
    fs::permissions(check / "run.sh", fs::perms::owner_all);
    fs::copy_file(deb, check / "velmora.deb");
    std::ofstream(root.path() / "etc/systemd/system/package-check.service") << kCheckUnit;
    fs::create_symlink("/etc/systemd/system/package-check.service",
                       root.path() / "etc/systemd/system/multi-user.target.wants/package-check.service");

    // On a host whose init is not systemd, nspawn needs the unified cgroup
    // hierarchy and no registration; the service's device rules are BPF
    // programs, which the container may load only with these capabilities.
    const auto booted = std::chrono::steady_clock::now();
    const int status =
        runCommand("SYSTEMD_NSPAWN_UNIFIED_HIERARCHY=1 timeout 180 systemd-nspawn --quiet --boot --directory=" +
                       quoted(root.path()) +
                       " --register=no --keep-unit --private-network --capability=CAP_BPF,CAP_PERFMON "
                       "--system-call-filter=bpf </dev/null 2>&1",
                   &output);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - booted).count();
    const fs::path out = check / "out";
    if (!fs::exists(out / "booted")) {
        // The whole of what it said in the log; its last line as the reason.
        std::cout << "systemd-nspawn:\n" << output.substr(output.size() > 2000 ? output.size() - 2000 : 0) << '\n';
        GTEST_SKIP() << "systemd-nspawn cannot boot a container here (status " << status << "): " << lastLine(output);
    }
    std::cout << "booted, checked and powered off in " << seconds << " s\n";
    RecordProperty("nspawn_seconds", std::to_string(seconds));
    ASSERT_TRUE(fs::exists(out / "done")) << "the check did not finish (status " << status << "):\n"
                                          << fileText(out / "trace").substr(0, 8000);

    EXPECT_EQ(fileText(out / "installed"), "disabled\ninactive\n");

    auto started = properties(out / "started");
    EXPECT_EQ(started["ActiveState"], "active") << fileText(out / "enable");
    EXPECT_EQ(started["SubState"], "running");
    EXPECT_EQ(started["StatusText"], "listening on port 23");
    EXPECT_EQ(fileText(out / "screen"), firstScreen("127.0.0.1"));
    EXPECT_EQ(properties(out / "connected")["StatusText"], "connected to 127.0.0.1");

    // Seven restarts by hand within seconds; the start limit lets them all through.
    EXPECT_EQ(properties(out / "restarted-by-hand")["ActiveState"], "active");

    auto crashLoop = properties(out / "crash-loop");
    EXPECT_EQ(crashLoop["CameBack"], "5") << "restarted after each of five crashes, not after the sixth";
    EXPECT_EQ(crashLoop["ActiveState"], "failed");
    EXPECT_EQ(crashLoop["Result"], "signal");
    EXPECT_EQ(properties(out / "crash-loop-restarter")["Result"], "start-limit-hit");
    EXPECT_EQ(fileText(out / "crash-loop-journal"),
              "velmora: failed again after 5 restarts within 2min and is restarted no more: see to the lines above, "
              "then systemctl start velmora\n")
        << "the service's own journal says the restarts gave up, once";
    EXPECT_EQ(properties(out / "started-after-crash-loop")["ActiveState"], "active") << "a start by hand still works";
    EXPECT_EQ(fileText(out / "failed-after-crash-loop"), "") << "a start by hand leaves no failed unit";

    EXPECT_EQ(fileText(out / "other-device"),
              "velmora: cannot open /dev/parport0: Operation not permitted; the user is in group lp already: the "
              "service's device rules refuse it (DeviceAllow= in its unit; velmora@.service allows only its own "
              "device, velmora@parportN /dev/parportN)\n");
    auto instance = properties(out / "instance");
    EXPECT_EQ(instance["ActiveState"], "active");
    EXPECT_EQ(instance["StatusText"], "listening on port 2302");
    EXPECT_EQ(fileText(out / "instance-screen"), firstScreen("127.0.0.1"));

    // From inside each one's sandbox, as its user, the other is out of reach;
    // reading its own process shows the probe could read.
    const std::string outOfReach =
        "own-environ=read\nenviron=denied\nmem=denied\nrundir=denied\nkill=denied\nshm=denied\n";
    EXPECT_EQ(fileText(out / "from-instance"), outOfReach) << "velmora@parport2 towards velmora";
    EXPECT_EQ(fileText(out / "from-velmora"), outOfReach) << "velmora towards velmora@parport2";
    EXPECT_EQ(fileText(out / "after-probes"), "velmora=untouched\nvelmora@parport2=untouched\n");
    auto badName = properties(out / "bad-name");
    EXPECT_EQ(badName["LoadState"], "bad-setting") << "velmora@bad:name makes no user name";
    EXPECT_EQ(badName["ActiveState"], "inactive") << "velmora@bad:name ran, as another's user";
    EXPECT_EQ(fileText(out / "ordering"), "After mosquitto.service\nAfter mosquitto.service\n")
        << "after the broker's unit, neither wanting nor requiring it";

    // An I2C adapter's instance: its bus comes from its name, its group is
    // there, and it may open its own device only. The kernel answers for
    // that one: no adapter behind the device number here.
    EXPECT_EQ(fileText(out / "i2c-group").rfind("i2c:x:", 0), 0u) << fileText(out / "i2c-group");
    EXPECT_EQ(fileText(out / "i2c-other-device"),
              "velmora: cannot open /dev/i2c-2: Operation not permitted; the user is in group i2c already: the "
              "service's device rules refuse it (DeviceAllow= in its unit; velmora@.service allows only its own "
              "device, velmora@i2c-N /dev/i2c-N)\n");
    const std::string ownDevice = fileText(out / "i2c-own-device");
    EXPECT_EQ(ownDevice.rfind("velmora: cannot open /dev/i2c-1: No such device", 0), 0u) << ownDevice;
    EXPECT_NE(ownDevice.find("modprobe i2c-dev"), std::string::npos) << ownDevice;

    // Under the service the port is set in the unit's file, and the line says which.
    EXPECT_EQ(fileText(out / "port-in-use"),
              "velmora: cannot listen on TCP port 23: The bound address is already in use; is another server on it? "
              "stop it, or choose another port with --port N in VELMORA_OPTS in /etc/default/velmora-parport3, then "
              "systemctl restart velmora@parport3\n");

    auto upgraded = properties(out / "upgraded");
    EXPECT_EQ(upgraded["ActiveState"], "active") << fileText(out / "upgrade.log");
    EXPECT_NE(upgraded["MainPID"], upgraded["PidBefore"]) << "the upgrade restarted the service";
    auto instanceUpgraded = properties(out / "instance-upgraded");
    EXPECT_EQ(instanceUpgraded["ActiveState"], "active") << fileText(out / "upgrade.log");
    EXPECT_NE(instanceUpgraded["MainPID"], instanceUpgraded["PidBefore"]) << "the upgrade restarted the instance";
    EXPECT_EQ(fileText(out / "reinstalled"), "velmora=active velmora@parport2=active\n")
        << "a reinstall starts both where they are enabled though stopped:\n"
        << fileText(out / "reinstall.log");

    auto stopped = properties(out / "stopped");
    EXPECT_EQ(stopped["ActiveState"], "inactive");
    EXPECT_EQ(stopped["Result"], "success");
    EXPECT_EQ(stopped["ExecMainStatus"], "0");
    EXPECT_EQ(properties(out / "restart-waiting")["ActiveState"], "activating") << "a restart waits after a crash";
    EXPECT_EQ(fileText(out / "restart-called-off"), "failed\ninactive\n")
        << "a stop by hand calls it off:\n"
        << fileText(out / "restart-called-off.status");

    EXPECT_EQ(fileText(out / "removed"), "velmora=inactive\nvelmora@parport2=inactive\nport23=closed\n")
        << fileText(out / "remove.log");
    EXPECT_EQ(fileText(out / "installed-again"), "velmora=active velmora@parport2=active\n")
        << "installed again over the removed package, both start where they were enabled:\n"
        << fileText(out / "install-again.log");
    EXPECT_EQ(fileText(out / "purged"), "") << "links left after the purge";
    EXPECT_EQ(fileText(out / "failed-after-purge"), "") << "a unit left failed by a purge right after a crash";

    // An earlier package's /etc/default/velmora, changed and kept through the
    // upgrade: its device still holds, and the journal says what to write.
    EXPECT_EQ(fileText(out / "kept-conffile"),
              "VELMORA_DEVICE=/dev/parport1\nVELMORA_OPTS=\"--port 23\"\nvelmora.dpkg-dist\n")
        << fileText(out / "earlier.log");
    const std::string keptDevice = fileText(out / "kept-device");
    EXPECT_EQ(keptDevice.rfind("velmora: VELMORA_DEVICE in /etc/default/velmora is from an earlier package: using "
                               "VELMORA_BUS=ppdev:/dev/parport1 for it; write that line there in its place\n"
                               "velmora: cannot open /dev/parport1: No such file or directory",
                               0),
              0u)
        << keptDevice;
}

}  // namespace
}  // namespace velmora::e2e
