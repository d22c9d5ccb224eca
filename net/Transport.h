#pragma once

#include "console/SocketControl.h"

namespace velmora::net {

// A way for a client to reach the console (TCP, the web console's WebSocket),
// behind the socket contract. ClientSocketControl serves several as the one
// client; when one of them brings the client it serves, the others' waiting
// requests are turned away with this.
class Transport : public console::SocketControl {
public:
    // Closes every pending request as busy: another client is served. For
    // TCP that is the same as refuse; a WebSocket is told why.
    virtual void turnAwayPending() = 0;
};

}  // namespace velmora::net
