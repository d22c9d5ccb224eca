/*
 * Maps parallel-port ioctl requests onto register accesses of the simulated board, keeping
 * per-handle state for exclusivity, registration and claim. A handle is opened, may ask for
 * exclusive use, claims the port, and only then reaches the registers. All handles share one port,
 * so a claim by one is checked against the others.
 */
#include "tests/support/PpdevStandIn.h"

#include <sys/ioctl.h>

#include <linux/ppdev.h>  // after ioctl.h, whose _IO macros it uses

#include <algorithm>
#include <cerrno>

namespace velmora::testing {

PpdevStandIn::PpdevStandIn(hardware::SimulatedBoard& board, int16_t base) : board_(board), base_(base) {}

uint64_t PpdevStandIn::open() {
    handles_[next_] = Handle{};
    return next_++;
}

void PpdevStandIn::close(uint64_t handle) { handles_.erase(handle); }

int PpdevStandIn::claim(uint64_t id, Handle& handle) {
    if (handle.claimed) {
        return EINVAL;  // already ours
    }
    // Registration happens once and outlives PPRELEASE, and it stays even when the claim below
    // ends in EBUSY. Exclusivity conflicts in both directions: an exclusive newcomer fails if
    // another handle is registered, and an ordinary one fails if a registered handle is exclusive.
    if (!handle.registered) {
        const bool shared = std::any_of(handles_.begin(), handles_.end(), [&](const auto& other) {
            return other.first != id && other.second.registered && (handle.exclusive || other.second.exclusive);
        });
        if (shared) {
            return ENXIO;
        }
        handle.registered = true;
    }
    const bool taken = std::any_of(handles_.begin(), handles_.end(),
                                   [&](const auto& other) { return other.first != id && other.second.claimed; });
    if (taken) {
        return EBUSY;  // the kernel would wait; a stand-in must not
    }
    handle.claimed = true;
    return 0;
}

int PpdevStandIn::ioctl(uint64_t id, unsigned long request, unsigned char* value) {
    ++requests_;
    const auto found = handles_.find(id);
    if (found == handles_.end()) {
        return EBADF;
    }
    Handle& handle = found->second;
    switch (request) {
    case PPEXCL:
        if (handle.registered) {
            return handle.exclusive ? 0 : EINVAL;  // too late
        }
        handle.exclusive = true;
        return 0;
    case PPCLAIM: return claim(id, handle);
    case PPRELEASE:
        if (!handle.claimed) {
            return EINVAL;
        }
        handle.claimed = false;
        return 0;
    // Register requests leave this switch to share the claim and null checks below; an unknown
    // request gets ENOTTY before either.
    case PPRDATA:
    case PPWDATA:
    case PPRSTATUS:
    case PPRCONTROL:
    case PPWCONTROL: break;
    default: return ENOTTY;
    }
    if (!handle.claimed) {
        return EINVAL;  // claim the port first
    }
    if (value == nullptr) {
        return EFAULT;
    }
    ++registerRequests_;
    switch (request) {
    case PPRDATA: *value = static_cast<unsigned char>(board_.Inp32(base_)); break;
    case PPWDATA: board_.Out32(base_, *value); break;
    case PPRSTATUS: *value = static_cast<unsigned char>(board_.Inp32(static_cast<int16_t>(base_ + 1))); break;
    case PPRCONTROL: *value = static_cast<unsigned char>(board_.Inp32(static_cast<int16_t>(base_ + 2))); break;
    // Only PPWCONTROL can arrive here. With base 0x378, data is at 0x378, status at 0x379 and
    // control at 0x37A.
    default: board_.Out32(static_cast<int16_t>(base_ + 2), *value); break;
    }
    return 0;
}

}  // namespace velmora::testing
