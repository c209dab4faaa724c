// Intel HEX load as a user meets it: a whole process running Hex2Bin
// (libraries loaded and started, file read, image written) beside GNU
// objcopy converting the same file to binary, each spawned fresh. Files:
// the largest image Hex2Bin accepts (data up to 0x3FFFF, just under the
// 256 KiB ROM) and a firmware filling the 0xB800-byte area. Prints each
// program's median with min and max over the iterations, objcopy's median
// over ours, and whether both outputs are byte-identical.
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "hex_record.h"
#include "platform/paths.h"
#include "win32/error.h"

extern char** environ;

namespace {

using config_image::testing::HexImageText;
using Clock = std::chrono::steady_clock;

std::string WriteImageFile(const std::string& name, uint32_t end) {
    std::string folder;
    if (platform::StateDirectory(&folder) != ERROR_SUCCESS) {
        std::fprintf(stderr, "%s\n", platform::StateDirectoryRefusal().c_str());
        std::exit(1);
    }
    const std::string file = folder + "/" + name;
    std::ofstream(file, std::ios::binary) << HexImageText(end);
    return file;
}

// Wall time of one spawned process, in milliseconds; negative when it fails.
double TimeProcess(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    const Clock::time_point start = Clock::now();
    pid_t child = 0;
    int status = 0;
    if (posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0 ||
        waitpid(child, &status, 0) != child || status != 0) {
        return -1;
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Spread {
    double median, min, max;
};

Spread Summarise(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.front(), ms.back()};
}

std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Times both programs on file, alternating them so drift hits both alike.
bool Compare(const char* what, const std::string& file, const std::string& ours, int iterations) {
    const std::string ourOut = file + ".hex2bin.bin";
    const std::string theirOut = file + ".objcopy.bin";
    std::vector<double> mine, theirs;
    for (int i = 0; i < iterations; ++i) {
        mine.push_back(TimeProcess({ours, file, ourOut}));
        theirs.push_back(TimeProcess({"objcopy", "-I", "ihex", "-O", "binary", file, theirOut}));
        if (mine.back() < 0 || theirs.back() < 0) {
            std::printf("%s: %s failed\n", what, mine.back() < 0 ? "hex2bin_run" : "objcopy");
            return false;
        }
    }
    const Spread m = Summarise(mine), t = Summarise(theirs);
    const bool same = Contents(ourOut) == Contents(theirOut);
    std::printf(
        "%-22s Hex2Bin %.2f ms (%.2f-%.2f)  objcopy %.2f ms (%.2f-%.2f)  "
        "objcopy/Hex2Bin %.2f  output %s\n",
        what, m.median, m.min, m.max, t.median, t.min, t.max, t.median / m.median,
        same ? "identical" : "DIFFERS");
    return same;
}

}  // namespace

int main(int argc, char** argv) {
    const int iterations = argc > 1 ? std::max(1, std::atoi(argv[1])) : 31;
    // The converter is built beside this benchmark.
    const std::string ours =
        (std::filesystem::canonical("/proc/self/exe").parent_path() / "hex2bin_run").string();
    std::printf("%d iterations each, whole processes, median (min-max)\n", iterations);
    const bool firmware = Compare("firmware 0xB800", WriteImageFile("hex2bin_bench_fw.hex", 0xB800),
                                  ours, iterations);
    const bool largest =
        Compare("image 0x3FFFF", WriteImageFile("hex2bin_bench.hex", 0x3FFFF), ours, iterations);
    return firmware && largest ? 0 : 1;
}
