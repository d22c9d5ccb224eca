// The files the broker settings name, checked by the executable at start:
// one that cannot serve ends it with status 2 and one line naming the file
// and what is wrong, before any port listens; and what it says about a login
// with no password at all.

#include "tests/mqtt/TextCount.h"
#include "tests/e2e/Harness.h"
#include "tests/mqtt/Broker.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

namespace velmora::mqtt {
namespace {

using namespace std::chrono_literals;
using e2e::ScratchDir;
using e2e::ServerProcess;
using testing::Broker;
using testing::countOf;

class MqttInputs : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing::brokerToolsInstalled()) {
            GTEST_SKIP() << "needs mosquitto, mosquitto-clients and openssl (scripts/setup installs them)";
        }
    }
    std::string path(const std::string& name) const { return (scratch.path() / name).string(); }
    std::string writeFile(const std::string& name, const std::string& text, mode_t mode = 0600) {
        std::ofstream(path(name), std::ios::binary) << text;
        std::filesystem::permissions(path(name), static_cast<std::filesystem::perms>(mode));
        return path(name);
    }
    std::string fifo(const std::string& name) {
        ::mkfifo(path(name).c_str(), 0600);
        return path(name);
    }
    // The executable's one line, once it has ended with status 2 on
    // `arguments`, while the test holds its console port.
    std::string refusal(std::vector<std::string> arguments) {
        // The console's port, held by the test: a program that listened
        // before it checked its files would say that it cannot listen.
        const e2e::PortBlocker held(port);
        EXPECT_TRUE(held.listening());
        arguments.insert(arguments.begin(), {"--headless", "--listen", "127.0.0.1", "--port", std::to_string(port)});
        ServerProcess server(arguments);
        EXPECT_EQ(server.waitExit(5s), 2);
        const std::string said = server.stderrText();
        EXPECT_EQ(countOf(said, "\n"), 1u) << said;
        EXPECT_EQ(said.find("listen"), std::string::npos) << "checked before any port listens: " << said;
        return said;
    }
    uint16_t port = e2e::freeTcpPort();
    ScratchDir scratch;
};

std::string randomBytes(std::size_t size) {
    std::mt19937 random(7);
    std::string bytes(size, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(random());
    }
    return bytes;
}

