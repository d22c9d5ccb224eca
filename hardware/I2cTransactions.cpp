/*
 * Records each address that fails to acknowledge once, in order of failure, then passes every
 * outcome to the hook if set.
 */
#include "hardware/I2cTransactions.h"

#include <algorithm>

namespace velmora::hardware {

void I2cTransactions::noteOutcome(int16_t address, bool acknowledged) {
    if (!acknowledged && std::find(unanswered_.begin(), unanswered_.end(), address) == unanswered_.end()) {
        unanswered_.push_back(address);
    }
    if (outcome_) {
        outcome_(address, acknowledged);
    }
}

}  // namespace velmora::hardware
