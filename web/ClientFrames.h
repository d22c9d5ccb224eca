#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace velmora::web {

// Follows the frame headers of what a WebSocket client sends, from its first
// frame on, fed in pieces as they come: a client must mask every frame
// (RFC 6455, 5.1), and Qt's QWebSocket takes unmasked ones as well.
class ClientFrameReader {
public:
    // False once a frame has come unmasked, and from then on.
    bool feed(std::string_view bytes);

private:
    // Two bytes, up to eight of length, four of mask.
    std::array<uint8_t, 14> header_{};
    std::size_t headerBytes_ = 0;
    uint64_t payloadLeft_ = 0;
    bool unmasked_ = false;
};

}  // namespace velmora::web
