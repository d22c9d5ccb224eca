#pragma once

#include <cstdint>
#include <limits>

namespace velmora::net {

// Connection request IDs: 1, 2, ... up to the largest int32_t, then 1 again,
// so that an ID is never 0 or negative however long the server runs.
class RequestIds {
public:
    int32_t next() {
        const int32_t id = next_;
        next_ = next_ == std::numeric_limits<int32_t>::max() ? 1 : next_ + 1;
        return id;
    }

private:
    int32_t next_ = 1;
};

}  // namespace velmora::net
