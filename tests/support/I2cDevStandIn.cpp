/*
 * Keeps a table of open descriptors, each with its selected address, and sends reads and writes
 * through one function to the simulated board. A caller opens, selects an address, then transfers;
 * what reaches the board is recorded, acknowledged or not. An error set by the test is returned
 * once the descriptor is known to be open, before the board is touched.
 */
#include "tests/support/I2cDevStandIn.h"

#include <cerrno>
#include <span>

namespace velmora::testing {

// Failure is a negative errno, because a positive result is a descriptor; the path is recorded
// either way.
int I2cDevStandIn::open(const std::string& path) {
    opened.push_back(path);
    if (openError != 0) {
        return -openError;
    }
    addresses_[next_] = 0;
    return next_++;
}

int I2cDevStandIn::functionality(int fd, unsigned long& result) {
    if (!addresses_.contains(fd)) {
        return EBADF;
    }
    if (functionalityError != 0) {
        return functionalityError;
    }
    result = functions;
    return 0;
}

int I2cDevStandIn::setAddress(int fd, int address) {
    if (!addresses_.contains(fd)) {
        return EBADF;
    }
    if (address < 0 || address > 0x7F) {
        return EINVAL;
    }
    addresses_[fd] = address;
    return 0;
}

int I2cDevStandIn::write(int fd, const uint8_t* bytes, std::size_t count) {
    return transfer(fd, false, const_cast<uint8_t*>(bytes), count);
}

int I2cDevStandIn::read(int fd, uint8_t* bytes, std::size_t count) { return transfer(fd, true, bytes, count); }

int I2cDevStandIn::transfer(int fd, bool read, uint8_t* bytes, std::size_t count) {
    const auto file = addresses_.find(fd);
    if (file == addresses_.end()) {
        return EBADF;
    }
    if (transferError != 0) {
        return transferError;
    }
    const auto address = static_cast<uint8_t>(file->second);
    const std::span<uint8_t> data(bytes, count);
    const bool answered = read ? board_.adapterRead(address, data) : board_.adapterWrite(address, data);
    Transfer record{file->second, read, {}, answered};
    // An unanswered read has no data to keep, so its `bytes` stay empty.
    if (!read || answered) {
        record.bytes.assign(data.begin(), data.end());
    }
    transfers.push_back(record);
    return answered ? 0 : nackError;
}

void I2cDevStandIn::close(int fd) {
    closed.push_back(fd);
    addresses_.erase(fd);
}

}  // namespace velmora::testing
