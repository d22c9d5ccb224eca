#include "mqtt/MosquittoLink.h"

#include "mqtt/CaFile.h"
#include "mqtt/Clause.h"
#include "mqtt/Topics.h"

#include <arpa/inet.h>
#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <utility>

namespace velmora::mqtt {

namespace {

constexpr int kAtMostOnce = 0;
constexpr int kAtLeastOnce = 1;
constexpr int kFirstRefusal = 0x80;  // a SUBACK code from here up refuses (MQTT 3.1.1 and 5 alike)
// Reads, at most, of what a broker left before it hung up: an alert after the
// tickets of a TLS 1.3 handshake is a few records.
constexpr int kLastReads = 8;

std::string describe(int result, int error) {
    return clause(result == MOSQ_ERR_ERRNO ? std::strerror(error) : mosquitto_strerror(result));
}

// Where OpenSSL looks for the system's CAs by default: SSL_CERT_DIR where
// it is set, else Debian's folder.
std::string systemCaDirectory() {
    const char* fromEnvironment = std::getenv("SSL_CERT_DIR");
    return fromEnvironment != nullptr && *fromEnvironment != '\0' ? fromEnvironment : "/etc/ssl/certs";
}

// "1 to 30 s"; in milliseconds where a wait is no whole second.
std::string span(const RetrySchedule& schedule) {
    using std::chrono::seconds;
    const auto whole = [](std::chrono::milliseconds wait) { return wait % seconds(1) == wait.zero(); };
    if (whole(schedule.first) && whole(schedule.longest)) {
        return std::to_string(schedule.first / seconds(1)) + " to " + std::to_string(schedule.longest / seconds(1)) +
               " s";
    }
    return std::to_string(schedule.first.count()) + " to " + std::to_string(schedule.longest.count()) + " ms";
}

// "30 s"; in milliseconds where it is no whole second.
std::string duration(std::chrono::milliseconds wait) {
    return wait % std::chrono::seconds(1) == wait.zero() ? std::to_string(wait / std::chrono::seconds(1)) + " s"
                                                         : std::to_string(wait.count()) + " ms";
}

// "31 s": a wait as it was, to the nearest second.
std::string waited(std::chrono::steady_clock::duration wait) {
    return std::to_string(std::chrono::round<std::chrono::seconds>(wait).count()) + " s";
}

std::string printed(const std::function<int(BIO*)>& print) {
    BIO* out = BIO_new(BIO_s_mem());
    if (out == nullptr) {
        return "?";
    }
    std::string text;
    if (print(out) > 0) {
        char* data = nullptr;
        const long length = BIO_get_mem_data(out, &data);
        text.assign(data, static_cast<std::size_t>(std::max(length, 0L)));
    }
    BIO_free(out);
    return printableTopic(text);
}

// "CN=Velmora test CA", as openssl x509 -nameopt RFC2253 shows it.
std::string nameOf(const X509_NAME* name) {
    return printed([name](BIO* out) { return X509_NAME_print_ex(out, name, 0, XN_FLAG_RFC2253) >= 0 ? 1 : 0; });
}

// "Dec 27 10:00:00 2026 GMT".
std::string dateOf(const ASN1_TIME* time) {
    return printed([time](BIO* out) { return ASN1_TIME_print(out, time); });
}

// The names and addresses a certificate is for: its subjectAltName, else
// its common name, as OpenSSL checks them.
std::vector<std::string> namesOf(X509* certificate) {
    std::vector<std::string> names;
    auto* alternatives =
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
    for (int i = 0; alternatives != nullptr && i < sk_GENERAL_NAME_num(alternatives); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(alternatives, i);
        if (name->type == GEN_DNS) {
            const ASN1_STRING* text = name->d.dNSName;
            names.push_back(printableTopic(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)),
                                                       static_cast<std::size_t>(ASN1_STRING_length(text)))));
        } else if (name->type == GEN_IPADD) {
            const ASN1_OCTET_STRING* bytes = name->d.iPAddress;
            char text[INET6_ADDRSTRLEN] = "";
            const int length = ASN1_STRING_length(bytes);
            if ((length == 4 || length == 16) &&
                ::inet_ntop(length == 4 ? AF_INET : AF_INET6, ASN1_STRING_get0_data(bytes), text, sizeof text)) {
                names.emplace_back(text);
            }
        }
    }
    GENERAL_NAMES_free(alternatives);
    const X509_NAME* subject = X509_get_subject_name(certificate);
    const int common = names.empty() ? X509_NAME_get_index_by_NID(subject, NID_commonName, -1) : -1;
    if (common >= 0) {
        const ASN1_STRING* text = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, common));
        names.push_back(printableTopic(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)),
                                                   static_cast<std::size_t>(ASN1_STRING_length(text)))));
    }
    return names;
}

