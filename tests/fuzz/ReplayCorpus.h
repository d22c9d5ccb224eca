#pragma once

// Reads every file of the corpus directories given as the fuzz target would,
// without libFuzzer, for the test suite: each file's bytes to `check`.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace velmora::fuzz {

inline int replayCorpus(int argc, char** argv, void (*check)(const uint8_t* data, std::size_t size)) {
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
            check(bytes.data(), bytes.size());
            ++checked;
        }
    }
    std::printf("%d inputs checked\n", checked);
    return checked > 0 ? 0 : 1;
}

}  // namespace velmora::fuzz
