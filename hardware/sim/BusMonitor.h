#pragma once

#include "hardware/sim/BusFault.h"
#include "hardware/sim/LineObserver.h"
#include "hardware/sim/Transaction.h"

#include <vector>

namespace velmora::hardware {

// Decodes the lines like a logic analyser: START, bytes with their ninth-clock
// level, STOP. A transaction enters the log when it ends (STOP or repeated
// START); one without a complete address byte is not logged but is a fault.
// The log keeps the most recent kTransactionLogCapacity transactions.
class BusMonitor : public LineObserver {
public:
    void onLines(std::chrono::nanoseconds time, bool scl, bool sda) override;

    const TransactionLog& transactions() const { return log_; }
    // Every transaction logged since the last clear, also those fallen off.
    std::size_t transactionsSeen() const { return seen_; }
    const std::vector<BusFault>& faults() const { return faults_; }
    // Empties both lists; a transaction in progress is kept.
    void clear();

private:
    void onCondition(std::chrono::nanoseconds time, bool start);
    void onSclRise(std::chrono::nanoseconds time, bool sda);
    void finish(std::chrono::nanoseconds time, bool byStop);
    void fault(std::chrono::nanoseconds time, BusFaultKind kind, std::string detail);

    TransactionLog log_;
    std::size_t seen_ = 0;
    std::vector<BusFault> faults_;
    Transaction current_;
    bool inTransaction_ = false;
    bool haveAddress_ = false;
    bool inAckClock_ = false;
    int bits_ = 0;
    uint8_t shift_ = 0;
    bool scl_ = true;
    bool sda_ = true;
};

}  // namespace velmora::hardware
