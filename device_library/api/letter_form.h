// The letter form of an index export: the index of the letter's device, or
// the lookup's own negative answer, which the index form's check refuses
// after its argument checks.
#pragma once

#include "discovery/table_routines.h"

namespace zorvex {

template <auto IndexForm, typename... Args>
int ByLetter(char letter, Args... args) {
    return IndexForm(FindDeviceByLetter(letter), args...);
}

// Some letter forms first want a table whose first device has a letter.
bool FirstDeviceHasLetter();

}  // namespace zorvex
