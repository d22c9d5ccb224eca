#pragma once

// A real mosquitto broker for one test, on a free loopback port with a
// configuration of its own in a private directory; and a plain libmosquitto
// client to watch and command the board through it, pumped by the test.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

struct mosquitto;

namespace velmora::mqtt::testing {

// A TCP port that was free on 127.0.0.1 a moment ago.
uint16_t freeLoopbackPort();

// True when mosquitto, mosquitto_passwd and openssl are installed.
bool brokerToolsInstalled();

// mosquitto's dynamic security plugin, or empty when it is not installed.
std::filesystem::path dynamicSecurityPlugin();

class Broker {
public:
    static constexpr const char* kUser = "velmora";
    static constexpr const char* kPassword = "correct horse battery";
    // A second login, with kPassword too, for the tests of an ACL.
    static constexpr const char* kHomeAssistant = "homeassistant";

    struct Options {
        bool password = false;  // no anonymous login, user kUser with kPassword
        bool tls = false;       // a CA and a server certificate for `certificateFor`, made here
        std::string certificateFor = "IP:127.0.0.1,DNS:localhost";  // its subjectAltName
        bool clientCertificates = false;                            // with tls: require one of every client
        int certificateDays = 2;     // how long the server certificate is valid; -1: it expired a day ago
        uint16_t notPort = 0;        // a port the test has chosen for something else
        uint16_t port = 0;           // this port; 0: a free one
        uint32_t maxPacketSize = 0;  // the broker takes no larger packet; 0: any
        // Filters an anonymous client may not subscribe to (mosquitto's
        // dynamic security plugin: its acl_file never refuses a subscription).
        std::vector<std::string> deniedSubscriptions = {};
        // With password: mosquitto's acl_file, as given.
        std::string acl = {};
    };
    // Started; throws std::runtime_error when it cannot be.
    Broker();
    explicit Broker(Options options);
    ~Broker();
    Broker(const Broker&) = delete;
    Broker& operator=(const Broker&) = delete;

    void stop();
    void start();  // on the same port, nothing retained from before
    // Stopped and continued by signals: a broker that holds its connections
    // and answers nothing, as a stalled one does.
    void pause();
    void resume();

    uint16_t port() const { return port_; }
    bool login() const { return options_.password; }
    std::string url(const std::string& user = {}) const;
    std::filesystem::path caFile() const { return dir_ / "ca.crt"; }
    // A folder of CAs as OpenSSL reads the system's (by hashed names),
    // holding this broker's CA alone; made on the first call.
    std::filesystem::path caDirectory() const;
    const std::filesystem::path& dir() const { return dir_; }

private:
    void writeDynamicSecurity(std::ostream& config) const;

    std::filesystem::path dir_;
    uint16_t port_ = 0;
    Options options_;
    pid_t pid_ = -1;
};

struct Received {
    std::string topic;
    std::string payload;
    bool retained = false;
    std::chrono::steady_clock::time_point at;
};

// A client that does nothing until pumped.
class TestClient {
public:
    // Connected (blocking, loopback) or std::runtime_error; on a broker with
    // logins, as `user` with Broker::kPassword.
    TestClient(const Broker& broker, const std::string& id, const std::string& user = Broker::kUser);
    ~TestClient();
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;

    void subscribe(const std::string& filter);
    void publish(const std::string& topic, const std::string& payload, bool retain = false);
    // At least once, and pumped until the broker has acknowledged it: it has
    // taken it, and passed it on or dropped it.
    void publishAcknowledged(const std::string& topic, const std::string& payload);
    // Network work for up to `wait`.
    void pump(std::chrono::milliseconds wait = std::chrono::milliseconds(2));

    std::vector<Received> received;
    // The last payload on `topic`, and whether it came retained.
    std::optional<Received> last(const std::string& topic) const;

private:
    mosquitto* client_ = nullptr;
    bool acknowledged_ = false;
    int published_ = -1;  // the message id the broker last acknowledged
};

// Runs the event loop and pumps the clients until `done` holds; false when
// the time runs out first.
template <typename Done, typename... Clients>
bool spinUntil(Done done, std::chrono::milliseconds timeout, Clients&... clients);

void spinOnce(std::vector<TestClient*> clients);

template <typename Done, typename... Clients>
bool spinUntil(Done done, std::chrono::milliseconds timeout, Clients&... clients) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        spinOnce({&clients...});
    }
    return true;
}

}  // namespace velmora::mqtt::testing
