#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>

namespace velmora::mqtt {

// A file a person names for a setting (the password file, the CA), read
// whole at start-up. Only a regular file is read: a named pipe would hold
// the start-up until someone writes to it, and a device such as /dev/zero
// never ends, so either is refused without a read; so is a file larger than
// `largest` bytes.
struct InputFile {
    std::string text;
    std::string error;  // "is a folder, not a file", ... (the path is the caller's to say); empty when read
    mode_t mode = 0;    // its permission bits, once opened
    // Whether users other than its owner may read it.
    bool othersMayRead() const;
};
InputFile readInputFile(const std::string& path, std::size_t largest);

}  // namespace velmora::mqtt
