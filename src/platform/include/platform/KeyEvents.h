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

class KeyEvents {
public:
    virtual ~KeyEvents() = default;
    // Sends one press (key-down, 5 ms, key-up) once the user has let go of held modifiers; suspends for
    // those waits. Presses never interleave: one asked for while another is under way follows it.
    // The answer says whether the press was sent: false when no key on this keyboard can make it.
    virtual QCoro::Task<bool> press(KeyPress key, ProcessId target) = 0;
};

} // namespace qm