TEST_F(MqttInputs, ACaFileThatHoldsNoCertificateEndsTheStartWithOneLineNamingItAndWhatIsWrong) {
    Broker broker({.tls = true, .notPort = port});  // for a key, and a certificate to spoil
    const std::string pem = [&] {
        std::ifstream in(broker.caFile());
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    std::string spoiled = pem;
    spoiled.replace(spoiled.find('\n') + 1, 40, std::string(40, '!'));
    std::system(
        ("openssl x509 -in '" + broker.caFile().string() + "' -outform der -out '" + path("ca.der") + "'").c_str());
    struct Case {
        std::string file;
        std::string said;
    };
    const std::string pemPlease = "; give the broker's CA certificate as a PEM file (-----BEGIN CERTIFICATE-----)";
    const std::vector<Case> cases = {
        {scratch.path().string(), " is a folder, not a file" + pemPlease},
        {"/dev/null", " is a character device, not a file" + pemPlease},
        {"/dev/zero", " is a character device, not a file" + pemPlease},
        {fifo("ca-fifo"), " is a named pipe (FIFO), not a file" + pemPlease},
        {writeFile("random", randomBytes(3000)), " holds no PEM certificate" + pemPlease},
        {writeFile("empty", ""), " holds no PEM certificate" + pemPlease},
        {path("ca.der"),
         " holds no PEM certificate" + pemPlease + "; a certificate in DER converts with openssl x509 -inform der"},
        {(broker.dir() / "server.key").string(),
         " holds a private key and no certificate; give the broker's CA certificate, never a key, as a PEM file "
         "(-----BEGIN CERTIFICATE-----)"},
        {writeFile("spoiled.pem", spoiled), " holds a PEM block OpenSSL cannot read ("},
        {writeFile("huge.pem", std::string(1024 * 1024 + 1, '\n')), " is larger than 1048576 bytes" + pemPlease},
        {path("missing"), " cannot be read: No such file or directory" + pemPlease},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string said =
            refusal({"--mqtt", "mqtts://127.0.0.1:" + std::to_string(broker.port()), "--mqtt-ca", c.file});
        EXPECT_EQ(said.rfind("velmora: --mqtt-ca: " + c.file + c.said, 0), 0u) << said;
    }
}

TEST_F(MqttInputs, APasswordFileThatIsNoSmallRegularFileEndsTheStartWithOneLineAndNoWait) {
    struct Case {
        std::string file;
        std::string said;
    };
    const std::string linePlease = "; give a file that holds the password on its first line";
    const std::vector<Case> cases = {
        {fifo("password-fifo"), " is a named pipe (FIFO), not a file" + linePlease},
        {"/dev/zero", " is a character device, not a file" + linePlease},
        {scratch.path().string(), " is a folder, not a file" + linePlease},
        {writeFile("long", std::string(4097, 'p')), " is larger than 4096 bytes" + linePlease},
        {writeFile("blank", "\nsecret on line two\n"), " holds no password on its first line" + linePlease},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string said = refusal({"--mqtt", "mqtt://velmora@127.0.0.1:1", "--mqtt-password-file", c.file});
        EXPECT_EQ(said.rfind("velmora: --mqtt-password-file: the password file " + c.file + c.said, 0), 0u) << said;
        EXPECT_EQ(said.find("secret"), std::string::npos) << said;
    }
}

TEST_F(MqttInputs, APasswordFileOtherUsersMayReadIsOneWarningAndTheLoginGoesOn) {
    Broker broker({.password = true, .notPort = port});
    for (const mode_t mode : {0644, 0640, 0600, 0400}) {
        char octal[8];
        std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode));
        SCOPED_TRACE(octal);
        const std::string file = writeFile("password", std::string(Broker::kPassword) + "\n", mode);
        ServerProcess server({"--headless", "--port", std::to_string(port), "--mqtt", broker.url(Broker::kUser),
                              "--mqtt-password-file", file});
        ASSERT_TRUE(server.saidLineWithin("velmora: mqtt: connected to the broker", 10s)) << server.stderrText();
        const std::string said = server.stderrText();
        const bool othersMayRead = (mode & 044) != 0;
        const std::string warning = "velmora: mqtt: the password file " + file + " may be read by other users (mode " +
                                    octal + "); keep it to its owner: chmod 600 " + file + "\n";
        EXPECT_EQ(countOf(said, warning), othersMayRead ? 1u : 0u) << said;
        EXPECT_EQ(countOf(said, "may be read by other users"), othersMayRead ? 1u : 0u) << said;
        if (othersMayRead) {
            EXPECT_LT(said.find("may be read"), said.find("listening")) << "said at start: " << said;
        }
        EXPECT_EQ(server.terminate(10s), 0);
    }
}

TEST_F(MqttInputs, ALoginRefusedForWantOfAPasswordSaysNoneWasGivenAndHowToGiveOne) {
    Broker broker({.password = true, .notPort = port});
    ServerProcess server({"--headless", "--port", std::to_string(port), "--mqtt", broker.url(Broker::kUser)});
    ASSERT_TRUE(server.saidLineWithin("velmora: mqtt: cannot connect", 10s)) << server.stderrText();
    const std::string said = server.stderrText();
    EXPECT_NE(said.find("): no password was given for the user velmora; give it on the first line of a file, "
                        "--mqtt-password-file FILE, or under the service as the credential mqtt-password "
                        "(LoadCredential=mqtt-password:/etc/velmora/mqtt-password, by systemctl edit velmora); "
                        "trying again every 1 to 30 s\n"),
              std::string::npos)
        << said;
    EXPECT_EQ(said.find("check the user in --mqtt and the password file"), std::string::npos) << said;
}

}  // namespace
}  // namespace velmora::mqtt
