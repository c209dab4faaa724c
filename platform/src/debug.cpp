// The debug trace behind OutputDebugStringA.
#include <deque>
#include <mutex>

#include "platform/debug_trace.h"
#include "win32/debug.h"

namespace {

// Appends each traced string to one process-wide deque under a mutex and hands readers a copy, so
// a snapshot is unaffected by later output or clearing. Memory stays bounded because old lines
// give way to new ones.
constexpr size_t kKeptLines = 4096;

struct Trace {
    std::mutex lock;
    std::deque<std::string> lines;
};

Trace& TheTrace() {
    static Trace trace;
    return trace;
}

}  // namespace

void OutputDebugStringA(const char* text) {
    if (!text) {
        return;
    }
    Trace& trace = TheTrace();
    std::lock_guard guard(trace.lock);
    trace.lines.emplace_back(text);
    // The 4097th line pushes out the first.
    if (trace.lines.size() > kKeptLines) {
        trace.lines.pop_front();
    }
}

namespace platform {

std::vector<std::string> DebugTrace() {
    Trace& trace = TheTrace();
    std::lock_guard guard(trace.lock);
    return {trace.lines.begin(), trace.lines.end()};
}

void ClearDebugTrace() {
    Trace& trace = TheTrace();
    std::lock_guard guard(trace.lock);
    trace.lines.clear();
}

}  // namespace platform
