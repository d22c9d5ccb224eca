#include "web/ClientFrames.h"

#include <algorithm>

namespace velmora::web {

namespace {

constexpr uint8_t kMaskBit = 0x80;
constexpr uint8_t kLengthBits = 0x7F;
constexpr uint8_t kLength16 = 126;
constexpr uint8_t kLength64 = 127;
constexpr std::size_t kMaskBytes = 4;

}  // namespace

bool ClientFrameReader::feed(std::string_view bytes) {
    std::size_t at = 0;
    while (!unmasked_ && at < bytes.size()) {
        if (payloadLeft_ > 0) {
            const auto skipped = static_cast<std::size_t>(std::min<uint64_t>(payloadLeft_, bytes.size() - at));
            at += skipped;
            payloadLeft_ -= skipped;
            continue;
        }
        header_[headerBytes_++] = static_cast<uint8_t>(bytes[at++]);
        if (headerBytes_ < 2) {
            continue;
        }
        if ((header_[1] & kMaskBit) == 0) {
            unmasked_ = true;
            break;
        }
        const uint8_t length = header_[1] & kLengthBits;
        const std::size_t lengthBytes = length == kLength16 ? 2 : length == kLength64 ? 8 : 0;
        if (headerBytes_ < 2 + lengthBytes + kMaskBytes) {
            continue;
        }
        uint64_t payload = length;
        if (lengthBytes > 0) {
            payload = 0;
            for (std::size_t i = 0; i < lengthBytes; ++i) {
                payload = payload << 8 | header_[2 + i];
            }
        }
        payloadLeft_ = payload;
        headerBytes_ = 0;
    }
    return !unmasked_;
}

}  // namespace velmora::web
