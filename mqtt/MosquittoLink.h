#pragma once

#include "mqtt/BridgeSettings.h"
#include "mqtt/BrokerLink.h"
#include "net/HostLookup.h"

#include <QSocketNotifier>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

struct mosquitto;
struct mosquitto_message;
struct ssl_st;
struct x509_store_ctx_st;

namespace velmora::mqtt {

// What the link tells its user, always from the event loop, never from
// inside libmosquitto.
class LinkEvents {
public:
    virtual ~LinkEvents() = default;
    virtual void linkConnected() = 0;
    virtual void linkLost() = 0;
    virtual void linkMessage(const std::string& topic, const std::string& payload, bool retained) = 0;
};

// The broker connection over libmosquitto, run by the one event thread: its
// socket watched by QSocketNotifiers (mosquitto_loop_read / _write), the
// keepalive by a one-second QTimer (mosquitto_loop_misc). No thread of the
// library's own, so that every bus transaction still runs whole on the event
// thread. The connection is made without blocking: a host name is looked up
// off the event thread before every attempt, a name that does not resolve is
// a failed attempt, and the library is given the address to connect to, so
// that its own lookup never waits; an address refused, at once or before the
// broker answers, gives way to the next. With TLS the certificate is checked
// against the name, and the name is what the broker is told (SNI). A failed or lost connection is tried
// again on the settings' schedule (1 s, doubling up to 30 s, by default), and
// so is one the broker dropped soon after it began; after kDropsForHint of
// those in a row, one line says another client may be using the id. A TLS
// handshake that fails says why from the check of the broker's certificate
// (not for this name or address, an unknown CA, expired) or the broker's
// alert; a broker silent for the settings' keepAlive, at the login or
// after a ping, is said with the time waited.
// Each new reason for not being connected is one line on `diagnostics`, and
// so is each new reason a packet could not be sent and each subscription the
// broker refused; the password never is.
class MosquittoLink : public BrokerLink {
public:
    static constexpr int kDropsForHint = 3;
    // The largest packet the broker may send us (MQTT 5's Maximum Packet
    // Size): the largest command is a few hundred bytes (a topic of at most
    // ~100, "velmora/" + a 64-character id + "analog-out/4/set", or Home
    // Assistant's status under a prefix of at most 128, and a payload of a
    // few), so that a message of megabytes is never sent to us at all.
    static constexpr uint32_t kLargestPacket = 16 * 1024;

    // No connection attempt yet. A CA file that loadCaFile refuses, or that
    // libmosquitto cannot use, throws std::runtime_error with a line that
    // names it.
    MosquittoLink(LinkSettings settings, LinkEvents& events, std::ostream& diagnostics);
    // Connected: publishes the will's payload itself, then disconnects.
    ~MosquittoLink() override;
    MosquittoLink(const MosquittoLink&) = delete;
    MosquittoLink& operator=(const MosquittoLink&) = delete;

    void start();
    bool connected() const override { return connected_; }
    // What a service status shows: connected, connecting, or why not.
    const std::string& status() const { return status_; }
    void setStatusChanged(std::function<void()> changed) { statusChanged_ = std::move(changed); }

    void publish(const std::string& topic, const std::string& payload, bool retain) override;
    void subscribe(const std::string& filter) override;

    // The wait before attempt number `failures` + 1.
    static std::chrono::milliseconds retryDelay(const RetrySchedule& schedule, int failures);
    // The same on the default schedule, in whole seconds.
    static std::chrono::seconds retryDelay(int failures);
    // What `failures` becomes when a connection that lasted `lasted` is lost.
    static int failuresAfterLoss(const RetrySchedule& schedule, int failures, std::chrono::milliseconds lasted);

private:
    static void onConnect(mosquitto* client, void* self, int result);
    static void onSubscribe(mosquitto* client, void* self, int mid, int count, const int* granted);
    static void onMessage(mosquitto* client, void* self, const mosquitto_message* message);
    static void onTlsState(const ssl_st* connection, int where, int result);
    static int onVerify(int passed, x509_store_ctx_st* store);

