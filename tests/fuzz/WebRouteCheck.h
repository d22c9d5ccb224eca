#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora::fuzz {

// Reads `data` as the bytes a peer sent the web port: parses a head from
// them, routes it and renders the refusal, and aborts if any of it breaks
// its contract (a head longer than the bytes, a file route without its file,
// a kept-alive connection with a body it would not skip, an answer whose
// Content-Length is not its body); and reads them as a WebSocket client's
// frames, whose verdict (masked or not) must not depend on where they are cut.
void checkWebRoute(const uint8_t* data, std::size_t size);

}  // namespace velmora::fuzz
