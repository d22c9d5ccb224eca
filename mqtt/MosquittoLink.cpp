#include "mqtt/MosquittoLink.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <ostream>
#include <stdexcept>
#include <utility>

namespace velmora::mqtt {

namespace {

constexpr int kAtMostOnce = 0;
constexpr int kAtLeastOnce = 1;
constexpr int kVerifyPeer = 1;  // SSL_VERIFY_PEER
constexpr const char* kSystemCaDirectory = "/etc/ssl/certs";

std::string describe(int result, int error) {
    if (result == MOSQ_ERR_ERRNO) {
        return std::strerror(error);
    }
    return mosquitto_strerror(result);
}

}  // namespace

MosquittoLink::MosquittoLink(LinkSettings settings, LinkEvents& events, std::ostream& diagnostics)
    : settings_(std::move(settings)), events_(events), diagnostics_(diagnostics) {
    mosquitto_lib_init();
    client_ = mosquitto_new(settings_.clientId.c_str(), true, this);
    if (client_ == nullptr) {
        throw std::runtime_error("mqtt: cannot make a client: " + std::string(std::strerror(errno)));
    }
    // Version 5, so that a subscription keeps the retain flag a command was
    // published with: a retained command is then known as one even live.
    mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    // A state goes out as soon as its command is done.
    mosquitto_int_option(client_, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_connect_callback_set(client_, &MosquittoLink::onConnect);
    mosquitto_message_callback_set(client_, &MosquittoLink::onMessage);
    const BrokerAddress& address = settings_.address;
    if (!address.user.empty()) {
        mosquitto_username_pw_set(client_, address.user.c_str(),
                                  settings_.password ? settings_.password->c_str() : nullptr);
    }
    mosquitto_will_set(client_, settings_.willTopic.c_str(), static_cast<int>(settings_.willPayload.size()),
                       settings_.willPayload.data(), kAtLeastOnce, true);
    if (address.tls) {
        int result = MOSQ_ERR_SUCCESS;
        if (settings_.caFile && !std::ifstream(*settings_.caFile)) {
            const std::string reason = std::strerror(errno);
            mosquitto_destroy(client_);
            throw std::runtime_error("--mqtt-ca: cannot read " + *settings_.caFile + ": " + reason);
        }
        if (settings_.caFile) {
            result = mosquitto_tls_set(client_, settings_.caFile->c_str(), nullptr, nullptr, nullptr, nullptr);
        } else {
            // The system's CAs as a directory: the library's own option for
            // them fails every attempt after the first.
            result = mosquitto_tls_set(client_, nullptr, kSystemCaDirectory, nullptr, nullptr, nullptr);
        }
        if (result == MOSQ_ERR_SUCCESS) {
            result = mosquitto_tls_opts_set(client_, kVerifyPeer, nullptr, nullptr);
        }
        if (result != MOSQ_ERR_SUCCESS) {
            const std::string what = settings_.caFile ? "--mqtt-ca " + *settings_.caFile : "TLS";
            mosquitto_destroy(client_);
            throw std::runtime_error("mqtt: cannot use " + what + ": " + mosquitto_strerror(result) +
                                     "; give a readable PEM file of the broker's CA");
        }
    }
    keepAlive_.setInterval(1000);
    QObject::connect(&keepAlive_, &QTimer::timeout, [this] {
        errno = 0;
        const int result = mosquitto_loop_misc(client_);
        settle(result, errno);
    });
    retry_.setSingleShot(true);
    QObject::connect(&retry_, &QTimer::timeout, [this] { attempt(); });
}

MosquittoLink::~MosquittoLink() {
    if (connected_) {
        // A clean disconnect makes the broker drop the will: say it ourselves.
        mosquitto_publish(client_, nullptr, settings_.willTopic.c_str(),
                          static_cast<int>(settings_.willPayload.size()), settings_.willPayload.data(),
                          kAtMostOnce, true);
        mosquitto_disconnect(client_);
        mosquitto_loop_write(client_, 1);
    }
    reader_.reset();
    writer_.reset();
    mosquitto_destroy(client_);
}

std::chrono::seconds MosquittoLink::retryDelay(int failures) {
    std::chrono::seconds delay = kFirstRetry;
    for (int i = 1; i < failures && delay < kLongestRetry; ++i) {
        delay *= 2;
    }
    return std::min(delay, kLongestRetry);
}

void MosquittoLink::start() {
    attempt();
}

void MosquittoLink::attempt() {
    setStatus("MQTT connecting to " + settings_.address.where());
    const std::string& host = settings_.address.host;
    if (net::HostLookup::isAddress(host)) {
        connectTo({host});
        return;
    }
    lookup_.lookUp(host, [this, host](const std::vector<std::string>& addresses, const std::string& error) {
        if (addresses.empty()) {
            lose("its name does not resolve (" + error + ")");
        } else if (settings_.address.tls) {
            // The library checks the certificate against the host it is
            // given and names it to the broker (SNI), so it gets the name and
            // looks it up once more itself: only ever a name the name server
            // has just answered.
            connectTo({host});
        } else {
            connectTo(addresses);
        }
    });
}

void MosquittoLink::connectTo(const std::vector<std::string>& hosts) {
    int result = MOSQ_ERR_UNKNOWN;
    int error = 0;
    // An address refused at once gives way to the next, as the library
    // itself does over the addresses of a name.
    for (const std::string& host : hosts) {
        errno = 0;
        // Each attempt from the start: a reconnect after a failed TLS
        // handshake is refused by the library.
        result = mosquitto_connect_async(client_, host.c_str(), settings_.address.port, kKeepAliveSeconds);
        error = errno;
        if (result == MOSQ_ERR_SUCCESS) {
            watchSocket();
            return;
        }
    }
    lose(describe(result, error));
}

void MosquittoLink::watchSocket() {
    const int socket = mosquitto_socket(client_);
    if (socket < 0) {
        lose("no connection");
        return;
    }
    reader_ = std::make_unique<QSocketNotifier>(socket, QSocketNotifier::Read);
    writer_ = std::make_unique<QSocketNotifier>(socket, QSocketNotifier::Write);
    QObject::connect(reader_.get(), &QSocketNotifier::activated, [this] { readable(); });
    QObject::connect(writer_.get(), &QSocketNotifier::activated, [this] { writable(); });
    keepAlive_.start();
    updateWriteInterest();
}

bool MosquittoLink::hungUp() {
    pollfd watched{mosquitto_socket(client_), POLLIN, 0};
    return watched.fd >= 0 && ::poll(&watched, 1, 0) == 1 && (watched.revents & (POLLHUP | POLLERR)) != 0;
}

void MosquittoLink::readable() {
    errno = 0;
    const int result = mosquitto_loop_read(client_, 1);
    settle(result, errno);
}

void MosquittoLink::writable() {
    errno = 0;
    const int result = mosquitto_loop_write(client_, 1);
    settle(result, errno);
}

void MosquittoLink::updateWriteInterest() {
    if (writer_) {
        writer_->setEnabled(mosquitto_want_write(client_));
    }
}

void MosquittoLink::settle(int result, int error) {
    if (connack_) {
        const int code = *connack_;
        connack_.reset();
        if (code == 0) {
            connected_ = true;
            failures_ = 0;
            lastReport_.clear();
            diagnostics_ << "mqtt: connected to the broker at " << settings_.address.where() << " as "
                         << settings_.clientId << '\n'
                         << std::flush;
            setStatus("MQTT connected to " + settings_.address.where());
            events_.linkConnected();
        } else {
            messages_.clear();
            // Version 5 reason codes are 128 and up.
            lose(std::string("it refused the login (") +
                 (code >= 128 ? mosquitto_reason_string(code) : mosquitto_connack_string(code)) +
                 "): check the user in --mqtt and the password file");
            return;
        }
    }
    std::vector<Message> messages;
    messages.swap(messages_);
    for (const Message& message : messages) {
        events_.linkMessage(message.topic, message.payload, message.retained);
    }
    // A peer gone while the library waits on its TLS handshake is left open
    // by it, and reported readable for ever: closed here.
    if (result != MOSQ_ERR_SUCCESS || mosquitto_socket(client_) < 0 || hungUp()) {
        if (reader_) {
            lose(result != MOSQ_ERR_SUCCESS ? describe(result, error)
                 : connected_             ? "the connection closed"
                                          : "refused or closed at once (does the broker speak TLS for mqtts:// "
                                            "and plain MQTT for mqtt://?)");
        }
        return;
    }
    updateWriteInterest();
}

void MosquittoLink::lose(const std::string& reason) {
    reader_.reset();
    writer_.reset();
    keepAlive_.stop();
    const bool wasConnected = std::exchange(connected_, false);
    const auto delay = retryDelay(++failures_);
    if (wasConnected) {
        report("mqtt: lost the broker at " + settings_.address.where() + ": " + reason +
               "; trying again, relays keep their state");
        events_.linkLost();
    } else {
        report("mqtt: cannot connect to the broker at " + settings_.address.where() + ": " + reason +
               "; trying again every " + std::to_string(kFirstRetry.count()) + " to " +
               std::to_string(kLongestRetry.count()) + " s (is it running? is --mqtt right?)");
    }
    setStatus("MQTT broker " + settings_.address.where() + " not connected: " + reason);
    // A refused login leaves its socket to be closed here.
    if (mosquitto_socket(client_) >= 0) {
        mosquitto_disconnect(client_);
    }
    retry_.start(std::chrono::duration_cast<std::chrono::milliseconds>(delay));
}

void MosquittoLink::report(const std::string& line) {
    // The same trouble again is not news.
    const std::string reason = line.substr(0, line.find(';'));
    if (reason == lastReport_) {
        return;
    }
    lastReport_ = reason;
    diagnostics_ << line << '\n' << std::flush;
}

void MosquittoLink::setStatus(std::string status) {
    if (status == status_) {
        return;
    }
    status_ = std::move(status);
    if (statusChanged_) {
        statusChanged_();
    }
}

void MosquittoLink::publish(const std::string& topic, const std::string& payload, bool retain) {
    if (!connected_) {
        return;
    }
    errno = 0;
    const int result = mosquitto_publish(client_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                                         payload.data(), kAtMostOnce, retain);
    if (result != MOSQ_ERR_SUCCESS && result != MOSQ_ERR_NO_CONN) {
        diagnostics_ << "mqtt: cannot publish " << topic << ": " << describe(result, errno) << '\n'
                     << std::flush;
    }
    updateWriteInterest();
}

void MosquittoLink::subscribe(const std::string& filter) {
    if (connected_) {
        mosquitto_subscribe_v5(client_, nullptr, filter.c_str(), kAtMostOnce, MQTT_SUB_OPT_RETAIN_AS_PUBLISHED,
                               nullptr);
        updateWriteInterest();
    }
}

void MosquittoLink::onConnect(mosquitto* /*client*/, void* self, int result) {
    static_cast<MosquittoLink*>(self)->connack_ = result;
}

void MosquittoLink::onMessage(mosquitto* /*client*/, void* self, const mosquitto_message* message) {
    auto* link = static_cast<MosquittoLink*>(self);
    std::string payload;
    if (message->payload != nullptr && message->payloadlen > 0) {
        payload.assign(static_cast<const char*>(message->payload), static_cast<std::size_t>(message->payloadlen));
    }
    link->messages_.push_back({message->topic, std::move(payload), message->retain});
}

}  // namespace velmora::mqtt
