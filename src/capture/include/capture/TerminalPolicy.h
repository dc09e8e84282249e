#pragma once

#include <QString>

#include <optional>

namespace qm {

// Terminals take Ctrl+C as an interrupt for the program running in them and type Shift+Left into it,
// and a paste there is typed, never put in place of the selection (which is output on the screen).
struct TerminalPolicy {
    TerminalPolicy() = delete;
    // How a program takes copy and paste keys.
    enum class Keys {
        standard, // Ctrl+C, Ctrl+V
        terminal, // Ctrl+Shift+C, Ctrl+Shift+V
        none,     // a terminal without copy keys (xterm): its selection is only read, never copied
    };
    // By the program's identifier; a program outside the list that shows a terminal element is a
    // terminal too (`showsTerminal`).
    static Keys keysFor(const std::optional<QString>& bundleIdentifier, bool showsTerminal);
    static bool isTerminal(Keys keys) { return keys != Keys::standard; }
};

} // namespace qm
