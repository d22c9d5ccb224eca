#pragma once

#include <functional>
#include <stdexcept>
#include <string>

namespace velmora::hardware {

// A port that cannot be had at start: the message is one line that names the
// device or the address, the reason and what to do.
class PortOpenError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A port lost after the start (an access failed): one line saying which and why.
class PortLostError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Told of a lost port, with the one line; must not return to carry on as if
// the access had worked. When it does return, PortLostError is thrown.
using PortFailureHandler = std::function<void(const std::string& line)>;

}  // namespace velmora::hardware
