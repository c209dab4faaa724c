// Waits, mutexes, events and interlocked operations in the Win32 shape.
// Named mutexes and events are one namespace shared by every process that
// uses the same state directory; a timed wait runs on the platform's one
// clock (see platform/clock.h for how waits behave on virtual time). A
// process made by fork() must exec before it uses any of these.
#pragma once

#include "win32/types.h"

struct SECURITY_ATTRIBUTES;

constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_ABANDONED = 0x80;
constexpr DWORD WAIT_ABANDONED_0 = 0x80;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

constexpr DWORD SYNCHRONIZE = 0x00100000u;
constexpr DWORD MUTEX_MODIFY_STATE = 0x0001;
constexpr DWORD MUTEX_ALL_ACCESS = 0x001F0001u;
constexpr DWORD EVENT_MODIFY_STATE = 0x0002;
constexpr DWORD EVENT_ALL_ACCESS = 0x001F0003u;

// WAIT_OBJECT_0 when the object was signalled (a mutex is then owned by
// the caller), WAIT_ABANDONED when the mutex's owner ended while holding
// it (the caller owns it now), WAIT_TIMEOUT, or WAIT_FAILED with the error
// in GetLastError (ERROR_INVALID_HANDLE for a handle that names nothing
// waitable).
DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);
// waitAll FALSE: the first signalled object in array order is taken and
// WAIT_OBJECT_0 + index (or WAIT_ABANDONED_0 + index) returned. waitAll
// TRUE: all objects are taken at once or none; WAIT_ABANDONED_0 + index
// names an abandoned mutex among them. 1 to MAXIMUM_WAIT_OBJECTS handles.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* objects, BOOL waitAll, DWORD milliseconds);

// A null or empty name makes an unnamed mutex. For a name that exists
// already the existing mutex is returned, initialOwner is ignored and the
// last error is ERROR_ALREADY_EXISTS; a name held by an event fails with
// ERROR_INVALID_HANDLE. Returns null on failure.
HANDLE CreateMutexA(SECURITY_ATTRIBUTES* security, BOOL initialOwner, LPCSTR name);
// Null with ERROR_FILE_NOT_FOUND when no process has the name open.
HANDLE OpenMutexA(DWORD access, BOOL inherit, LPCSTR name);
// Only the owning thread may release; others get ERROR_NOT_OWNER. Each
// successful wait by the owner needs one release.
BOOL ReleaseMutex(HANDLE mutex);

// Same naming rules as CreateMutexA; for an existing event the reset mode
// and initial state are ignored.
HANDLE CreateEventA(SECURITY_ATTRIBUTES* security, BOOL manualReset, BOOL initialState,
                    LPCSTR name);
HANDLE OpenEventA(DWORD access, BOOL inherit, LPCSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// Each returns as Win32 does: Increment and Decrement the new value,
// Exchange and CompareExchange the value before the call.
inline LONG InterlockedIncrement(volatile LONG* target) {
    return __atomic_add_fetch(target, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedDecrement(volatile LONG* target) {
    return __atomic_sub_fetch(target, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchange(volatile LONG* target, LONG value) {
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchangeAdd(volatile LONG* target, LONG value) {
    return __atomic_fetch_add(target, value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedCompareExchange(volatile LONG* target, LONG exchange, LONG comparand) {
    __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
    return comparand;
}
