#pragma once

#include "platform/DefaultsStore.h"
#include "platform/GlobalShortcut.h"

#include <QString>

#include <optional>
#include <vector>

namespace qm {

// The one global shortcut, "captureHotkey": its default, its stored form in the user defaults and
// how it reads on a key cap. The stored value is the JSON text of {"carbonKeyCode", "carbonModifiers"},
// or the Boolean false once the user has cleared it (so the default does not come back).
struct CaptureHotkey {
    CaptureHotkey() = delete;

    static constexpr const char* name = "captureHotkey";
    // G with Command (Ctrl on Linux), Option (Alt) and Shift.
    static constexpr KeyCombination defaultCombination{
        0x05, CarbonModifier::command | CarbonModifier::option | CarbonModifier::shift};

    static QString defaultsKey();

    // The combination in force: the stored one; the default when nothing (or nothing readable) is
    // stored; nothing when the user cleared it.
    static std::optional<KeyCombination> current(const DefaultsStore& defaults);
    // First use: the default is written when the key is absent; on a keyboard whose layout switch the
    // default holds, the first combination free of every switch takes its place.
    static void storeDefaultIfAbsent(DefaultsStore& defaults, const std::vector<LayoutSwitch>& switches = {});
    // Stores a combination, or the cleared marker for nothing.
    static void store(DefaultsStore& defaults, const std::optional<KeyCombination>& combination);

    // The first layout switch pressed along with the combination: one whose modifiers it all holds and,
    // where the switch needs a key, whose key it is.
    static std::optional<LayoutSwitch> layoutSwitchIn(const KeyCombination& combination,
                                                      const std::vector<LayoutSwitch>& switches);
    // The combination when it holds no switch; else the same key with the first modifiers of a fixed
    // list that hold none; nothing when every one of them does.
    static std::optional<KeyCombination> freeOfLayoutSwitches(const KeyCombination& combination,
                                                              const std::vector<LayoutSwitch>& switches);

    // Linux key caps in their order: "Ctrl+Alt+Shift+Super+G" (Command is Ctrl, Control is Super).
    static QString displayText(const KeyCombination& combination);
    // The key's cap ("G", "F5", "Space"); empty for a code we do not know.
    static QString keyName(std::uint32_t carbonKeyCode);
    // A key press as the recorder sees it (a Qt::Key and Qt::KeyboardModifiers as integers): the
    // combination, or nothing for a lone modifier, a key we cannot register, or no modifier at all
    // (a bare letter would take that key away from every program).
    static std::optional<KeyCombination> fromQtKeyPress(int qtKey, unsigned qtModifiers);
};

} // namespace qm
