/*
 * Passes port access on to the system's own calls where the processor is x86, and otherwise
 * refuses access with ENOSYS.
 */
#include "hardware/port/RawIo.h"

#include <cerrno>

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define VELMORA_HAS_IO_INSTRUCTIONS 1
#endif

namespace velmora::hardware {

#ifdef VELMORA_HAS_IO_INSTRUCTIONS

int SystemRawIo::ioperm(unsigned long from, unsigned long count, bool on) {
    // The system call returns -1 and sets errno on failure; callers get that value directly.
    return ::ioperm(from, count, on ? 1 : 0) == 0 ? 0 : errno;
}

uint8_t SystemRawIo::inb(uint16_t port) { return ::inb(port); }

// The library function takes the value first and the port second.
void SystemRawIo::outb(uint16_t port, uint8_t value) { ::outb(value, port); }

#else

int SystemRawIo::ioperm(unsigned long, unsigned long, bool) { return ENOSYS; }

// Never reached: without ioperm no RawPort exists.
uint8_t SystemRawIo::inb(uint16_t) { return 0xFF; }

void SystemRawIo::outb(uint16_t, uint8_t) {}

#endif

}  // namespace velmora::hardware
