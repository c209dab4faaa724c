// The registration exports that start the polling threads, the pause
// flag, the wait for the device I/O service and the application
// start/stop command.
#include <cstring>
#include <memory>
#include <new>

#include "api/frame.h"
#include "api/library_start.h"
#include "core/library_state.h"
#include "device_library/zorvex.h"
#include "monitor/notification_thread.h"
#include "transport/commands.h"
#include "transport/service_client.h"
#include "win32/time.h"

using namespace zorvex;

namespace {

// Each registration export packs its arguments into a heap PollContext and gives it to Register,
// which checks them, takes the table-wide hold, copies the names and passes the context on to a
// notification thread. Fields beyond the names have to be set before Register, because the context
// is given away there. The two index kinds run without names, while the other kinds start a thread
// only for a positive count. ZorvexStopApp takes the same kind of hold to build its table but
// releases it before sending, and the pause flag and the service wait take no hold.
constexpr int kServiceProbes = 3001;
constexpr DWORD kServiceProbeGap = 1000;

using Names = const char (*)[kIdLength];

// Builds the context under the library mutex and starts its thread. A
// count of 0 starts nothing (emptyResult); the context is freed on every
// path that does not hand it to a thread.
int Register(std::unique_ptr<PollContext> context, Names names, int count, int emptyResult) {
    // This is read before the hold is taken, so it only turns callers away early; a stop that
    // comes later is caught by hold.Stopped() below.
    if (!State().started) {
        return kNotStarted;
    }
    // The events thread needs a buffer for the INQUIRY answers it announces.
    if ((count > 0 && !names) || (context->kind == PollKind::DeviceEvents && !context->inquiry36)) {
        return kZorvexBadArgument;
    }
    if (PollingStopping()) {
        return kNotStarted;
    }
    TableWideHold hold;
    if (!hold.Admitted()) {
        return kNotStarted;
    }
    // The wait is bounded by kApiWait, and any outcome other than Held is reported to the caller
    // as a timeout.
    if (hold.Take(kApiWait) != TableWideHold::Entry::Held) {
        return kZorvexTimedOut;
    }
    // These two kinds arrive with count 0 and must still get a thread, so the count alone cannot
    // decide whether to start one.
    bool watchesAll =
        context->kind == PollKind::ButtonByIndex || context->kind == PollKind::MaskByIndex;
    int result = emptyResult;
    if (count > 0 || watchesAll) {
        result = kZorvexOk;
        try {
            // The clamp keeps a negative count from becoming a huge size_t. For the index kinds it
            // leaves the list empty.
            context->names.resize(count > 0 ? count : 0);
        } catch (const std::bad_alloc&) {
            result = kZorvexNoRoom;
        }
        // The result is tested first, so a failed resize never leads to indexing the empty list.
        for (int i = 0; result == kZorvexOk && i < count; ++i) {
            // All kIdLength bytes are read whatever the length of the string, so each caller entry
            // must be a full 260-byte array. The thread then works on its own copy.
            std::memcpy(context->names[i].data(), names[i], kIdLength);
            // A name that fills its entry loses its last character here: at most 259 characters
            // are kept.
            context->names[i][kIdLength - 1] = 0;
        }
        if (result == kZorvexOk && hold.Stopped()) {
            result = kZorvexTimedOut;  // no thread for a library that stopped meanwhile
        }
        if (result == kZorvexOk) {
            // Ownership leaves this function here, so the context must not be touched afterwards.
            result = StartNotificationThread(std::move(context));
        }
    }
    return result;
}

// Allocates without throwing and returns null when memory is short, which the callers turn into
// kZorvexNoRoom. The messages are copied by value, so messageCount must fit the context's array.
std::unique_ptr<PollContext> Context(PollKind kind, const UINT* messages, int messageCount,
                                     int keepLetters) {
    auto context = std::unique_ptr<PollContext>(new (std::nothrow) PollContext);
    if (!context) {
        return nullptr;
    }
    context->kind = kind;
    // A null messages pointer skips the loop and leaves the entries as construction left them.
    for (int i = 0; messages && i < messageCount; ++i) {
        context->messages[i] = messages[i];
    }
    context->quickScan = keepLetters;
    return context;
}

// Serves the name-based kinds that need no periods or INQUIRY buffer. The mask stays 0 unless the
// caller passes one.
int RegisterByName(PollKind kind, Names names, int count, const UINT* messages, int messageCount,
                   int keepLetters, int emptyResult, uint32_t mask = 0) {
    auto context = Context(kind, messages, messageCount, keepLetters);
    if (!context) {
        return kZorvexNoRoom;
    }
    context->gpioMask = mask;
    return Register(std::move(context), names, count, emptyResult);
}

// The index forms watch every bridge: no names, always started.
int RegisterByIndex(PollKind kind, UINT message, uint32_t mask) {
    // Passing the address of a parameter works because Context copies the value before it returns.
    auto context = Context(kind, &message, 1, 0);
    if (!context) {
        return kZorvexNoRoom;
    }
    context->gpioMask = mask;
    return Register(std::move(context), nullptr, 0, kZorvexOk);
}

}  // namespace

