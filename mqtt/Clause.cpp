/*
 * Cuts trailing periods and white space off a message; one of nothing else becomes empty.
 */
#include "mqtt/Clause.h"

namespace velmora::mqtt {

std::string clause(std::string_view libraryText) {
    const std::size_t end = libraryText.find_last_not_of(". \t\r\n");
    return std::string(end == std::string_view::npos ? std::string_view() : libraryText.substr(0, end + 1));
}

}  // namespace velmora::mqtt
