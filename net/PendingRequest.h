#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace velmora::net {

// The pending request `requestID` in a control's table of them; one that is
// not there throws std::invalid_argument.
template <class Requests>
const typename Requests::mapped_type& pendingRequest(const Requests& requests, int32_t requestID, const char* owner) {
    const auto found = requests.find(requestID);
    if (found == requests.end()) {
        throw std::invalid_argument(std::string(owner) + ": no pending request " + std::to_string(requestID));
    }
    return found->second;
}

}  // namespace velmora::net
