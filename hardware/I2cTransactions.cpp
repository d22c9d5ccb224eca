#include "hardware/I2cTransactions.h"

#include <algorithm>

namespace velmora::hardware {

void I2cTransactions::noteUnanswered(int16_t address) {
    if (std::find(unanswered_.begin(), unanswered_.end(), address) == unanswered_.end()) {
        unanswered_.push_back(address);
    }
}

}  // namespace velmora::hardware