std::string listed(const std::vector<std::string>& names) {
    std::string list;
    for (const std::string& name : names) {
        list += (list.empty() ? "" : ", ") + name;
    }
    return list.empty() ? "nothing" : list;
}

// TLS 1.3's alert for a client that sent no certificate; OpenSSL 3.0 has no
// name for it.
constexpr int kCertificateRequired = 116;
constexpr int kHandshakeFailure = 40;
constexpr int kProtocolVersion = 70;

// What to do about a packet the library would not send.
std::string remedy(int result) {
    if (result == MOSQ_ERR_OVERSIZE_PACKET) {
        return "raise max_packet_size in the broker's configuration";
    }
    return "the broker gets everything again at the next connection";
}

}  // namespace

MosquittoLink::MosquittoLink(LinkSettings settings, LinkEvents& events, std::ostream& diagnostics)
    : settings_(std::move(settings)), events_(events), diagnostics_(diagnostics) {
    mosquitto_lib_init();
    client_ = mosquitto_new(settings_.clientId.c_str(), true, this);
    if (client_ == nullptr) {
        throw std::runtime_error("mqtt: cannot make a client: " + clause(std::strerror(errno)));
    }
    // Version 5, so that a subscription keeps the retain flag a command was
    // published with: a retained command is then known as one even live.
    mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    announceLargestPacket();
    // A state goes out as soon as its command is done.
    mosquitto_int_option(client_, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_connect_callback_set(client_, &MosquittoLink::onConnect);
    mosquitto_subscribe_callback_set(client_, &MosquittoLink::onSubscribe);
    mosquitto_message_callback_set(client_, &MosquittoLink::onMessage);
    const BrokerAddress& address = settings_.address;
    if (!address.user.empty()) {
        mosquitto_username_pw_set(client_, address.user.c_str(),
                                  settings_.password ? settings_.password->c_str() : nullptr);
    }
    mosquitto_will_set(client_, settings_.willTopic.c_str(), static_cast<int>(settings_.willPayload.size()),
                       settings_.willPayload.data(), kAtLeastOnce, true);
    if (address.tls) {
        useTls();
    }
    keepAlive_.setInterval(1000);
    QObject::connect(&keepAlive_, &QTimer::timeout, [this] {
        if (hungUp()) {
            settle(MOSQ_ERR_SUCCESS, 0);  // read before a ping is written, as in writable()
            return;
        }
        errno = 0;
        const int result = mosquitto_loop_misc(client_);
        settle(result, errno);
    });
    retry_.setSingleShot(true);
    QObject::connect(&retry_, &QTimer::timeout, [this] { attempt(); });
    steady_.setSingleShot(true);
    QObject::connect(&steady_, &QTimer::timeout, [this] { heldSteady(); });
}

void MosquittoLink::announceLargestPacket() {
    mosquitto_property* properties = nullptr;
    if (mosquitto_property_add_int32(&properties, MQTT_PROP_MAXIMUM_PACKET_SIZE, kLargestPacket) != MOSQ_ERR_SUCCESS) {
        return;  // out of memory: the broker's own limit stands
    }
    // Workaround: libmosquitto 2.0.11 (Debian bookworm) takes CONNECT's
    // properties only from its blocking connect (connect_bind_v5), and keeps
    // them for every connect after. Given a port no connection can have, it
    // keeps them and refuses before it connects; connect_async then sends them.
    constexpr int kNoPort = -1;
    mosquitto_connect_bind_v5(client_, "localhost", kNoPort, static_cast<int>(settings_.keepAlive.count()), nullptr,
                              properties);
    mosquitto_property_free_all(&properties);
}

MosquittoLink::~MosquittoLink() {
    if (connected_) {
        // A clean disconnect makes the broker drop the will: say it ourselves.
        mosquitto_publish(client_, nullptr, settings_.willTopic.c_str(), static_cast<int>(settings_.willPayload.size()),
                          settings_.willPayload.data(), kAtMostOnce, true);
        mosquitto_disconnect(client_);
        mosquitto_loop_write(client_, 1);
    }
    reader_.reset();
    writer_.reset();
    mosquitto_destroy(client_);
}

void MosquittoLink::useTls() {
    // Our own context, and none of the library's settings on it: the library
    // would check the certificate against the address it is given, while the
    // connection goes to each address of the name in turn and the certificate
    // must still be the name's.
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    bool usable = context != nullptr && SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) == 1;
    if (usable && settings_.caFile) {
        const std::string refusal = loadCaFile(*settings_.caFile, SSL_CTX_get_cert_store(context));
        if (!refusal.empty()) {
            SSL_CTX_free(context);
            mosquitto_destroy(client_);
            throw std::runtime_error("--mqtt-ca: " + refusal);
        }
    } else if (usable) {
        // Workaround: the system's CAs as a folder, as OpenSSL reads them.
        // libmosquitto 2.0.11 (Debian bookworm) has an option of its own for
        // them, MOSQ_OPT_TLS_USE_OS_CERTS, but with it every attempt after
        // the first is refused at once ("Invalid function arguments
        // provided"): a broker that restarts is never connected again.
        usable = SSL_CTX_load_verify_dir(context, systemCaDirectory().c_str()) == 1;
    }
    const std::string& host = settings_.address.host;
    X509_VERIFY_PARAM* verify = usable ? SSL_CTX_get0_param(context) : nullptr;
    usable = verify != nullptr &&
             (net::HostLookup::isAddress(host) ? X509_VERIFY_PARAM_set1_ip_asc(verify, host.c_str()) == 1
                                               : X509_VERIFY_PARAM_set1_host(verify, host.c_str(), 0) == 1);
    int result = usable ? MOSQ_ERR_SUCCESS : MOSQ_ERR_TLS;
    if (usable) {
        SSL_CTX_set_verify(context, SSL_VERIFY_PEER, &MosquittoLink::onVerify);
        SSL_CTX_set_mode(context, SSL_MODE_RELEASE_BUFFERS);
        SSL_CTX_set_app_data(context, this);
        SSL_CTX_set_info_callback(context, &MosquittoLink::onTlsState);
        result = mosquitto_void_option(client_, MOSQ_OPT_SSL_CTX, context);
    }
    if (result == MOSQ_ERR_SUCCESS) {
        // Else the library wants a CA of its own to load into it.
        result = mosquitto_int_option(client_, MOSQ_OPT_SSL_CTX_WITH_DEFAULTS, 0);
    }
    SSL_CTX_free(context);  // the library holds its own reference
    if (result != MOSQ_ERR_SUCCESS) {
        const std::string what = settings_.caFile ? "--mqtt-ca " + *settings_.caFile : "TLS";
        mosquitto_destroy(client_);
        throw std::runtime_error("mqtt: cannot use " + what + ": " + clause(mosquitto_strerror(result)) +
                                 "; give a readable PEM file of the broker's CA");
    }
}

