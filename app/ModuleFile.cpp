/*
 * Finds a module from the running executable's own location, not the working directory, and
 * resolves one function in it. Both public functions share modulePath, so they look in the same
 * place.
 */
#include "app/ModuleFile.h"

#include <QLibrary>

#include <filesystem>
#include <system_error>

namespace velmora::app {

namespace {

// Where the module is; empty, with why in `failure`, when the executable
// cannot be found.
std::filesystem::path modulePath(const char* fileName, std::string& failure) {
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        failure = "cannot find the executable: " + error.message();
        return {};
    }
    const std::filesystem::path directory = executable.parent_path();
    const std::filesystem::path beside = directory / fileName;
    // The error_code overload does not throw: a path that cannot be examined counts as absent, and
    // the library directory is used.
    if (std::filesystem::exists(beside, error)) {
        return beside;
    }
    // Returned without a check that the file exists; moduleInstalled tests that itself, and
    // moduleEntry learns it from the failed load.
    return (directory / VELMORA_MODULE_DIR_FROM_PROGRAM / fileName).lexically_normal();
}

}  // namespace

ModuleFunction moduleEntry(const char* fileName, const char* entryName, std::string& failure) {
    const std::filesystem::path path = modulePath(fileName, failure);
    if (path.empty()) {
        return nullptr;
    }
    // Never unloaded: QLibrary leaves the module loaded when it goes.
    QLibrary library(QString::fromStdString(path.string()));
    // Resolving loads the library first if need be, so one null covers both failures and
    // errorString tells which.
    const ModuleFunction entry = library.resolve(entryName);
    if (entry == nullptr) {
        failure = library.errorString().toStdString();
    }
    return entry;
}

bool moduleInstalled(const char* fileName) {
    std::string failure;
    const std::filesystem::path path = modulePath(fileName, failure);
    std::error_code error;
    return !path.empty() && std::filesystem::exists(path, error);
}

}  // namespace velmora::app
