// Message boxes in the Win32 shape. Any thread may ask; the call blocks
// until the box is answered. Who answers is the platform's message-box
// handler (platform/message_box.h): the dialog layer shows a real box on
// the GUI thread, tests answer through a prompter of their own.
#pragma once

#include "win32/types.h"

// Buttons (the low four bits).
constexpr UINT MB_OK = 0x00000000;
constexpr UINT MB_OKCANCEL = 0x00000001;
constexpr UINT MB_YESNOCANCEL = 0x00000003;
constexpr UINT MB_YESNO = 0x00000004;
constexpr UINT MB_TYPEMASK = 0x0000000F;

// Icons (bits 4 to 7).
constexpr UINT MB_ICONHAND = 0x00000010;
constexpr UINT MB_ICONSTOP = MB_ICONHAND;
constexpr UINT MB_ICONERROR = MB_ICONHAND;
constexpr UINT MB_ICONQUESTION = 0x00000020;
constexpr UINT MB_ICONEXCLAMATION = 0x00000030;
constexpr UINT MB_ICONWARNING = MB_ICONEXCLAMATION;
constexpr UINT MB_ICONASTERISK = 0x00000040;
constexpr UINT MB_ICONINFORMATION = MB_ICONASTERISK;
constexpr UINT MB_ICONMASK = 0x000000F0;

// The default button, the one Enter presses (bits 8 to 11): the first,
// second or third of the buttons in the order above. Without one, the
// first is the default, as Windows has it.
constexpr UINT MB_DEFBUTTON1 = 0x00000000;
constexpr UINT MB_DEFBUTTON2 = 0x00000100;
constexpr UINT MB_DEFBUTTON3 = 0x00000200;
constexpr UINT MB_DEFMASK = 0x00000F00;

// Not a Windows flag, this stand-in's own: Yes is answered only by a click
// on it. It has no mnemonic, takes no focus and is never the default, and
// the keys that come after the box closes are thrown away up to the next
// Enter: a barcode scanner types letters and an Enter, so a scan that
// lands on the box, or runs past its end, can never answer Yes or leave
// its rest behind as text.
constexpr UINT MB_YESBYCLICK = 0x80000000;

// Answers, shared with the dialogs' results.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// Shows text under caption with the buttons and icon of type; owner may be
// null. A null caption shows the application's name
// (platform::ApplicationName). Returns the button chosen.
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);
// The narrow texts are widened byte for byte.
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
inline int MessageBox(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
    return MessageBoxW(owner, text, caption, type);
}