std::chrono::milliseconds MosquittoLink::retryDelay(const RetrySchedule& schedule, int failures) {
    std::chrono::milliseconds delay = schedule.first;
    for (int i = 1; i < failures && delay < schedule.longest; ++i) {
        delay *= 2;
    }
    return std::min(delay, schedule.longest);
}

std::chrono::seconds MosquittoLink::retryDelay(int failures) {
    return std::chrono::duration_cast<std::chrono::seconds>(retryDelay(RetrySchedule{}, failures));
}

int MosquittoLink::failuresAfterLoss(const RetrySchedule& schedule, int failures, std::chrono::milliseconds lasted) {
    return lasted >= schedule.steady ? 1 : failures + 1;
}

void MosquittoLink::start() { attempt(); }

void MosquittoLink::attempt() {
    setStatus("MQTT connecting to " + settings_.address.where());
    const std::string& host = settings_.address.host;
    if (net::HostLookup::isAddress(host)) {
        connectTo({host});
        return;
    }
    lookup_.lookUp(host, [this, host](const std::vector<std::string>& addresses, const std::string& error) {
        if (addresses.empty()) {
            lose("its name does not resolve (" + clause(error) + ")");
        } else {
            connectTo(addresses);
        }
    });
}

void MosquittoLink::connectTo(std::vector<std::string> hosts) {
    hosts_ = std::move(hosts);
    nextHost_ = 0;
    connectNext();
}

