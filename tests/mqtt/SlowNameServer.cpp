// Preloaded into the program to stand in for a slow name server, so that a
// test can show what a lookup that takes seconds does without sending
// anything to one. Names under .test (reserved, never in real DNS) take
// VELMORA_TEST_LOOKUP_MS (default 5000) to answer: "broker.test" is
// 127.0.0.1, "far.test" 255.255.255.255 (no TCP connection can start there)
// and then 127.0.0.1, every other one is not found, as after a name
// server's time-out. With VELMORA_TEST_LOCALHOST_IPV6_FIRST set, "localhost"
// is ::1 and then 127.0.0.1 at once, as in a stock Debian /etc/hosts.
// Each such lookup appends "NAME event-thread" or "NAME other-thread" to the
// file VELMORA_TEST_LOOKUP_LOG, when set. Every other name goes to the C
// library as usual.

#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

using GetAddrInfo = int (*)(const char*, const char*, const addrinfo*, addrinfo**);

bool underTest(const std::string& name) {
    const std::string suffix = ".test";
    return name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

void note(const std::string& name) {
    const char* log = std::getenv("VELMORA_TEST_LOOKUP_LOG");
    if (log == nullptr) {
        return;
    }
    const std::string line = name + (::gettid() == ::getpid() ? " event-thread\n" : " other-thread\n");
    const int fd = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
        [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
        ::close(fd);
    }
}

// `first`'s addresses, then `then`'s.
int chained(GetAddrInfo next, const char* first, const char* then, const char* service, const addrinfo* hints,
            addrinfo** result) {
    addrinfo* rest = nullptr;
    const int answer = next(first, service, hints, result);
    if (answer != 0) {
        return next(then, service, hints, result);
    }
    if (next(then, service, hints, &rest) == 0) {
        addrinfo* last = *result;
        while (last->ai_next != nullptr) {
            last = last->ai_next;
        }
        last->ai_next = rest;  // freeaddrinfo frees the chain one entry at a time
    }
    return 0;
}

}  // namespace

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result) {
    static const auto next = reinterpret_cast<GetAddrInfo>(::dlsym(RTLD_NEXT, "getaddrinfo"));
    if (node != nullptr && std::string(node) == "localhost" && std::getenv("VELMORA_TEST_LOCALHOST_IPV6_FIRST")) {
        return chained(next, "::1", "127.0.0.1", service, hints, result);
    }
    if (node == nullptr || !underTest(node)) {
        return next(node, service, hints, result);
    }
    note(node);
    const char* wait = std::getenv("VELMORA_TEST_LOOKUP_MS");
    std::this_thread::sleep_for(std::chrono::milliseconds(wait != nullptr ? std::atoi(wait) : 5000));
    if (std::string(node) == "broker.test") {
        return next("127.0.0.1", service, hints, result);
    }
    if (std::string(node) == "far.test") {
        addrinfo* near = nullptr;
        const int answer = next("255.255.255.255", service, hints, result);
        if (answer != 0 || next("127.0.0.1", service, hints, &near) != 0) {
            return answer != 0 ? answer : EAI_FAIL;
        }
        addrinfo* last = *result;
        while (last->ai_next != nullptr) {
            last = last->ai_next;
        }
        last->ai_next = near;  // freeaddrinfo frees the chain one entry at a time
        return 0;
    }
    return EAI_AGAIN;
}
