/*
 * Turns the first line of a file into the broker password, or into an error text that names the
 * file and the remedy. An explicit password file wins outright: when it fails, the credential is
 * not tried. A result with neither password nor error means that no source was configured.
 */
#include "mqtt/Password.h"

#include "mqtt/InputFile.h"

#include <cstdio>
#include <filesystem>

namespace velmora::mqtt {

namespace {

// "0644", as chmod takes it.
std::string octal(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
    return text;
}

PasswordLookup readFirstLine(const std::string& path, const std::string& what) {
    const std::string remedy = "; give a file that holds the password on its first line";
    const InputFile file = readInputFile(path, kLargestPasswordFile);
    if (!file.error.empty()) {
        return {std::nullopt, what + " " + path + " " + file.error + remedy, {}, {}};
    }
    // Without a newline, find gives npos and substr takes the whole text, so a file with no line
    // end works too.
    std::string line = file.text.substr(0, file.text.find('\n'));
    // A file with CRLF line ends leaves a '\r' here, which would otherwise become part of the
    // password.
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    if (line.empty()) {
        return {std::nullopt, what + " " + path + " holds no password on its first line" + remedy, {}, {}};
    }
    PasswordLookup found{line, {}, {}, what + " " + path};
    // As the mosquitto broker warns about its own password file.
    if (file.othersMayRead()) {
        found.warning = what + " " + path + " may be read by other users (mode " + octal(file.mode) +
                        "); keep it to its owner: chmod 600 " + path;
    }
    return found;
}

}  // namespace

PasswordLookup lookUpPassword(const std::optional<std::string>& passwordFile,
                              const std::optional<std::string>& credentialsDirectory) {
    if (passwordFile) {
        return readFirstLine(*passwordFile, "the password file");
    }
    if (credentialsDirectory && !credentialsDirectory->empty()) {
        const std::filesystem::path credential = std::filesystem::path(*credentialsDirectory) / "mqtt-password";
        // With an error_code, exists does not throw: a path that cannot be examined counts as
        // absent.
        std::error_code error;
        if (std::filesystem::exists(credential, error)) {
            PasswordLookup found = readFirstLine(credential.string(), "the credential");
            found.source = "the credential mqtt-password";
            return found;
        }
    }
    return {std::nullopt, {}, {}, {}};
}

}  // namespace velmora::mqtt
