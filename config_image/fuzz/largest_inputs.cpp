// The count behind largest_inputs.h. The inputs a run starts from are the
// files of the folders on its command line, read once before it begins;
// an input whose bytes match one of them is not the run's own. A run whose
// input bound (-max_len) is below one of them stops at once: libFuzzer
// would cut that input short, and the largest inputs would never be read.
#include "largest_inputs.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <unordered_set>

namespace config_image::testing {
namespace {

struct Counts {
    std::unordered_set<size_t> startingInputs;  // hashes of the bytes
    size_t longestStartingInput = 0;
    long reached = 0;
    long refused = 0;
};

Counts& TheCounts() {
    static Counts* const counts = new Counts;  // still there when exit reports
    return *counts;
}

size_t HashOf(const uint8_t* data, size_t size) {
    return std::hash<std::string_view>()(
        std::string_view(reinterpret_cast<const char*>(data), size));
}

void NoteStartingInput(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    Counts& counts = TheCounts();
    counts.startingInputs.insert(
        HashOf(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    counts.longestStartingInput = std::max(counts.longestStartingInput, bytes.size());
}

// libFuzzer reads its corpus folders recursively, and so does this.
void NoteStartingInputs(const char* argument) {
    namespace fs = std::filesystem;
    std::error_code error;
    if (fs::is_regular_file(argument, error)) {
        NoteStartingInput(argument);
        return;
    }
    if (!fs::is_directory(argument, error)) {
        return;
    }
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(argument, error)) {
        if (entry.is_regular_file(error)) {
            NoteStartingInput(entry.path());
        }
    }
}

// Flags start with '-'; every other argument is a corpus folder or an input.
void NoteCommandLine(int argc, char** argv) {
    const std::string_view boundFlag = "-max_len=";
    unsigned long long bound = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument.substr(0, boundFlag.size()) == boundFlag) {
            bound = std::strtoull(argv[i] + boundFlag.size(), nullptr, 10);
        } else if (argument.substr(0, 1) != "-") {
            NoteStartingInputs(argv[i]);
        }
    }
    if (bound != 0 && TheCounts().longestStartingInput > bound) {
        std::fprintf(stderr, "a starting input of %zu bytes is longer than -max_len=%llu\n",
                     TheCounts().longestStartingInput, bound);
        std::exit(1);
    }
}

bool MustMake(const char* kind) {
    const char* named = std::getenv("TAVRIX_FUZZ_MUST_MAKE");
    if (named == nullptr) {
        return false;
    }
    const std::string list = std::string(",") + named + ",";
    return list.find(std::string(",") + kind + ",") != std::string::npos;
}

void Report() {
    const Counts& counts = TheCounts();
    std::fprintf(stderr,
                 "inputs at the largest size made by this run: %ld reached the 0xB800-byte "
                 "area, %ld refused as too large\n",
                 counts.reached, counts.refused);
    if ((MustMake("reached") && counts.reached == 0) ||
        (MustMake("refused") && counts.refused == 0)) {
        std::fprintf(stderr, "the run never made the largest inputs its reader takes\n");
        std::fflush(stderr);
        std::_Exit(1);
    }
}

}  // namespace

void CountInput(const uint8_t* data, size_t size, InputSize kind) {
    if (kind == InputSize::Smaller) {
        return;
    }
    Counts& counts = TheCounts();
    if (counts.startingInputs.count(HashOf(data, size)) != 0) {
        return;
    }
    (kind == InputSize::ReachedLargestArea ? counts.reached : counts.refused) += 1;
}

}  // namespace config_image::testing

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    config_image::testing::NoteCommandLine(*argc, *argv);
    std::atexit(config_image::testing::Report);
    return 0;
}
