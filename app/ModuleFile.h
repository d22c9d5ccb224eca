#pragma once

#include <filesystem>
#include <string>

namespace velmora::app {

// Where the program's module `fileName` is: beside the executable in the
// build tree, in the private library directory once installed. Empty, with
// why in `failure`, when the executable cannot be found.
std::filesystem::path moduleFile(const char* fileName, std::string& failure);

}  // namespace velmora::app
