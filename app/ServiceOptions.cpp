/*
 * Works out which options file belongs to the running service, from either its unit name or its
 * runtime directory. ownServiceOptions() picks the source and hands it to one of the two parsers.
 * Both accept the plain unit and its instances, and give nothing for other names.
 */
#include "app/ServiceOptions.h"

#include <systemd/sd-login.h>

#include <cstdlib>
#include <memory>
#include <string_view>

namespace velmora::app {

std::optional<ServiceOptions> serviceOptionsOf(const std::string& unitName) {
    constexpr std::string_view kSuffix = ".service";
    constexpr std::string_view kName = "velmora";
    const std::string_view name(unitName);
    // A bare ".service" is refused as well, and the length check keeps the subtraction from
    // wrapping around.
    if (name.size() <= kSuffix.size() || name.substr(name.size() - kSuffix.size()) != kSuffix) {
        return std::nullopt;
    }
    const std::string_view unit = name.substr(0, name.size() - kSuffix.size());
    if (unit == kName) {
        return ServiceOptions{std::string(unit), "/etc/default/velmora"};
    }
    // The template's instance reads /etc/default/velmora-%i, its name as written.
    if (unit.size() > kName.size() + 1 && unit.substr(0, kName.size() + 1) == "velmora@") {
        return ServiceOptions{std::string(unit), "/etc/default/velmora-" + std::string(unit.substr(kName.size() + 1))};
    }
    return std::nullopt;
}

std::optional<ServiceOptions> serviceOptionsOfRuntimeDirectory(const std::string& directory) {
    constexpr std::string_view kRun = "/run/";
    constexpr std::string_view kInstance = "velmora-";
    const std::string_view path(directory);
    if (path.substr(0, kRun.size()) != kRun) {
        return std::nullopt;
    }
    const std::string_view name = path.substr(kRun.size());
    if (name == "velmora") {
        return ServiceOptions{"velmora", "/etc/default/velmora"};
    }
    // A slash would mean a directory further down, such as /run/velmora-a/b, which is not an
    // instance's own.
    if (name.size() > kInstance.size() && name.substr(0, kInstance.size()) == kInstance &&
        name.find('/') == std::string_view::npos) {
        const std::string instance(name.substr(kInstance.size()));
        return ServiceOptions{"velmora@" + instance, "/etc/default/velmora-" + instance};
    }
    return std::nullopt;
}

std::optional<ServiceOptions> ownServiceOptions() {
    if (std::getenv("INVOCATION_ID") == nullptr) {
        return std::nullopt;
    }
    char* unit = nullptr;
    // Pid 0 means the calling process. Once a unit is found its name settles the answer, even if
    // that is nothing; the runtime directory is consulted only when the lookup fails.
    if (sd_pid_get_unit(0, &unit) >= 0 && unit != nullptr) {
        // The library allocates the name with malloc and leaves it to the caller to free; the
        // result holds its own copies.
        const std::unique_ptr<char, decltype(&std::free)> owned(unit, &std::free);
        return serviceOptionsOf(unit);
    }
    const char* directory = std::getenv("RUNTIME_DIRECTORY");
    return directory != nullptr ? serviceOptionsOfRuntimeDirectory(directory) : std::nullopt;
}

}  // namespace velmora::app
