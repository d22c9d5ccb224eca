/*
 * Runs a real mosquitto broker as a child process for tests, with a small client to talk to it.
 * The constructor writes the configuration, passwords and certificates into a temporary folder and
 * then starts the process; the destructor stops it and removes the folder. Pausing and resuming
 * work by signals on the same process. The client has no thread of its own: its callbacks run
 * inside mosquitto_loop, so messages arrive and acknowledgements are seen just while somebody
 * pumps it. spinOnce does that in turn with Qt's event loop, so code under test and clients
 * advance on one thread.
 */
#include "tests/mqtt/Broker.h"

#include <mosquitto.h>

#include <QCoreApplication>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>
#include <thread>

namespace velmora::mqtt::testing {

namespace {

using namespace std::chrono_literals;

// Goes through the shell with all output discarded. 0 means success; other values are a raw wait
// status, so compare with 0 and nothing else.
int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// Tries a real connection and closes it at once, which shows that somebody is listening and not
// merely that the process exists.
bool accepts(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// For the shell, so that spaces in a path do no harm. The path itself must not contain a single
// quote.
std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

}  // namespace

// Binds to port 0, lets the kernel choose and reads the choice back. The socket is closed before
// returning, so the port is free but not reserved; use it soon.
uint16_t freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Returns an empty path if the plugin is not found.
std::filesystem::path dynamicSecurityPlugin() {
    const std::string name = "mosquitto_dynamic_security.so";
    std::error_code error;
    // Debian's package puts it beside the library, in the multiarch folder.
    for (const auto& entry : std::filesystem::directory_iterator("/usr/lib", error)) {
        // With the error_code forms a missing or unreadable folder counts as not found instead of
        // throwing.
        if (std::filesystem::exists(entry.path() / name, error)) {
            return entry.path() / name;
        }
    }
    return {};
}

bool brokerToolsInstalled() {
    return run("command -v mosquitto") == 0 && run("command -v mosquitto_passwd") == 0 &&
           run("command -v openssl") == 0;
}

Broker::Broker() : Broker(Options{}) {}

// The order matters: the broker reads its files when it starts, so they must all be complete
// before start().
Broker::Broker(Options options) : options_(options) {
    std::random_device random;
    // The process id and a random number keep brokers apart, whether in one test program or in
    // several running at once.
    dir_ = std::filesystem::temp_directory_path() /
           ("velmora-broker-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
    std::filesystem::create_directories(dir_);
    port_ = options.port;
    // Port 0 asks for any free one. notPort is a number to avoid, so the draw is repeated until it
    // differs.
    while (port_ == 0 || port_ == options.notPort) {
        port_ = freeLoopbackPort();
    }
    std::ofstream config(dir_ / "mosquitto.conf");
    // As root mosquitto would become user mosquitto, who cannot read here.
    const passwd* self = ::getpwuid(::getuid());
    config << "user " << (self != nullptr ? self->pw_name : "root") << "\n"
           << "persistence false\n"
           << "log_dest file " << (dir_ / "mosquitto.log").string() << "\n"
           << "listener " << port_ << " 127.0.0.1\n";
    if (options.password) {
        const auto passwords = dir_ / "passwords";
        // -c creates the file afresh, so it belongs to the first user only; on the second call it
        // would wipe out the first.
        if (run("mosquitto_passwd -b -c " + quoted(passwords) + " " + kUser + " '" + kPassword + "'") != 0 ||
            run("mosquitto_passwd -b " + quoted(passwords) + " " + kHomeAssistant + " '" + kPassword + "'") != 0) {
            throw std::runtime_error("mosquitto_passwd failed");
        }
        config << "allow_anonymous false\npassword_file " << passwords.string() << "\n";
        // An access list is written only together with passwords, as its rules depend on who has
        // logged in.
        if (!options.acl.empty()) {
            std::ofstream(dir_ / "acl") << options.acl;
            config << "acl_file " << (dir_ / "acl").string() << "\n";
        }
    } else {
        config << "allow_anonymous true\n";
    }
    if (options.tls) {
        // Each run() has a shell of its own, so the change of folder has to precede every command.
        const std::string in = "cd " + quoted(dir_) + " && ";
        // The names or addresses the server certificate is valid for. A test can choose some that
        // do not match and see the connection refused.
        std::ofstream(dir_ / "san.ext") << "subjectAltName=" << options.certificateFor << "\n";
        // -nodes leaves the keys without a passphrase, which nobody would be there to type.
        const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        // Three steps, each needing the one before: a self-signed authority, a request with the
        // server's key, and the server's certificate signed by that authority.
        if (run(in + "openssl req -x509" + ec + " -keyout ca.key -out ca.crt -days 2 -subj '/CN=Velmora test CA'") !=
                0 ||
            run(in + "openssl req" + ec + " -keyout server.key -out server.csr -subj '/CN=localhost'") != 0 ||
            run(in + "openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days " +
                std::to_string(options.certificateDays) + " -extfile san.ext -out server.crt") != 0) {
            throw std::runtime_error("openssl could not make the test certificates");
        }
        config << "cafile " << caFile().string() << "\ncertfile " << (dir_ / "server.crt").string() << "\nkeyfile "
               << (dir_ / "server.key").string() << "\n";
        // TestClient presents no certificate, so it cannot connect to a broker with this setting.
        if (options.clientCertificates) {
            config << "require_certificate true\n";
        }
    }
    // 0 leaves the line out and the broker at its own default.
    if (options.maxPacketSize != 0) {
        config << "max_packet_size " << options.maxPacketSize << "\n";
    }
    if (!options.deniedSubscriptions.empty()) {
        writeDynamicSecurity(config);
    }
    // Flushes the file. Otherwise its end could still sit in the buffer when mosquitto reads it.
    config.close();
    start();
}

// Everything is allowed by default and one role denies the listed filters. The role hangs on the
// anonymous group, so it applies to clients without a user name. Filters go into the JSON as they
// are and must not contain quotes or backslashes.
void Broker::writeDynamicSecurity(std::ostream& config) const {
    std::string acls;
    for (const std::string& filter : options_.deniedSubscriptions) {
        acls += std::string(acls.empty() ? "" : ",") + R"({"acltype":"subscribePattern","topic":")" + filter +
                R"(","allow":false})";
    }
    std::ofstream(dir_ / "dynamic-security.json")
        << R"({"defaultACLAccess":{"publishClientSend":true,"publishClientReceive":true,"subscribe":true,)"
        << R"("unsubscribe":true},"clients":[],"anonymousGroup":"anonymous",)"
        << R"("groups":[{"groupname":"anonymous","roles":[{"rolename":"denied"}]}],)"
        << R"("roles":[{"rolename":"denied","acls":[)" << acls << "]}]}\n";
    config << "plugin " << dynamicSecurityPlugin().string() << "\nplugin_opt_config_file "
           << (dir_ / "dynamic-security.json").string() << "\n";
}