int ZorvexRegisterMessage(const char (*names)[260], int count, UINT message, int keepLetters) {
    return RegisterByName(PollKind::GpioButton, names, count, &message, 1, keepLetters, kZorvexOk);
}

int ZorvexRegisterMessagePhysical(UINT message) {
    return RegisterByIndex(PollKind::ButtonByIndex, message, 0);
}

// Unlike the other name-based registrations, a count of 0 or less gives kZorvexBadArgument here
// instead of success.
int ZorvexRegisterGPIOMessage(const char (*names)[260], int count, const UINT messages[11],
                              int keepLetters, DWORD shortPeriod, DWORD longPeriod) {
    auto context = Context(PollKind::GpioBits, messages, kMessageIds, keepLetters);
    if (!context) {
        return kZorvexNoRoom;
    }
    context->shortPeriod = shortPeriod;
    context->longPeriod = longPeriod;
    return Register(std::move(context), names, count, kZorvexBadArgument);
}

int ZorvexRegisterDeviceMessage(const char (*names)[260], int count, const UINT messages[11],
                                int keepLetters, DWORD shortPeriod, DWORD longPeriod,
                                BYTE* inquiryData) {
    auto context = Context(PollKind::DeviceEvents, messages, kMessageIds, keepLetters);
    if (!context) {
        return kZorvexNoRoom;
    }
    context->shortPeriod = shortPeriod;
    context->longPeriod = longPeriod;
    // The caller's pointer is stored, not the bytes behind it, so the buffer has to outlive the
    // polling thread. Null is refused in Register even when count is 0.
    context->inquiry36 = inquiryData;
    return Register(std::move(context), names, count, kZorvexOk);
}

int ZorvexRegisterOnlyDeviceMessage(const char (*names)[260], int count, const UINT messages[11],
                                    int keepLetters) {
    return RegisterByName(PollKind::DevicePresence, names, count, messages, kMessageIds,
                          keepLetters, kZorvexOk);
}

int ZorvexKQRegisterMessage(const char (*names)[260], int count, UINT message, int keepLetters,
                            unsigned short pinMask) {
    return RegisterByName(PollKind::GpioMask, names, count, &message, 1, keepLetters, kZorvexOk,
                          pinMask);
}

int KV410MUXRegisterMessage(const char (*names)[260], int count, UINT message, int keepLetters,
                            unsigned short pinMask) {
    return ZorvexKQRegisterMessage(names, count, message, keepLetters, pinMask);
}

int ZorvexKQRegisterMessagePhysical(UINT message, unsigned short pinMask) {
    return RegisterByIndex(PollKind::MaskByIndex, message, pinMask);
}

int ZorvexPausePolling(int pause) {
    State().pausePolling = pause;
    return 0;
}

int ZorvexWaitService() {
    if (!IsWinNT()) {
        return 0;
    }
    // The sleep comes before each probe, so even a ready service costs one second. Giving up takes
    // at least 3001 x 1000 ms, about 50 minutes, with the calling thread blocked.
    for (int probe = 0; probe < kServiceProbes; ++probe) {
        Sleep(kServiceProbeGap);
        if (WaitServiceHelper()) {
            return 0;
        }
    }
    return kZorvexTimedOut;
}

int ZorvexApStartStop(char letter, unsigned short value) {
    return RunPerLetter(letter, BusCheck::Any, [&](const DeviceRecord& record) {
        return VendorApStartStop(record, value) ? 0 : kZorvexFailed;
    });
}

int ZorvexStopApp(const char (*names)[260], int count, unsigned short value) {
    if (count > 0 && !names) {
        return kZorvexBadArgument;
    }
    // The names are copied before the hold is taken, so the allocation and the reads of caller
    // memory do not lengthen it.
    std::vector<std::array<char, kIdLength>> copies;
    try {
        copies.resize(count > 0 ? count : 0);
    } catch (const std::bad_alloc&) {
        return kZorvexNoRoom;
    }
    for (int i = 0; i < count; ++i) {
        std::memcpy(copies[i].data(), names[i], kIdLength);
        copies[i][kIdLength - 1] = 0;
    }
    TableWideHold hold;
    if (!hold.Admitted()) {
        return kNotStarted;
    }
    if (hold.Take(kApiWait) != TableWideHold::Entry::Held) {
        return kZorvexTimedOut;
    }
    StopAppTable table(copies);
    // A stop that came while the table was being built is noticed here, before anything is sent.
    if (hold.Stopped()) {
        DropStoppedTable();  // its own table goes with it
        return kZorvexTimedOut;
    }
    // The devices are waited for outside the library mutex, each in its
    // own turn, so no other caller waits for a busy one here.
    hold.Release();
    // The callback still asks the hold about a stop after its release, so the hold must stay in
    // scope until Send returns.
    table.Send(value, [&] { return hold.Stopped(); });
    return 0;
}