void MosquittoLink::connectNext() {
    int result = MOSQ_ERR_UNKNOWN;
    int error = 0;
    // An address refused at once gives way to the next, as the library
    // itself does over the addresses of a name.
    while (nextHost_ < hosts_.size()) {
        const std::string& host = hosts_[nextHost_++];
        errno = 0;
        handshake_ = {};
        // Workaround: connect_async at every attempt, with the address just
        // looked up. libmosquitto 2.0.11's (Debian bookworm)
        // mosquitto_reconnect_async goes back to the host its first connect
        // was given: an address that cannot be reached would never give way
        // to the next one, nor a name follow its broker to a new address.
        result = mosquitto_connect_async(client_, host.c_str(), settings_.address.port,
                                         static_cast<int>(settings_.keepAlive.count()));
        error = errno;
        if (result == MOSQ_ERR_SUCCESS) {
            attemptedAt_ = std::chrono::steady_clock::now();
            heardAt_ = attemptedAt_;
            watchSocket();
            return;
        }
    }
    if (result == MOSQ_ERR_TLS) {
        // On loopback the handshake may run, and fail, within the connect.
        const auto [reason, remedy] = tlsTrouble();
        lose(reason, remedy);
        return;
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

bool MosquittoLink::unread() {
    const int socket = mosquitto_socket(client_);
    int waiting = 0;
    const auto* connection = static_cast<const SSL*>(mosquitto_ssl_get(client_));
    return socket >= 0 && ((::ioctl(socket, FIONREAD, &waiting) == 0 && waiting > 0) ||
                           (connection != nullptr && SSL_has_pending(connection) == 1));
}

void MosquittoLink::readable() {
    heardAt_ = std::chrono::steady_clock::now();
    errno = 0;
    const int result = mosquitto_loop_read(client_, 1);
    settle(result, errno);
}

void MosquittoLink::writable() {
    // A write to a broker that hung up fails, and the library closes the
    // socket with what the broker sent last unread: that is read first.
    if (hungUp()) {
        settle(MOSQ_ERR_SUCCESS, 0);
        return;
    }
    errno = 0;
    const int result = mosquitto_loop_write(client_, 1);
    settle(result, errno);
}

void MosquittoLink::updateWriteInterest() {
    if (writer_) {
        writer_->setEnabled(mosquitto_want_write(client_));
    }
}

void MosquittoLink::settle(int result, int error, int lastReads) {
    if (connack_ && !answered(*std::exchange(connack_, std::nullopt))) {
        return;
    }
    std::vector<Suback> subacks;
    subacks.swap(subacks_);
    for (const Suback& suback : subacks) {
        subscribed(suback.mid, suback.code);
    }
    std::vector<Message> messages;
    messages.swap(messages_);
    for (const Message& message : messages) {
        if (message.oversize > 0) {
            diagnostics_ << "mqtt: ignored a message of " << message.oversize << " bytes on "
                         << printableTopic(message.topic) << ": the broker sent more than the " << kLargestPacket
                         << " bytes we take; no command is that long\n"
                         << std::flush;
            continue;
        }
        events_.linkMessage(message.topic, message.payload, message.retained);
    }
    // Workaround: the POLLHUP probe. libmosquitto 2.0.11 (Debian bookworm)
    // keeps a TLS attempt whose connection was refused or closed before the
    // handshake ended as if it were still going, every call saying all is
    // well: no line, and no attempt after it, so a TLS broker that was down
    // is never connected once it is up. Ended here; for mqtts:// at a plain
    // broker, which closes at once, the line names the likely mistake.
    if (result != MOSQ_ERR_SUCCESS || mosquitto_socket(client_) < 0 || hungUp()) {
        // What the broker sent before it hung up is read before deciding
        // why: with TLS 1.3 its alert for a client certificate follows a
        // handshake that has ended for us, and may still wait in the socket
        // when the hang-up is seen.
        if (result == MOSQ_ERR_SUCCESS && lastReads < kLastReads && unread()) {
            errno = 0;
            const int last = mosquitto_loop_read(client_, 1);
            settle(last, errno, lastReads + 1);
            return;
        }
        // With TLS 1.3 a broker that refuses us after the handshake, as for
        // a client certificate, is a connection lost or closed: its alert
        // says why, however the library ends the attempt.
        // Its alert can also be lost: our login crosses its close, and the
        // reset that answers the login may drop the alert unread. A TLS
        // connection that ends after its handshake, before the login is
        // answered, is that refusal too.
        constexpr int kFatal = 2;
        const bool afterHandshake = handshake_.done && !connected_ && result != MOSQ_ERR_KEEPALIVE;
        const bool tlsRefused = result == MOSQ_ERR_TLS || handshake_.alert >> 8 == kFatal ||
                                handshake_.verifyError != X509_V_OK || afterHandshake;
        if (reader_ && !connected_ && !tlsRefused && nextHost_ < hosts_.size()) {
            // Refused only once the connection began (a name's ::1 where the
            // broker listens on 127.0.0.1 alone): the next address.
            stopWatching();
            mosquitto_disconnect(client_);
            connectNext();
            return;
        }
        if (!reader_) {
            return;
        }
        if (tlsRefused) {
            const auto [reason, remedy] = tlsTrouble();
            // One line for a refusal after the handshake, with or without its alert.
            lose(reason, remedy, handshake_.done ? "refused after the TLS handshake" : "");
        } else if (result == MOSQ_ERR_KEEPALIVE) {
            const auto [reason, remedy] = silence();
            lose(reason, remedy, connected_ ? "silent after a ping" : "silent at the login");
        } else {
            lose(result != MOSQ_ERR_SUCCESS ? describe(result, error)
                 : connected_               ? "the connection closed"
                                            : "refused or closed at once (does the broker speak TLS for mqtts:// "
                                              "and plain MQTT for mqtt://?)");
        }
        return;
    }
    updateWriteInterest();
}

bool MosquittoLink::answered(int code) {
    if (code != 0) {
        messages_.clear();
        subacks_.clear();
        // Version 5 reason codes are 128 and up.
        const std::string refused =
            "it refused the login (" +
            clause(code >= 128 ? mosquitto_reason_string(code) : mosquitto_connack_string(code)) + ")";
        const std::string& user = settings_.address.user;
        const std::string passwordFrom =
            "give it on the first line of a file, --mqtt-password-file FILE, or under the service as the "
            "credential mqtt-password (LoadCredential=mqtt-password:/etc/velmora/mqtt-password, by systemctl edit "
            "velmora)";
        if (user.empty()) {
            lose(refused + ": no user was given",
                 "log in as one, --mqtt mqtt" + std::string(settings_.address.tls ? "s" : "") + "://USER@" +
                     settings_.address.where() + ", with its password: " + passwordFrom);
        } else if (!settings_.password) {
            lose(refused + ": no password was given for the user " + user, passwordFrom);
        } else {
            lose(refused + ": check the user in --mqtt and " + settings_.passwordSource);
        }
        return false;
    }
    connected_ = true;
    connectedAt_ = std::chrono::steady_clock::now();
    // The same trouble after a connection that did not last is not news.
    if (drops_ == 0) {
        reported_.clear();
        unsentReasons_.clear();
    }
    if (!hintedSharedId_) {
        diagnostics_ << "mqtt: connected to the broker at " << settings_.address.where() << " as " << settings_.clientId
                     << '\n'
                     << std::flush;
    }
    steady_.start(settings_.retry.steady);
    setStatus("MQTT connected to " + settings_.address.where());
    events_.linkConnected();
    return true;
}

void MosquittoLink::heldSteady() {
    if (hintedSharedId_) {
        diagnostics_ << "mqtt: connected to the broker at " << settings_.address.where() << " as " << settings_.clientId
                     << " for " << duration(settings_.retry.steady) << " now: nothing else drops it any more\n"
                     << std::flush;
    }
    drops_ = 0;
    hintedSharedId_ = false;
    failures_ = 0;
}

void MosquittoLink::subscribed(int mid, int code) {
    const auto found = subscriptions_.find(mid);
    if (found == subscriptions_.end()) {
        return;
    }
    const std::string filter = found->second;
    subscriptions_.erase(found);
    if (code < kFirstRefusal) {
        refusedFilters_.erase(filter);
        return;
    }
    if (refusedFilters_.insert(filter).second) {
        diagnostics_ << "mqtt: the broker refused the subscription to " << filter << " ("
                     << clause(mosquitto_reason_string(code))
                     << "): no command on it arrives; check the broker's ACL for the topic (see the mosquitto ACL "
                        "example in the README)\n"
                     << std::flush;
    }
}

void MosquittoLink::stopWatching() {
    reader_.reset();
    writer_.reset();
    keepAlive_.stop();
}

void MosquittoLink::lose(const std::string& reason, const std::string& remedy, const std::string& kind) {
    stopWatching();
    steady_.stop();
    subscriptions_.clear();
    const bool wasConnected = std::exchange(connected_, false);
    if (wasConnected) {
        const auto lasted =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - connectedAt_);
        failures_ = failuresAfterLoss(settings_.retry, failures_, lasted);
        if (lasted >= settings_.retry.steady) {
            drops_ = 0;
            hintedSharedId_ = false;
        } else {
            ++drops_;
        }
    } else {
        ++failures_;
    }
    const auto delay = retryDelay(settings_.retry, failures_);
    if (wasConnected && drops_ >= kDropsForHint && !hintedSharedId_) {
        hintedSharedId_ = true;
        diagnostics_ << "mqtt: the broker at " << settings_.address.where() << " dropped the connection soon after it "
                     << "began " << drops_ << " times in a row: another client may be using the id "
                     << settings_.clientId << "; give each board its own with --mqtt-id (trying again ever more "
                     << "slowly, up to every " << duration(settings_.retry.longest) << ")\n"
                     << std::flush;
    }
    const std::string& what = kind.empty() ? reason : kind;
    if (wasConnected) {
        const std::string lost = "mqtt: lost the broker at " + settings_.address.where() + ": ";
        report(lost + reason + (remedy.empty() ? "" : "; " + remedy) + "; trying again, relays keep their state",
               lost + what);
        events_.linkLost();
    } else {
        const std::string cannot = "mqtt: cannot connect to the broker at " + settings_.address.where() + ": ";
        report(cannot + reason + "; " + (remedy.empty() ? "" : remedy + "; ") + "trying again every " +
                   span(settings_.retry) + (remedy.empty() ? " (is it running? is --mqtt right?)" : ""),
               cannot + what);
    }
    setStatus("MQTT broker " + settings_.address.where() + " not connected: " + reason);
    // A refused login leaves its socket to be closed here.
    if (mosquitto_socket(client_) >= 0) {
        mosquitto_disconnect(client_);
    }
    retry_.start(delay);
}

void MosquittoLink::report(const std::string& line, const std::string& kind) {
    // The same trouble again is not news, even after another: mqtts:// at a
    // plain broker fails one attempt one way and the next the other.
    if (!reported_.insert(kind).second) {
        return;
    }
    diagnostics_ << line << '\n' << std::flush;
}

void MosquittoLink::unsent(const std::string& what, int result, int error) {
    const std::string reason = describe(result, error);
    // A pass over every state that fails is one line, not one a state.
    if (!unsentReasons_.insert(reason).second) {
        return;
    }
    diagnostics_ << "mqtt: cannot " << what << ": " << reason << "; " << remedy(result)
                 << " (others that fail so go unsaid until the next connection)\n"
                 << std::flush;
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
        unsent("publish " + topic, result, errno);
    }
    updateWriteInterest();
}

