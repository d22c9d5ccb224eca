#pragma once

#include "net/Transport.h"

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace velmora::testing {

// A transport that records every call: each send as its own entry, every
// other operation as a line in `calls` ("setLocalPort 23", "Listen", "Close",
// "Accept 7", "refuse 9", "turnAwayPending"). Tests raise the events through it.
class FakeSocket : public net::Transport {
public:
    std::vector<std::string> sends;
    std::vector<std::string> calls;
    // While set, Listen fails with this reason.
    std::optional<std::string> listenFailure;
    bool listening = false;
    bool connected = false;
    // What bytesWaiting reports: sends the client has not taken yet.
    std::size_t waiting = 0;

    void setEvents(console::SocketEvents* events) override { events_ = events; }
    void setLocalPort(int32_t port) override { calls.push_back("setLocalPort " + std::to_string(port)); }
    std::optional<std::string> Listen() override {
        calls.push_back("Listen");
        listening = !listenFailure;
        return listenFailure;
    }
    void Close() override {
        calls.push_back("Close");
        listening = false;
        connected = false;
    }
    void Accept(int32_t requestID) override {
        calls.push_back("Accept " + std::to_string(requestID));
        remoteHostIP_ = requestHostIP(requestID);
        requests_.erase(requestID);
        connected = true;
    }
    void SendData(const std::string& text) override { sends.push_back(text); }
    std::size_t bytesWaiting() const override { return waiting; }
    std::string GetData() override { return std::exchange(pending_, {}); }
    std::string RemoteHostIP() const override { return remoteHostIP_; }
    std::string requestHostIP(int32_t requestID) const override {
        const auto request = requests_.find(requestID);
        if (request == requests_.end()) {
            throw std::logic_error("no pending request " + std::to_string(requestID));
        }
        return request->second;
    }
    void refuse(int32_t requestID) override {
        calls.push_back("refuse " + std::to_string(requestID));
        requests_.erase(requestID);
    }
    void turnAwayPending() override {
        calls.push_back("turnAwayPending");
        requests_.clear();
    }

    // A client at `address` asks to connect.
    void request(int32_t requestID, const std::string& address) {
        requests_[requestID] = address;
        events().Winsock1_ConnectionRequest(requestID);
    }
    // One chunk arrives from the client.
    void receive(const std::string& chunk) {
        pending_ += chunk;
        events().Winsock1_DataArrival(static_cast<int32_t>(pending_.size()));
    }
    void peerCloses() { events().Winsock1_Close(); }
    void fail() { events().Winsock1_Error({10053, "connection aborted"}); }

    // Everything sent, as the client's terminal receives it.
    std::string received() const {
        std::string all;
        for (const auto& text : sends) {
            all += text;
        }
        return all;
    }
    void clearLog() {
        sends.clear();
        calls.clear();
    }

private:
    console::SocketEvents& events() {
        if (events_ == nullptr) {
            throw std::logic_error("no events registered");
        }
        return *events_;
    }

    console::SocketEvents* events_ = nullptr;
    std::map<int32_t, std::string> requests_;
    std::string remoteHostIP_;
    std::string pending_;
};

}  // namespace velmora::testing
