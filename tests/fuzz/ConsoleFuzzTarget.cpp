// libFuzzer's entry: every input is a console script (ConsoleScript.h).
#include "tests/fuzz/ConsoleScript.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    velmora::fuzz::playConsoleScript(data, size);
    return 0;
}
