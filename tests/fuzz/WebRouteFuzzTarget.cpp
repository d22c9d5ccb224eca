// libFuzzer's entry: every input is what a peer sent the web port.
#include "tests/fuzz/WebRouteCheck.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    velmora::fuzz::checkWebRoute(data, size);
    return 0;
}
