/*
 * Maps each KeyPress to the key and the modifier sent for it. The terminal variants add a true
 * flag, and values outside the switch fall back to Control plus C.
 */
#include "linux_platform/KeyChords.h"

#include <X11/keysym.h>

namespace qm {

KeyChord keyChord(KeyPress press)
{
    switch (press) {
    case KeyPress::Copy:
        return {XK_c, XK_Control_L};
    case KeyPress::Paste:
        return {XK_v, XK_Control_L};
    case KeyPress::ExtendSelectionLeft:
        return {XK_Left, XK_Shift_L};
    case KeyPress::TerminalCopy:
        return {XK_c, XK_Control_L, true};
    case KeyPress::TerminalPaste:
        return {XK_v, XK_Control_L, true};
    }
    return {XK_c, XK_Control_L};
}

} // namespace qm
