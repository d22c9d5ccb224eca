#pragma once

#include <cstddef>
#include <string_view>

namespace velmora::app {

// What makes two log lines "more like it": the opening words they share,
// found from the line alone so that no writer has to name its kinds. The
// kind is the line's words up to the first that varies from one line of a
// kind to the next, and at most kKindWords of them. A word varies when it
// holds a digit, a slash, a quote, a bracket of any kind, an @, % or =
// (numbers, addresses, ports, topics, paths, quoted names), or a colon or dot
// inside it (host:port, IPv6, host names, file names). So "turned away 10.0.0.7: ..." and "turned away
// fd00::9: ..." are both "turned away", and every "mqtt: ignored the command
// on velmora/.../set: ..." is one kind whatever its topic or reason. What
// comes after the first such word never counts, so a peer cannot make new
// kinds with the words it sends.
inline constexpr std::size_t kKindWords = 4;

// A view into `line`: its kind as above, without the space after it.
std::string_view lineKind(std::string_view line);

}  // namespace velmora::app