void MosquittoLink::subscribe(const std::string& filter) {
    if (!connected_) {
        return;
    }
    int mid = 0;
    errno = 0;
    const int result =
        mosquitto_subscribe_v5(client_, &mid, filter.c_str(), kAtMostOnce, MQTT_SUB_OPT_RETAIN_AS_PUBLISHED, nullptr);
    if (result == MOSQ_ERR_SUCCESS) {
        subscriptions_[mid] = filter;
    } else if (result != MOSQ_ERR_NO_CONN) {
        unsent("subscribe to " + filter, result, errno);
    }
    updateWriteInterest();
}

std::pair<std::string, std::string> MosquittoLink::tlsTrouble() const {
    const Handshake& met = handshake_;
    const std::string& host = settings_.address.host;
    const std::string trusted =
        settings_.caFile ? "the CA file " + *settings_.caFile : "this computer's CAs (" + systemCaDirectory() + ")";
    const std::string itsCertificate = met.depth == 0 ? "its certificate" : "the certificate of its CA " + met.subject;
    // The broker by a name its certificate is for.
    std::string byName;
    for (const std::string& name : met.names) {
        if (name.find('*') == std::string::npos) {
            BrokerAddress named = settings_.address;
            named.host = name;
            const std::string& user = settings_.address.user;
            byName = "connect by a name it is for, --mqtt mqtts://" + (user.empty() ? "" : user + "@") + named.where() +
                     ", or ";
            break;
        }
    }
    const std::string giveCa = "give the CA that signed it with --mqtt-ca FILE";
    switch (met.verifyError) {
    case X509_V_OK: break;
    case X509_V_ERR_HOSTNAME_MISMATCH:
        return {"its certificate is not for the name " + host + " (it is for " + listed(met.names) + ")",
                byName + "give the broker a certificate for " + host};
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return {"its certificate is not for the address " + host + " (it is for " + listed(met.names) + ")",
                byName + "add IP:" + host + " to the subjectAltName of the broker's certificate"};
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        return {itsCertificate + " is signed by " + met.issuer + ", a CA not in " + trusted, giveCa};
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        return {"its certificate comes from the CA " + met.subject + ", which is not in " + trusted, giveCa};
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        return {"its certificate is self-signed (" + met.subject + ") and not in " + trusted,
                "give that certificate itself with --mqtt-ca FILE, or one from a CA"};
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return {itsCertificate + " expired on " + met.validity,
                "renew it on the broker (or, if this computer's clock is wrong, set it right)"};
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return {itsCertificate + " is valid only from " + met.validity,
                "set this computer's clock right, or wait until then"};
    default:
        return {itsCertificate + " did not pass the check (" + X509_verify_cert_error_string(met.verifyError) + ")",
                "look at it with openssl s_client -connect " + settings_.address.where() + " -verify_return_error"};
    }
    if (met.alert >= 0) {
        const int description = met.alert & 0xFF;
        const std::string alert =
            description == kCertificateRequired ? "certificate required" : SSL_alert_desc_string_long(met.alert);
        const std::string reason = "the broker ended the TLS handshake (its alert: " + alert + ")";
        switch (description) {
        case kCertificateRequired:
            return {reason,
                    "it wants a client certificate, which Velmora does not send: set require_certificate "
                    "false on the broker's listener"};
        case kProtocolVersion:
            return {reason, "it speaks no TLS from version 1.2 up: update the broker, or its tls_version"};
        case kHandshakeFailure:
            return {reason,
                    "it may want a client certificate, which Velmora does not send: set "
                    "require_certificate false on its listener (the broker's log says more)"};
        default: return {reason, "the broker's log says why"};
        }
    }
    if (connected_) {
        return {"its TLS connection failed", "the broker's log may say why"};
    }
    if (met.done) {
        return {"the broker closed the TLS connection after the handshake, before it answered the login",
                "it may want a client certificate, which Velmora does not send: set require_certificate false on "
                "the broker's listener (the broker's log says more)"};
    }
    return {"the TLS handshake failed", "does the broker speak TLS for mqtts:// and plain MQTT for mqtt://?"};
}

