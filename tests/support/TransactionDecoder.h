#pragma once

#include "tests/support/RecordingPort.h"

#include <cstdint>
#include <ostream>
#include <vector>

namespace velmora::testing {

// One bus transaction from START to STOP.
struct Transaction {
    int16_t address = 0;              // the first byte: bus address, bit 0 set for a read
    std::vector<int16_t> bytes;       // the bytes after it: sent, or as read on SDA
    std::vector<bool> sdaLowOnNinth;  // per byte in `bytes`: SDA low in its ninth clock

    bool isRead() const { return (address & 1) != 0; }
    bool operator==(const Transaction&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Transaction& transaction);

// Rebuilds the transactions from recorded port accesses: the control writes
// give the master's SCL and SDA (bit 3 and bit 1 set pull them low); a status
// read while SCL is high is what SDA showed in that clock (wired AND with the
// master's level). START and STOP are SDA edges while SCL is high; a bit is
// taken at each SCL rising edge and counted at the falling one, nine per byte.
// Accesses to other ports are ignored. The lines start released.
//
// Throws std::runtime_error on traffic that is no well-formed transaction:
// a repeated START, a STOP inside a byte, both lines changing in one write,
// a clock outside a transaction, or a transaction left open at the end.
std::vector<Transaction> decodeTransactions(const std::vector<PortAccessRecord>& accesses, int16_t controlPort = 0x37A,
                                            int16_t statusPort = 0x379);

// The transactions recorded on `port` since the last call, which empties the record.
std::vector<Transaction> takeTransactions(RecordingPort& port);

}  // namespace velmora::testing
