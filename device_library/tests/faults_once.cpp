// A clean run counts the answers the faulted runs then alter one by one.
#include "faults_once.h"

#include <climits>

namespace testing_support {

// One clean run measures how many answers there are to alter, and the list is then built without
// running anything more; the caller applies each entry.
std::vector<NamedFault> EachFaultOnce(emulator::Bridge& bridge, int commands,
                                      const emulator::BridgeFaults& base,
                                      const std::function<void()>& cleanRun,
                                      const std::vector<uint32_t>& alterAt) {
    emulator::BridgeFaults counting = base;
    // A read number no run reaches: reads are counted, none is altered.
    counting.alterNthRead = INT_MAX;
    bridge.SetFaults(counting);
    cleanRun();
    const int reads = bridge.ReadsAnswered();
    bridge.SetFaults({});
    std::vector<NamedFault> faults;
    for (int n = 1; n <= commands; ++n) {
        faults.push_back({"command " + std::to_string(n) + " failed", base});
        faults.back().faults.failNth = n;
    }
    // With 3 commands, 2 reads and `alterAt` {0, 4}, the list holds 3 + 2 * 2 = 7 faults.
    for (int n = 1; n <= reads; ++n) {
        for (uint32_t at : alterAt) {
            faults.push_back(
                {"read " + std::to_string(n) + " altered at " + std::to_string(at), base});
            faults.back().faults.alterNthRead = n;
            faults.back().faults.alterAt = at;
        }
    }
    return faults;
}

}  // namespace testing_support
