#pragma once

#include <string>

namespace velmora::app {

// A function as a module exports it, its type not known yet.
using ModuleFunction = void (*)();

// The function `entryName` of the program's module `fileName`, which is
// beside the executable in the build tree and in the private library
// directory once installed. The module is loaded and never unloaded: what
// it hands out runs its code until the program ends. Null, with why in
// `failure`, when the module or the function cannot be had.
ModuleFunction moduleEntry(const char* fileName, const char* entryName, std::string& failure);

// Whether the program's module `fileName` is there at all: a package of its
// own installs it.
bool moduleInstalled(const char* fileName);

// The table of functions that the module's entry, of type
// `const Module* (*)()`, returns; null, with why in `failure`.
template <typename Module>
const Module* loadModule(const char* fileName, const char* entryName, std::string& failure) {
    using Entry = const Module* (*)();
    const ModuleFunction entry = moduleEntry(fileName, entryName, failure);
    return entry != nullptr ? reinterpret_cast<Entry>(entry)() : nullptr;
}

}  // namespace velmora::app