std::pair<std::string, std::string> MosquittoLink::silence() const {
    const auto now = std::chrono::steady_clock::now();
    if (!connected_) {
        return {"it took the connection but did not answer the login in " + waited(now - attemptedAt_),
                "check that " + settings_.address.where() +
                    " is an MQTT broker's port and that the broker is not stalled (its log may say)"};
    }
    return {"it stopped answering: nothing from it for " + waited(now - heardAt_) +
                ", not even the answer to a keep-alive ping",
            "check that the broker still runs and that the network to it holds"};
}

int MosquittoLink::onVerify(int passed, x509_store_ctx_st* store) {
    if (passed == 1) {
        return 1;
    }
    const auto* connection =
        static_cast<const SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* link = static_cast<MosquittoLink*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(connection)));
    Handshake& met = link->handshake_;
    if (met.verifyError != X509_V_OK) {
        return 0;  // the first failure is the one to say
    }
    met.verifyError = X509_STORE_CTX_get_error(store);
    met.depth = X509_STORE_CTX_get_error_depth(store);
    if (X509* failed = X509_STORE_CTX_get_current_cert(store); failed != nullptr) {
        met.subject = nameOf(X509_get_subject_name(failed));
        met.issuer = nameOf(X509_get_issuer_name(failed));
        met.validity = dateOf(met.verifyError == X509_V_ERR_CERT_NOT_YET_VALID ? X509_get0_notBefore(failed)
                                                                               : X509_get0_notAfter(failed));
    }
    if (X509* own = X509_STORE_CTX_get0_cert(store); own != nullptr) {
        met.names = namesOf(own);
    }
    return 0;
}

