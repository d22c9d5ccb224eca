#include "app/ModuleFile.h"

#include <system_error>

namespace velmora::app {

std::filesystem::path moduleFile(const char* fileName, std::string& failure)
{
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        failure = "cannot find the executable: " + error.message();
        return {};
    }
    const std::filesystem::path directory = executable.parent_path();
    const std::filesystem::path beside = directory / fileName;
    if (std::filesystem::exists(beside, error)) {
        return beside;
    }
    return (directory / VELMORA_MODULE_DIR_FROM_PROGRAM / fileName).lexically_normal();
}

}  // namespace velmora::app
