// The debugger's output channel in the Win32 shape.
#pragma once

// Appends one line to the process's debug trace (platform/debug_trace.h);
// a null text writes nothing.
void OutputDebugStringA(const char* text);
