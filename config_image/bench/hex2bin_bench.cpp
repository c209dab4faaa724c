// Intel HEX reading speed: Hex2Bin on the largest image it accepts (data up
// to 0x3FFFF, just under the 256 KiB ROM) beside GNU objcopy converting the
// same file to binary. Prints objcopy's time over ours at the end.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "config_image/ceep.h"
#include "hex_record.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "win32/file.h"

extern char** environ;

namespace {

using config_image::testing::HexRecord;

constexpr uint32_t kEnd = 0x3FFFF;  // a record must end below 0x40000

const std::string& LargestImageFile() {
    static const std::string path = [] {
        std::string file = platform::StateDirectory() + "/hex2bin_bench.hex";
        std::string text;
        for (uint32_t at = 0; at < kEnd; at += 16) {
            if (at % 0x10000 == 0) {
                text += HexRecord(4, 0, {0, static_cast<uint8_t>(at >> 16)});
            }
            std::vector<uint8_t> data(std::min<uint32_t>(16, kEnd - at));
            for (size_t i = 0; i < data.size(); ++i) {
                data[i] = static_cast<uint8_t>(at + i * 7);
            }
            text += HexRecord(0, at & 0xFFFF, data);
        }
        text += ":00000001FF\r\n";
        std::ofstream(file, std::ios::binary) << text;
        return file;
    }();
    return path;
}

void BM_Hex2Bin(benchmark::State& state) {
    const std::u16string path = platform::WidenBytes(LargestImageFile());
    std::vector<BYTE> image(0x40000);
    for (auto _ : state) {
        HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        DWORD length = 0;
        std::string message;
        if (!Hex2Bin(file, image.data(), &length, message) || length != kEnd) {
            state.SkipWithError(message.c_str());
        }
        CloseHandle(file);
        benchmark::DoNotOptimize(image.data());
    }
}
BENCHMARK(BM_Hex2Bin)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Objcopy(benchmark::State& state) {
    const std::string& in = LargestImageFile();
    const std::string out = in + ".bin";
    const char* argv[] = {"objcopy", "-I",       "ihex",      "-O",
                          "binary",  in.c_str(), out.c_str(), nullptr};
    for (auto _ : state) {
        pid_t child = 0;
        int status = 0;
        if (posix_spawnp(&child, "objcopy", nullptr, nullptr, const_cast<char**>(argv), environ) !=
                0 ||
            waitpid(child, &status, 0) != child || status != 0) {
            state.SkipWithError("objcopy failed");
        }
    }
    if (std::filesystem::file_size(out) != kEnd) {
        state.SkipWithError("objcopy wrote another size");
    }
}
BENCHMARK(BM_Objcopy)->Unit(benchmark::kMillisecond)->UseRealTime();

// Shows the results as usual and keeps each benchmark's time for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (!run.error_occurred) {
                seconds[run.benchmark_name()] = run.GetAdjustedRealTime();
            }
        }
    }
    std::map<std::string, double> seconds;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double ours = reporter.seconds["BM_Hex2Bin/real_time"];
    double theirs = reporter.seconds["BM_Objcopy/real_time"];
    if (ours > 0 && theirs > 0) {
        std::printf("objcopy / Hex2Bin time ratio: %.2f (Hex2Bin %.3f ms, objcopy %.3f ms)\n",
                    theirs / ours, ours, theirs);
    }
    benchmark::Shutdown();
    return 0;
}
