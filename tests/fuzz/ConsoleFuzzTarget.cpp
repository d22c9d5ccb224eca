// libFuzzer's entry: every input is a console script (ConsoleScript.h).
#include "tests/fuzz/ConsoleScript.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    // libFuzzer's entry holds no state of its own; the player lives as long as the process.
    static velmora::fuzz::ConsoleScriptPlayer player;
    player.play(data, size);
    return 0;
}
