/*
 * Scripts the desktop-shortcut installer for tests. shortcutSetup describes what the user would
 * configure for the configured kind. Install and remove calls count themselves, return the next
 * queued scripted result if there is one, and otherwise track a single installed combination.
 */
#include "sim/SimDesktopSetup.h"

namespace qm::sim {

// For configLine, modifiers and key code are written in hexadecimal. Modifiers 0x100 and key 0x9
// give "bindsym 100+9 exec" followed by the trigger command. Without a combination, the text is
// empty.
DesktopShortcutSetup SimDesktopSetup::shortcutSetup(const std::optional<KeyCombination>& combination) const
{
    switch (kind) {
    case DesktopShortcutKind::none:
    case DesktopShortcutKind::gnomeCustom: return {kind, {}};
    case DesktopShortcutKind::configLine:
        if (!combination) return {kind, {}};
        return {kind, QStringLiteral("bindsym %1+%2 exec %3")
                          .arg(combination->carbonModifiers, 0, 16)
                          .arg(combination->carbonKeyCode, 0, 16)
                          .arg(triggerCommand)};
    case DesktopShortcutKind::command: return {kind, triggerCommand};
    }
    return {};
}

// Results are used first in, first out, one per install or remove call.
std::optional<DesktopShortcutResult> SimDesktopSetup::scripted()
{
    if (scriptedResults.empty()) return std::nullopt;
    const DesktopShortcutResult next = scriptedResults.front();
    scriptedResults.erase(scriptedResults.begin());
    return next;
}

// A scripted answer leaves installed untouched. Otherwise the first install reports created and
// any later one reports updated.
QCoro::Task<DesktopShortcutResult> SimDesktopSetup::installShortcut(KeyCombination combination)
{
    ++installCalls;
    const std::optional<DesktopShortcutResult> answer = scripted(); // not in the if: GCC 12 loses it across co_return
    if (answer) co_return *answer;
    const bool existed = installed.has_value();
    installed = combination;
    co_return DesktopShortcutResult{existed ? DesktopShortcutOutcome::updated : DesktopShortcutOutcome::created, {}};
}

// Reports absent when nothing is installed.
QCoro::Task<DesktopShortcutResult> SimDesktopSetup::removeShortcut()
{
    ++removeCalls;
    const std::optional<DesktopShortcutResult> answer = scripted();
    if (answer) co_return *answer;
    if (!installed) co_return DesktopShortcutResult{DesktopShortcutOutcome::absent, {}};
    installed.reset();
    co_return DesktopShortcutResult{DesktopShortcutOutcome::removed, {}};
}

} // namespace qm::sim
