/*
 * Replays a flat list of recorded port accesses through a small state machine and gives back the
 * transactions they formed. Control writes move the two lines and yield START, STOP and clock
 * edges; status reads can only pull down the bit of the clock then high. Bits gather until nine
 * make a byte, and a STOP moves the finished transaction to the result. The accesses must come in
 * recorded order, since an edge is judged against the levels the write before it left.
 */
#include "tests/support/TransactionDecoder.h"

#include <optional>
#include <stdexcept>
#include <string>

namespace velmora::testing {

namespace {

constexpr int16_t kSclLowBit = 8;
constexpr int16_t kSdaLowBit = 2;
constexpr int16_t kSdaInBit = 0x10;

class Decoder {
public:
    void control(int16_t value, std::size_t index) {
        const bool scl = (value & kSclLowBit) == 0;
        const bool sda = (value & kSdaLowBit) == 0;
        // Which line moved first would be unknown. Going from 0 to 10 drops both at once, which
        // could be a START and then a clock fall, or a clock fall and then a data change.
        if (scl != scl_ && sda != sda_) {
            fail("SCL and SDA change in one write", index);
        }
        if (scl_ && scl) {
            if (sda_ && !sda) {
                start(index);
            } else if (!sda_ && sda) {
                stop(index);
            }
        } else if (!scl_ && scl) {
            if (!open_) {
                fail("SCL clocks outside a transaction", index);
            }
            // Only the master's level so far; status() may still pull it low before the falling
            // edge hands it to take().
            bit_ = sda;
        } else if (scl_ && !scl && open_ && bit_) {
            // The fall right after START does not get here, because start() emptied bit_. Counting
            // it would shift every byte by one bit.
            take(*bit_);
            bit_.reset();
        }
        scl_ = scl;
        sda_ = sda;
    }

    void status(int16_t value) {
        // A read can lower the bit but not raise it. In a received byte the master leaves SDA
        // high, so the bit starts true and a status of 0 makes it false.
        if (open_ && scl_ && bit_) {
            *bit_ = *bit_ && (value & kSdaInBit) != 0;
        }
    }

    std::vector<Transaction> finish() {
        if (open_) {
            fail("transaction without STOP at the end of the record", 0);
        }
        return std::move(done_);
    }

private:
    [[noreturn]] static void fail(const std::string& what, std::size_t index) {
        throw std::runtime_error("decodeTransactions: " + what + " (access " + std::to_string(index) + ")");
    }

    void start(std::size_t index) {
        if (open_) {
            fail("repeated START", index);
        }
        open_ = true;
        current_ = Transaction{};
        bits_.clear();
        bit_.reset();  // the clock that rose before START carries no bit
    }

    void stop(std::size_t index) {
        if (!open_) {
            return;  // releasing an idle bus: no transaction
        }
        // The clock that rises for the STOP itself has not fallen yet and so is not counted. An
        // address and one byte leave 18 bits, which passes; a STOP after 8 bits does not.
        if (bits_.size() % 9 != 0 || bits_.empty()) {
            fail("STOP after " + std::to_string(bits_.size()) + " bits, not whole bytes", index);
        }
        open_ = false;
        done_.push_back(std::move(current_));
    }

    void take(bool bit) {
        bits_.push_back(bit);
        if (bits_.size() % 9 != 0) {
            return;
        }
        int byte = 0;
        // Takes the last nine bits but the ninth, highest first: 1 0 1 0 0 1 0 1 gives 0xA5.
        for (std::size_t i = bits_.size() - 9; i < bits_.size() - 1; ++i) {
            byte = byte * 2 + (bits_[i] ? 1 : 0);
        }
        const bool ninthLow = !bits_.back();
        // The address's ninth clock is not kept, so `bytes` and `sdaLowOnNinth` stay the same
        // length.
        if (bits_.size() == 9) {
            current_.address = static_cast<int16_t>(byte);
        } else {
            current_.bytes.push_back(static_cast<int16_t>(byte));
            current_.sdaLowOnNinth.push_back(ninthLow);
        }
    }

    bool scl_ = true;
    bool sda_ = true;
    bool open_ = false;
    std::optional<bool> bit_;  // SDA of the clock now high
    std::vector<bool> bits_;
    Transaction current_;
    std::vector<Transaction> done_;
};

}  // namespace

std::ostream& operator<<(std::ostream& out, const Transaction& transaction) {
    out << (transaction.isRead() ? "read " : "write ") << transaction.address << ':';
    for (auto b : transaction.bytes) {
        out << ' ' << b;
    }
    return out;
}

std::vector<Transaction> decodeTransactions(const std::vector<PortAccessRecord>& accesses, int16_t controlPort,
                                            int16_t statusPort) {
    Decoder decoder;
    for (std::size_t i = 0; i < accesses.size(); ++i) {
        const auto& a = accesses[i];
        if (a.kind == PortAccessRecord::Kind::Write && a.port == controlPort) {
            decoder.control(a.value, i);
        } else if (a.kind == PortAccessRecord::Kind::Read && a.port == statusPort) {
            decoder.status(a.value);
        }
    }
    return decoder.finish();
}

std::vector<Transaction> takeTransactions(RecordingPort& port) {
    // Decoding comes before clearing, so if it throws, the record is still there to look at.
    auto transactions = decodeTransactions(port.accesses());
    port.clearRecord();
    return transactions;
}

}  // namespace velmora::testing
