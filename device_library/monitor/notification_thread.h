// The polling threads the registration exports start, and their stop.
#pragma once

#include <memory>

#include "monitor/poll_context.h"

namespace zorvex {

// Starts the thread that owns the context from then on: kZorvexOk, or
// kZorvexNoRoom when it cannot start or the library is stopping (the
// context is freed either way).
int StartNotificationThread(std::unique_ptr<PollContext> context);
// The library's stop: no poll starts after this; signals the stop event
// and waits until every polling thread has ended. Registrations are
// refused until AllowPolling.
void StopPollingThreads();
void AllowPolling();
bool PollingStopping();

// The polls, each with the library mutex held; the device count, 0 or
// the enumeration's negative result (polls.cpp). paused: the pause flag
// as the cycle read it.
int RunPoll(PollContext& context, bool paused, DWORD deviceWait);
// Closes the table the presence poll left open, if it is still the one
// standing, under the device mutexes; false when a device mutex was not
// had (the table stays).
bool CloseOwnTable(PollContext& context, DWORD deviceWait);
// The body of ZorvexStopApp, with the library mutex held.
void StopAppWorker(const std::vector<std::array<char, kIdLength>>& names, uint16_t value);

}  // namespace zorvex
