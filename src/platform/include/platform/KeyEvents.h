#pragma once

#include "platform/Element.h"

#include <QCoroTask>

namespace qm {

// The synthesised key presses, with their delivery:
//  Copy               - Ctrl+C to the target process, then through the input devices (twice, as the
//                       platform's two global delivery paths);
//  Paste              - Ctrl+V through the input devices only;
//  ExtendSelectionLeft - Shift+Left to the target process;
//  TerminalCopy       - Ctrl+Shift+C, as Copy: a terminal takes Ctrl+C as an interrupt;
//  TerminalPaste      - Ctrl+Shift+V, as Paste.
enum class KeyPress { Copy, Paste, ExtendSelectionLeft, TerminalCopy, TerminalPaste };

// What became of a press: sent; not sent at all because this desktop offers no way to reach the target
// with keys (no protocol, a portal that refused); or not sent because no key of this keyboard layout
// makes it, and none could be lent for the moment.
enum class KeyDelivery { sent, unavailable, unpressable };

class KeyEvents {
public:
    virtual ~KeyEvents() = default;
    // Sends one press (key-down, 5 ms, key-up) once the user has let go of held modifiers; suspends for
    // those waits. Presses never interleave: one asked for while another is under way follows it.
    // A press that cannot be made is skipped and says so.
    virtual QCoro::Task<KeyDelivery> press(KeyPress key, ProcessId target) = 0;
    // Whether presses can reach `target` at all; asked before anything is put on the clipboard for
    // them, so that a desktop without a way sends nothing and leaves the clipboard as it was.
    virtual bool canReach(ProcessId target) = 0;
};

} // namespace qm
