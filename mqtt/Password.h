#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace velmora::mqtt {

// The broker password, or why it cannot be had. Never on the command line:
// it is the first line of `passwordFile` when one is given, else of the
// service manager's credential mqtt-password in `credentialsDirectory`
// ($CREDENTIALS_DIRECTORY) when that file exists; none otherwise. The line
// end is not part of it. The file is read as an InputFile: a regular file of
// at most kLargestPasswordFile bytes.
struct PasswordLookup {
    std::optional<std::string> password;
    std::string error;    // names the file and what to do; empty when fine
    std::string warning;  // the file may be read by others: what to do; empty when not
    std::string source;   // where the password came from: "the password file PATH", "the credential mqtt-password"
};
inline constexpr std::size_t kLargestPasswordFile = 4096;
PasswordLookup lookUpPassword(const std::optional<std::string>& passwordFile,
                              const std::optional<std::string>& credentialsDirectory);

}  // namespace velmora::mqtt
