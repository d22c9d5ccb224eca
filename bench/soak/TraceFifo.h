#pragma once

#include <filesystem>
#include <string>

namespace velmora::soak {

// A named pipe for the server's --trace, read without blocking, so that a
// trace of any length passes through without being stored.
class TraceFifo {
public:
    // Makes the pipe and opens its reading end, so that the server's open of
    // the writing end does not wait. Throws std::system_error.
    explicit TraceFifo(std::filesystem::path path);
    ~TraceFifo();
    TraceFifo(const TraceFifo&) = delete;
    TraceFifo& operator=(const TraceFifo&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Everything written so far and not read yet; empty when there is none.
    std::string drain();

private:
    std::filesystem::path path_;
    int fd_ = -1;
};

}  // namespace velmora::soak
