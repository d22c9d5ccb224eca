// Reads every file of the board commands' corpus as the fuzz target would,
// without libFuzzer: for the test suite.
#include "tests/fuzz/BoardCommandCheck.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char** argv) {
    int checked = 0;
    for (int i = 1; i < argc; ++i) {
        if (!std::filesystem::is_directory(argv[i])) {
            std::fprintf(stderr, "no such corpus: %s\n", argv[i]);
            return 1;
        }
        for (const auto& entry : std::filesystem::recursive_directory_iterator(argv[i])) {
            if (!entry.is_regular_file()) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            velmora::fuzz::checkBoardCommand(bytes.data(), bytes.size());
            ++checked;
        }
    }
    std::printf("%d inputs checked\n", checked);
    return checked > 0 ? 0 : 1;
}
