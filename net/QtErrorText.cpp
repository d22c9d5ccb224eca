/*
 * Trims the text and strips every trailing full stop: "Timed out..." becomes "Timed out".
 */
#include "net/QtErrorText.h"

namespace velmora::net {

std::string qtErrorText(const QString& text) {
    std::string words = text.trimmed().toStdString();
    while (!words.empty() && words.back() == '.') {
        words.pop_back();
    }
    return words;
}

}  // namespace velmora::net
