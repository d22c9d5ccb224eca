#include "mqtt/Password.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace velmora::mqtt {

namespace {

constexpr std::size_t kLongestPassword = 4096;

PasswordLookup readFirstLine(const std::string& path, const std::string& what) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return {std::nullopt, "cannot read " + what + " " + path + ": " + std::strerror(errno)};
    }
    std::string line;
    std::getline(file, line);
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    if (line.empty() || line.size() > kLongestPassword) {
        return {std::nullopt, what + " " + path + " holds no password on its first line"};
    }
    return {line, {}};
}

}  // namespace

PasswordLookup lookUpPassword(const std::optional<std::string>& passwordFile,
                              const std::optional<std::string>& credentialsDirectory) {
    if (passwordFile) {
        return readFirstLine(*passwordFile, "the password file");
    }
    if (credentialsDirectory && !credentialsDirectory->empty()) {
        const std::filesystem::path credential = std::filesystem::path(*credentialsDirectory) / "mqtt-password";
        std::error_code error;
        if (std::filesystem::exists(credential, error)) {
            return readFirstLine(credential.string(), "the credential");
        }
    }
    return {std::nullopt, {}};
}

}  // namespace velmora::mqtt