    // kLargestPacket in every CONNECT.
    void announceLargestPacket();
    // The CA to trust, and that the broker's certificate must pass.
    void useTls();
    void attempt();
    // Connects to the first of `hosts` that takes the connection.
    void connectTo(std::vector<std::string> hosts);
    // The next of them the library can start on.
    void connectNext();
    void watchSocket();
    void stopWatching();
    // Whether the peer is gone from the socket.
    bool hungUp();
    // Whether it left bytes we have not read, in the socket or in OpenSSL.
    bool unread();
    void readable();
    void writable();
    // After every call into the library: the connection lost, or what its
    // callbacks left to tell. `lastReads`: the reads so far of what the
    // broker left before it hung up.
    void settle(int result, int error, int lastReads = 0);
    // The broker's answer to the login; false when it refused it.
    bool answered(int code);
    // The broker's answer to subscription `mid`.
    void subscribed(int mid, int code);
    // Why this attempt's TLS handshake failed, and what to do about it.
    std::pair<std::string, std::string> tlsTrouble() const;
    // The broker said nothing for the keep-alive: at the login or later.
    std::pair<std::string, std::string> silence() const;
    // Not connected, or no longer, for `reason`; `remedy` in place of the
    // usual question. Said once for each `kind` (the reason, unless given).
    void lose(const std::string& reason, const std::string& remedy = {}, const std::string& kind = {});
    // Connected for the schedule's `steady`: drops no longer count, and a
    // hint given is answered with a line.
    void heldSteady();
    void report(const std::string& line, const std::string& kind);
    // A packet the library would not send, said once for each reason while
    // connected.
    void unsent(const std::string& what, int result, int error);
    void setStatus(std::string status);
    void updateWriteInterest();

    LinkSettings settings_;
    LinkEvents& events_;
    std::ostream& diagnostics_;
    mosquitto* client_ = nullptr;
    net::HostLookup lookup_;
    std::unique_ptr<QSocketNotifier> reader_;
    std::unique_ptr<QSocketNotifier> writer_;
    QTimer keepAlive_;
    QTimer retry_;
    QTimer steady_;  // the connection has lasted: the schedule starts over
    bool connected_ = false;
    int failures_ = 0;
    std::chrono::steady_clock::time_point connectedAt_;
    std::chrono::steady_clock::time_point attemptedAt_;  // this attempt's connection began
    std::chrono::steady_clock::time_point heardAt_;      // the socket last had something to read
    int drops_ = 0;                                      // connections in a row dropped soon after they began
    bool hintedSharedId_ = false;                        // since the last steady connection
    std::vector<std::string> hosts_;                     // this attempt's addresses
    std::size_t nextHost_ = 0;
    std::set<std::string> reported_;            // why not connected, since the last connection
    std::set<std::string> unsentReasons_;       // since a connection began after none that dropped
    std::map<int, std::string> subscriptions_;  // awaiting the broker's answer, by message id
    std::set<std::string> refusedFilters_;      // said once, until the broker takes one again
    std::string status_;
    std::function<void()> statusChanged_;

    // What the TLS handshake of this attempt met, from OpenSSL's callbacks.
    struct Handshake {
        int verifyError = 0;  // X509_V_OK: the certificate passed, or was not checked yet
        int depth = 0;        // of the certificate that failed, 0 the broker's own
        std::string subject;  // of that certificate
        std::string issuer;
        std::string validity;            // the date the failure is about, for a time error
        std::vector<std::string> names;  // what the broker's certificate is for
        int alert = -1;                  // an alert the broker sent, if any
        bool done = false;               // the handshake ended well for us
    };
    Handshake handshake_;

    // Left by the callbacks for settle().
    std::optional<int> connack_;
    struct Suback {
        int mid = 0;
        int code = 0;
    };
    std::vector<Suback> subacks_;
    struct Message {
        std::string topic;
        std::string payload;
        bool retained = false;
        std::size_t oversize = 0;  // its size, when it was too large to take
    };
    std::vector<Message> messages_;
};

}  // namespace velmora::mqtt
