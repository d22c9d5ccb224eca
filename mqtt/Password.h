#pragma once

#include <optional>
#include <string>

namespace velmora::mqtt {

// The broker password, or why it cannot be had. Never on the command line:
// it is the first line of `passwordFile` when one is given, else of the
// service manager's credential mqtt-password in `credentialsDirectory`
// ($CREDENTIALS_DIRECTORY) when that file exists; none otherwise. The line
// end is not part of it.
struct PasswordLookup {
    std::optional<std::string> password;
    std::string error;  // names the file and what to do; empty when fine
};
PasswordLookup lookUpPassword(const std::optional<std::string>& passwordFile,
                              const std::optional<std::string>& credentialsDirectory);

}  // namespace velmora::mqtt
