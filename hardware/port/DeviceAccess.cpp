/*
 * Finds out which group owns a device file and whether this process belongs to it, then turns that
 * into one piece of advice for a refused open.
 */
#include "hardware/port/DeviceAccess.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace velmora::hardware {

DeviceAccess readDeviceAccess(const std::string& path) {
    DeviceAccess access;
    access.underServiceManager = std::getenv("INVOCATION_ID") != nullptr;
    struct stat status {};
    // When stat() fails, group stays empty and inGroup false, so refusalAdvice() recommends
    // joining the usual group.
    if (::stat(path.c_str(), &status) != 0) {
        return access;
    }
    std::vector<char> names(4096);
    struct group entry {};
    struct group* found = nullptr;
    // getgrgid_r() also returns 0 when the group has no entry, leaving found null. The name points
    // into names, so it is copied before that buffer goes.
    if (::getgrgid_r(status.st_gid, &entry, names.data(), names.size(), &found) == 0 && found != nullptr) {
        access.group = found->gr_name;
    }
    const int count = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(count > 0 ? static_cast<std::size_t>(count) : 0);
    if (count > 0 && ::getgroups(count, groups.data()) < 0) {
        groups.clear();
    }
    // The effective group is compared separately because getgroups() need not include it.
    access.inGroup =
        ::getegid() == status.st_gid || std::find(groups.begin(), groups.end(), status.st_gid) != groups.end();
    return access;
}

std::string refusalAdvice(const std::string& device, const DeviceAccess& access, const std::string& usualGroup,
                          const std::string& serviceRules) {
    const std::string group = access.group.empty() ? usualGroup : access.group;
    if (!access.inGroup) {
        return "add the user to group " + group + " (and log in again)";
    }
    if (access.underServiceManager) {
        return "the user is in group " + group + " already: the service's device rules refuse it (" + serviceRules +
               ")";
    }
    return "the user is in group " + group + " already: check the device's mode (ls -l " + device +
           ") and the device rules of any container or service this runs in";
}

}  // namespace velmora::hardware
