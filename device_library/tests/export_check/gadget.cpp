// Built once as it should be and once per fault the export check must name.
#include "gadget.h"

Gadget::Gadget() {
    Reset();
}

int Gadget::Get(int index) {
    return index;
}

#ifndef FORGET_OVERLOAD
int Gadget::Get(const char* name) {
    return name != nullptr;
}
#endif

void Gadget::Reset() {}

int ParseGadget(const char* text) {
    return text != nullptr;
}

namespace gadget {
int Scale(int value) {
    return 2 * value;
}
}  // namespace gadget

#ifndef FORGET_DEVICE_FUNCTION
int GadgetOpen(int index) {
    return index;
}
#endif

#ifdef LEAK_UNMARKED
__attribute__((visibility("default"))) int UnmarkedHelper(int value) {
    return value;
}
#endif
