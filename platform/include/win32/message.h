// Window messages in the Win32 shape. A window handle names a message target
// registered with the platform (platform/message_target.h): a Qt window of
// the dialog layer, or a test window. Any thread may post or send to it.
#pragma once

#include "win32/types.h"

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_DEVICECHANGE = 0x0219;
constexpr UINT WM_USER = 0x0400;
constexpr UINT WM_APP = 0x8000;

// The progress-bar control's messages. Ranges and positions are as the
// control keeps them; platform/progress_bar.h interprets them.
constexpr UINT PBM_SETRANGE = WM_USER + 1;    // lParam MAKELPARAM(low, high); returns old range
constexpr UINT PBM_SETPOS = WM_USER + 2;      // wParam position; returns old position
constexpr UINT PBM_DELTAPOS = WM_USER + 3;    // wParam increment; returns old position
constexpr UINT PBM_SETSTEP = WM_USER + 4;     // wParam step; returns old step
constexpr UINT PBM_STEPIT = WM_USER + 5;      // returns old position
constexpr UINT PBM_SETRANGE32 = WM_USER + 6;  // wParam low, lParam high (32 bits)
constexpr UINT PBM_GETRANGE = WM_USER + 7;    // wParam nonzero: returns low, else high
constexpr UINT PBM_GETPOS = WM_USER + 8;

// Registered message numbers (RegisterWindowMessageA) lie in this range.
constexpr UINT kFirstRegisteredMessage = 0xC000;
constexpr UINT kLastRegisteredMessage = 0xFFFF;

// Every top-level window.
#define HWND_BROADCAST (reinterpret_cast<HWND>(static_cast<uintptr_t>(0xFFFF)))

constexpr WPARAM MAKEWPARAM(WORD low, WORD high) {
    return static_cast<WPARAM>(static_cast<DWORD>(MAKELONG(low, high)));
}
constexpr LPARAM MAKELPARAM(WORD low, WORD high) {
    return static_cast<LPARAM>(static_cast<DWORD>(MAKELONG(low, high)));
}
constexpr LRESULT MAKELRESULT(WORD low, WORD high) {
    return static_cast<LRESULT>(static_cast<DWORD>(MAKELONG(low, high)));
}

// Queues the message behind those posted to the window before it and
// returns at once. To HWND_BROADCAST: to every top-level window. FALSE with
// ERROR_INVALID_WINDOW_HANDLE when the window does not exist.
BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
inline BOOL PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return PostMessageA(window, message, wParam, lParam);
}

// Runs the window's handler on the window's thread and returns its answer
// once it has run; called on that thread, it runs the handler directly. 0
// when the window does not exist or goes away before it could answer (the
// caller never waits for a window that is gone). To HWND_BROADCAST: each
// top-level window in turn, answer 0.
LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
inline LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return SendMessageA(window, message, wParam, lParam);
}

// The same number for the same name (letter case aside) in every process of
// the station, from kFirstRegisteredMessage up; 0 on failure (last error).
UINT RegisterWindowMessageA(LPCSTR name);

BOOL IsWindow(HWND window);
