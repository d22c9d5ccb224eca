#pragma once

#include <string>

namespace velmora::hardware {

// What decides whether an open of a device file that was refused may
// succeed: whether this process is in the group that owns it (its name, ""
// when unknown), and whether a service manager started it (INVOCATION_ID),
// whose device rules apply then too.
struct DeviceAccess {
    std::string group;
    bool inGroup = false;
    bool underServiceManager = false;
};

// The system's answer for `path`.
DeviceAccess readDeviceAccess(const std::string& path);

// What to do when `device` refused us: join its group (`usualGroup` when its
// own is not known), unless we are in it already; then other rules refuse it,
// a service's first of all (`serviceRules` says which unit allows what).
std::string refusalAdvice(const std::string& device, const DeviceAccess& access, const std::string& usualGroup,
                          const std::string& serviceRules);

}  // namespace velmora::hardware
