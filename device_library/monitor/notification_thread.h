// The polling threads the registration exports start, and their stop.
#pragma once

#include <functional>
#include <memory>

#include "core/thread_list.h"
#include "monitor/poll_context.h"

namespace zorvex {

// Starts the thread that owns the context from then on: kZorvexOk, or
// kZorvexNoRoom when it cannot start or the library is stopping (the
// context is freed either way).
int StartNotificationThread(std::unique_ptr<PollContext> context);
// The library's stop, once its start is marked stopped (which refuses
// registrations and signals the start's stop event): waits at most `wait`
// ms for the threads of the stopped starts to end (returns what is left of
// it). A later start's threads poll on.
DWORD StopPollingThreads(DWORD wait);
// The unload: every thread, whatever its start, ends, and none starts.
void StopEveryPollingThread();
// Registrations start their threads under `start` from now on.
void AllowPolling(std::shared_ptr<StartMark> start);
bool PollingStopping();

// The polls, each with the library mutex held; the device count, 0 or
// the enumeration's negative result (polls.cpp). paused: the pause flag
// as the cycle read it. Each device is taken at once or left out.
int RunPoll(PollContext& context, bool paused);
// Closes the table a presence poll left open, if it is still the one
// standing, under the device mutexes (each had at once), with the library
// mutex held; false when a device mutex was not had (the table stays).
bool ClosePresenceTable();

// ZorvexStopApp's own table, built by name with the library mutex held and
// at once dropped from the library's (the caller's table goes, as with an
// enumeration); its generation keeps the records, handles and mutexes, and
// for Windows 9x records the ASPI layer stays held until the last command,
// so no reload renumbers the adapters under them.
class StopAppTable {
public:
    explicit StopAppTable(const std::vector<std::array<char, kIdLength>>& names);
    ~StopAppTable();
    StopAppTable(const StopAppTable&) = delete;
    StopAppTable& operator=(const StopAppTable&) = delete;

    // Without the library mutex: the command with value to each device in
    // its own turn, waiting for it the table's count x 5000 ms, as a
    // per-device export does; nothing more once stopped() says the library
    // stops. The devices' answers are not used.
    void Send(uint16_t value, const std::function<bool()>& stopped) const;

private:
    Generation generation_;
    HMODULE layer_ = nullptr;
};

}  // namespace zorvex
