// The polling threads the registration exports start, and their stop.
#pragma once

#include <memory>

#include "monitor/poll_context.h"

namespace zorvex {

// Starts the thread that owns the context from then on: kZorvexOk, or
// kZorvexNoRoom when it cannot start or the library is stopping (the
// context is freed either way).
int StartNotificationThread(std::unique_ptr<PollContext> context);
// The library's stop: no poll starts after this, and no thread sends a
// command after its current one; signals the stop event and waits at most
// `wait` ms for the threads to end (returns what is left of it).
// Registrations are refused until AllowPolling.
DWORD StopPollingThreads(DWORD wait);
void AllowPolling();
bool PollingStopping();

// The polls, each with the library mutex held; the device count, 0 or
// the enumeration's negative result (polls.cpp). paused: the pause flag
// as the cycle read it.
int RunPoll(PollContext& context, bool paused, DWORD deviceWait);
// Closes the table a presence poll left open, if it is still the one
// standing, under the device mutexes, with the library mutex held; false
// when a device mutex was not had (the table stays).
bool ClosePresenceTable(DWORD deviceWait);
// The body of ZorvexStopApp, with the library mutex held.
void StopAppWorker(const std::vector<std::array<char, kIdLength>>& names, uint16_t value);

}  // namespace zorvex
