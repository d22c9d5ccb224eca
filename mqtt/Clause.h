#pragma once

#include <string>
#include <string_view>

namespace velmora::mqtt {

// A library's message as a clause of one of our lines: libmosquitto's and
// Qt's texts end in a period, and ours goes on after them ("...: The
// connection was lost; trying again"). The one way a library's text joins ours.
std::string clause(std::string_view libraryText);

}  // namespace velmora::mqtt
