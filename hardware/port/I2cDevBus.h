#pragma once

#include "hardware/I2cTransactions.h"
#include "hardware/port/I2cDevCalls.h"
#include "hardware/port/PortError.h"

#include <functional>
#include <string>

namespace velmora::hardware {

// The bus behind a Linux I2C adapter's device (/dev/i2c-N, i2c-dev): each
// transaction is one I2C_SLAVE for its 7-bit address (a write address 0x70
// is 0x38 there) and one write() or read(), which the adapter's driver runs
// from START to STOP. The adapter sets the clock; it needs plain I2C
// transfers (I2C_FUNC_I2C): the converters' five-byte read has no SMBus form
// that leaves their control byte alone.
//
// A device that does not acknowledge is what the adapter reports as ENXIO,
// EREMOTEIO or EIO (adapters differ), or a timeout: a transaction not
// answered, as on the parallel port. An adapter gone (ENODEV, a USB adapter
// pulled) is told once; nothing answers from then on, and every start-up
// tries to open the device again. The console keeps serving meanwhile.
class I2cDevBus : public I2cTransactions {
public:
    // Opens `device`, and asks I2C_FUNCS where the adapter answers it.
    // Throws PortOpenError with one line naming the device, the reason and
    // what to do, having closed what it opened.
    I2cDevBus(std::string device, I2cDevCalls& calls);
    ~I2cDevBus() override;
    I2cDevBus(const I2cDevBus&) = delete;
    I2cDevBus& operator=(const I2cDevBus&) = delete;

    // The adapter keeps its bus idle between transfers: nothing to do, but
    // to open a lost adapter's device again.
    void startUp() override;
    // An address that is no write address (odd, or over 0xFE) or a byte
    // outside 0..255 throws std::out_of_range before any call.
    bool write(int16_t address, std::span<const int16_t> bytes) override;
    bool read(int16_t address, std::span<int16_t> bytes) override;

    // Told, one line each, when the adapter goes away and when it is back.
    using Notice = std::function<void(const std::string& line)>;
    void setNotices(Notice notice) { notice_ = std::move(notice); }

    const std::string& device() const { return device_; }

private:
    // The transfer's errno value, 0 when it went; says so once when the
    // adapter is gone, and notes an unanswered transaction.
    bool answered(int16_t address, int error);

    std::string device_;
    I2cDevCalls& calls_;
    int fd_ = -1;
    Notice notice_;
    bool lost_ = false;
};

}  // namespace velmora::hardware