Broker::~Broker() {
    // Stopped first, so that the broker is not still writing into the folder while it is removed.
    // Errors in removing are ignored because a destructor must not throw.
    stop();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

// Returns once the broker accepts connections. It can be called again after stop(), with the same
// port and configuration; the output is appended.
void Broker::start() {
    pid_ = ::fork();
    if (pid_ == 0) {
        const int out = ::open((dir_ / "output.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::execlp("mosquitto", "mosquitto", "-c", (dir_ / "mosquitto.conf").c_str(), nullptr);
        ::_exit(127);
    }
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!accepts(port_)) {
        int status = 0;
        // A child that has exited, for example with 127 because mosquitto was not found, ends the
        // wait at once instead of after ten seconds.
        if (::waitpid(pid_, &status, WNOHANG) == pid_ || std::chrono::steady_clock::now() > end) {
            pid_ = -1;
            // Thrown out of the constructor, this keeps the destructor from running, so the folder
            // and the log named here remain to be read.
            throw std::runtime_error("mosquitto did not start; see " + (dir_ / "output.log").string());
        }
        std::this_thread::sleep_for(10ms);
    }
}

void Broker::stop() {
    // Makes a second stop harmless. It also keeps -1 from kill, where it would mean every process
    // this user may signal.
    if (pid_ <= 0) {
        return;
    }
    ::kill(pid_, SIGTERM);
    ::kill(pid_, SIGCONT);  // a paused one, too
    // Waiting for the exit collects the child and means that its port is released when stop()
    // returns.
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

// The sockets stay open while the process stands still, so clients see a broker that does not
// answer rather than a closed connection.
void Broker::pause() { ::kill(pid_, SIGSTOP); }

void Broker::resume() { ::kill(pid_, SIGCONT); }

// Made on the first call and reused. OpenSSL finds authorities in a folder by hashed file names,
// which rehash creates. Needs a broker with TLS, since the authority is made only then.
std::filesystem::path Broker::caDirectory() const {
    const auto folder = dir_ / "cas";
    if (!std::filesystem::exists(folder)) {
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(caFile(), folder / "velmora-test-ca.pem");
        if (run("openssl rehash " + quoted(folder)) != 0) {
            throw std::runtime_error("openssl rehash failed in " + folder.string());
        }
    }
    return folder;
}

std::string Broker::url(const std::string& user) const {
    return std::string(options_.tls ? "mqtts://" : "mqtt://") + (user.empty() ? "" : user + "@") +
           "127.0.0.1:" + std::to_string(port_);
}

// Returns with the login accepted or throws. The callbacks get this object's address, so it must
// stay where it is while the client lives.
TestClient::TestClient(const Broker& broker, const std::string& id, const std::string& user) {
    mosquitto_lib_init();
    client_ = mosquitto_new(id.c_str(), true, this);
    if (client_ == nullptr) {
        throw std::runtime_error("mosquitto_new failed");
    }
    if (broker.login()) {
        mosquitto_username_pw_set(client_, user.c_str(), Broker::kPassword);
    }
    if (broker.url().rfind("mqtts", 0) == 0) {
        mosquitto_tls_set(client_, broker.caFile().c_str(), nullptr, nullptr, nullptr, nullptr);
    }
    mosquitto_connect_callback_set(
        client_, [](mosquitto*, void* self, int rc) { static_cast<TestClient*>(self)->acknowledged_ = rc == 0; });
    mosquitto_publish_callback_set(
        client_, [](mosquitto*, void* self, int mid) { static_cast<TestClient*>(self)->published_ = mid; });
    mosquitto_message_callback_set(client_, [](mosquitto*, void* self, const mosquitto_message* m) {
        // An empty message may come without a payload pointer, so the bytes are touched only if
        // there are some.
        std::string payload;
        if (m->payloadlen > 0) {
            payload.assign(static_cast<const char*>(m->payload), static_cast<std::size_t>(m->payloadlen));
        }
        static_cast<TestClient*>(self)->received.push_back(
            {m->topic, std::move(payload), m->retain, std::chrono::steady_clock::now()});
    });
    // Success here means the request was sent. Whether the broker takes the client comes later,
    // through the connect callback, so the loop below has to run.
    if (mosquitto_connect(client_, "127.0.0.1", broker.port(), 30) != MOSQ_ERR_SUCCESS) {
        throw std::runtime_error("the test client cannot connect");
    }
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (!acknowledged_ && std::chrono::steady_clock::now() < end) {
        mosquitto_loop(client_, 10, 1);
    }
    if (!acknowledged_) {
        throw std::runtime_error("the broker did not take the test client");
    }
}

TestClient::~TestClient() {
    mosquitto_disconnect(client_);
    mosquitto_destroy(client_);
}

// Pumps once and does not wait for the broker's confirmation, so a message published elsewhere
// right afterwards may be missed.
void TestClient::subscribe(const std::string& filter) {
    mosquitto_subscribe(client_, nullptr, filter.c_str(), 0);
    pump();
}

void TestClient::publish(const std::string& topic, const std::string& payload, bool retain) {
    mosquitto_publish(client_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 0, retain);
    pump(std::chrono::milliseconds(0));
}

// Publishes with QoS 1, where the publish callback fires on the broker's acknowledgement. With QoS
// 0 it would fire as soon as the message was sent and prove nothing about its arrival.
void TestClient::publishAcknowledged(const std::string& topic, const std::string& payload) {
    int mid = 0;
    constexpr int kAtLeastOnce = 1;
    mosquitto_publish(client_, &mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(), kAtLeastOnce,
                      false);
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (published_ != mid && std::chrono::steady_clock::now() < end) {
        pump(10ms);
    }
    if (published_ != mid) {
        throw std::runtime_error("the broker did not acknowledge a publish on " + topic);
    }
}

void TestClient::pump(std::chrono::milliseconds wait) { mosquitto_loop(client_, static_cast<int>(wait.count()), 1); }

// Searches from the newest backwards. The result is a copy, so it stays valid while received
// grows.
std::optional<Received> TestClient::last(const std::string& topic) const {
    for (auto it = received.rbegin(); it != received.rend(); ++it) {
        if (it->topic == topic) {
            return *it;
        }
    }
    return std::nullopt;
}

void spinOnce(std::vector<TestClient*> clients) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    // With no client to pump, the short sleep keeps a caller's waiting loop from taking a whole
    // processor.
    if (clients.empty()) {
        std::this_thread::sleep_for(2ms);
    }
    for (TestClient* client : clients) {
        client->pump();
    }
}

}  // namespace velmora::mqtt::testing
