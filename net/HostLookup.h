#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velmora::net {

// A host name's addresses without holding up the event thread: the system
// resolver runs on Qt's lookup thread, and the answer comes back on the
// event thread. One lookup at a time; a new one, or the end of this object,
// drops the answer of the one before.
class HostLookup {
public:
    // The addresses as numeric text, in the resolver's order; empty with
    // `error` saying why there are none.
    using Answer = std::function<void(const std::vector<std::string>& addresses, const std::string& error)>;

    HostLookup();
    ~HostLookup();
    HostLookup(const HostLookup&) = delete;
    HostLookup& operator=(const HostLookup&) = delete;

    void lookUp(const std::string& name, Answer answer);
    void cancel();

    // Whether `host` is an IPv4 or IPv6 address already, with nothing to look up.
    static bool isAddress(const std::string& host);

private:
    // The answer's receiver: gone with a cancelled lookup, so that it never arrives.
    std::unique_ptr<QObject> receiver_;
};

}  // namespace velmora::net
