// What one registry write (a value set and its key flushed: one committed
// transaction) and one read (a value queried) cost, alone and beside
// another process that holds a read transaction open on the file (an
// `sqlite3` shell inside BEGIN, a backup, a tool stopped mid-read). The
// database lives in a folder of the benchmark's own on the host's disk, so
// the figures include the file system's syncs.
//
// Each case times kRuns calls and prints their median with the smallest
// and largest (milliseconds). A case whose calls wait for the reader stops
// once kCaseBudgetMicros have passed, and says how many calls it timed.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "held_transaction.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/registry_volatile.h"
#include "spread.h"
#include "win32/windows.h"

namespace {

constexpr int kRuns = 200;
constexpr int64_t kCaseBudgetMicros = 90'000'000;
constexpr const char* kKey = "Software\\Tavrix Bench";

HKEY OpenBenchKey() {
    HKEY key = nullptr;
    RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    return key;
}

bool Write(HKEY key, DWORD value) {
    return RegSetValueExA(key, "Counter", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                          sizeof value) == ERROR_SUCCESS &&
           RegFlushKey(key) == ERROR_SUCCESS;
}

bool Read(HKEY key) {
    DWORD value = 0;
    DWORD size = sizeof value;
    return RegQueryValueExA(key, "Counter", nullptr, nullptr, reinterpret_cast<BYTE*>(&value),
                            &size) == ERROR_SUCCESS;
}

void Measure(benchmark::State& state, bool write, bool besideReader) {
    platform::UseRealClock();
    HKEY key = OpenBenchKey();
    if (key == nullptr || !Write(key, 0)) {
        state.SkipWithError("the registry cannot be written");
        return;
    }
    RegCloseKey(key);
    std::unique_ptr<testing_support::HeldTransaction> reader;
    if (besideReader) {
        reader =
            std::make_unique<testing_support::HeldTransaction>(platform::RegistryDatabasePath());
        if (!reader->Ready()) {
            state.SkipWithError("the reading process did not start its transaction");
            return;
        }
    }
    key = OpenBenchKey();
    std::vector<double> ms;
    int failed = 0;
    for (auto _ : state) {
        const int64_t caseStart = platform::MonotonicMicros();
        for (int run = 0; run < kRuns; ++run) {
            const int64_t start = platform::MonotonicMicros();
            const bool ok = write ? Write(key, static_cast<DWORD>(run)) : Read(key);
            const int64_t end = platform::MonotonicMicros();
            ms.push_back((end - start) / 1000.0);
            failed += ok ? 0 : 1;
            if (end - caseStart > kCaseBudgetMicros) {
                break;
            }
        }
    }
    RegCloseKey(key);
    bench_support::ReportSpread(state, "ms", ms);
    state.counters["calls"] = static_cast<double>(ms.size());
    state.counters["failed"] = failed;
}

void WriteAlone(benchmark::State& state) {
    Measure(state, true, false);
}
void WriteBesideReader(benchmark::State& state) {
    Measure(state, true, true);
}
void ReadAlone(benchmark::State& state) {
    Measure(state, false, false);
}
void ReadBesideReader(benchmark::State& state) {
    Measure(state, false, true);
}

void Once(benchmark::internal::Benchmark* b) {
    b->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
}
BENCHMARK(WriteAlone)->Apply(Once);
BENCHMARK(ReadAlone)->Apply(Once);
BENCHMARK(WriteBesideReader)->Apply(Once);
BENCHMARK(ReadBesideReader)->Apply(Once);

}  // namespace

// The registry in a folder of this run's own, removed at the end.
int main(int argc, char** argv) {
    char folder[] = "/tmp/tavrix-registry-bench-XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
        return 1;
    }
    ::setenv("TAVRIX_STATE_DIR", folder, 1);
    for (const char* variable : {"TAVRIX_REGISTRY_DB", "TAVRIX_OBJECT_DIR", "TAVRIX_PIPE_DIR"}) {
        ::unsetenv(variable);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    platform::CloseRegistryDatabase();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return 0;
}
