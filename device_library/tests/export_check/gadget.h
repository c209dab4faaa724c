// A small exported interface on which the export check shows what it finds.
#pragma once

#include "config_image/export.h"

class ZORVEX_API Gadget {
public:
    Gadget();
    Gadget(const Gadget&) = delete;
    int Get(int index);
    int Get(const char* name);
    // Inline, so it stays inside the library.
    int Size() const { return 1; }

private:
    void Reset();
};

ZORVEX_API int ParseGadget(const char* text);

namespace gadget {
ZORVEX_API int Scale(int value);
}

extern "C" {
ZORVEX_API int GadgetOpen(int index);
}
