// libFuzzer's entry: every input is a text message a board viewer sent.
#include "tests/fuzz/BoardCommandCheck.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    velmora::fuzz::checkBoardCommand(data, size);
    return 0;
}