void MosquittoLink::onTlsState(const ssl_st* connection, int where, int result) {
    auto* link = static_cast<MosquittoLink*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(connection)));
    if ((where & SSL_CB_ALERT) != 0 && (where & SSL_CB_READ) != 0) {
        link->handshake_.alert = result;
        return;
    }
    if ((where & SSL_CB_HANDSHAKE_DONE) != 0) {
        link->handshake_.done = true;
        return;
    }
    // The library names the address it connects to to the broker (SNI): the
    // name goes out in its place, before the hello that carries it.
    if ((where & SSL_CB_HANDSHAKE_START) == 0) {
        return;
    }
    const std::string& host = link->settings_.address.host;
    if (!net::HostLookup::isAddress(host)) {
        // OpenSSL hands the callback a const connection it owns, to be set up still.
        SSL_set_tlsext_host_name(const_cast<ssl_st*>(connection), host.c_str());
    }
}

void MosquittoLink::onConnect(mosquitto* /*client*/, void* self, int result) {
    static_cast<MosquittoLink*>(self)->connack_ = result;
}

void MosquittoLink::onSubscribe(mosquitto* /*client*/, void* self, int mid, int count, const int* granted) {
    // One filter a SUBSCRIBE, so one code an answer.
    static_cast<MosquittoLink*>(self)->subacks_.push_back({mid, count > 0 ? granted[0] : kFirstRefusal});
}

void MosquittoLink::onMessage(mosquitto* /*client*/, void* self, const mosquitto_message* message) {
    auto* link = static_cast<MosquittoLink*>(self);
    std::string payload;
    if (message->payloadlen > static_cast<int>(kLargestPacket)) {
        // A broker that ignores our limit: the library has read it whole
        // already, but it goes no further.
        link->messages_.push_back({message->topic, {}, message->retain, static_cast<std::size_t>(message->payloadlen)});
        return;
    }
    if (message->payload != nullptr && message->payloadlen > 0) {
        payload.assign(static_cast<const char*>(message->payload), static_cast<std::size_t>(message->payloadlen));
    }
    link->messages_.push_back({message->topic, std::move(payload), message->retain});
}

}  // namespace velmora::mqtt
