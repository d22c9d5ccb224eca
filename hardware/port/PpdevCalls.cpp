#include "hardware/port/PpdevCalls.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

namespace velmora::hardware {

int SystemPpdevCalls::open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    return fd >= 0 ? fd : -errno;
}

int SystemPpdevCalls::ioctl(int fd, unsigned long request, unsigned char* value) {
    return ::ioctl(fd, request, value) == 0 ? 0 : errno;
}

void SystemPpdevCalls::close(int fd) {
    ::close(fd);
}

PpdevCalls::Access SystemPpdevCalls::access(const std::string& path) {
    Access access;
    access.underServiceManager = std::getenv("INVOCATION_ID") != nullptr;
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return access;
    }
    std::vector<char> names(4096);
    struct group entry {};
    struct group* found = nullptr;
    if (::getgrgid_r(status.st_gid, &entry, names.data(), names.size(), &found) == 0 && found != nullptr) {
        access.group = found->gr_name;
    }
    const int count = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(count > 0 ? static_cast<std::size_t>(count) : 0);
    if (count > 0 && ::getgroups(count, groups.data()) < 0) {
        groups.clear();
    }
    access.inGroup = ::getegid() == status.st_gid ||
                     std::find(groups.begin(), groups.end(), status.st_gid) != groups.end();
    return access;
}

}  // namespace velmora::hardware
