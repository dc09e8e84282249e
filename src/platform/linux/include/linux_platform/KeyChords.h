#pragma once

#include "platform/KeyEvents.h"

namespace qm {

// The keys of one press as X keysyms, whatever sends them (XTest, a portal, a virtual keyboard).
struct KeyChord {
    unsigned long key;      // c, v or Left
    unsigned long modifier; // Control_L or Shift_L
    bool shift = false;     // Shift as well as the modifier
};

// Ctrl+C, Ctrl+V, Shift+Left; a terminal's copy and paste add Shift.
KeyChord keyChord(KeyPress press);

} // namespace qm
