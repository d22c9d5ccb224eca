#pragma once

#include <QString>

#include <string>

namespace velmora::net {

// Qt's words for an error, to stand inside one of our lines: without the
// full stop that some of them end with ("Received message is too big."),
// since ours go on after them ("; trying again").
std::string qtErrorText(const QString& text);

}  // namespace velmora::net
