#pragma once

#include "platform/GlobalShortcut.h"

#include <QObject>

#include <optional>
#include <vector>

namespace qm {

// What the settings window's recorder needs of whoever owns the shortcut's registration.
class CaptureHotkeyRecorder : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // The combination in force, nothing when cleared.
    virtual std::optional<KeyCombination> combination() const = 0;
    // How the last registration went (taken: another program holds the combination).
    virtual ShortcutRegistration registration() const = 0;
    // Replaces the combination at once. When the new one cannot be registered the old one stays
    // registered and stored, and the answer says why.
    virtual ShortcutRegistration record(const std::optional<KeyCombination>& combination) = 0;
    // The keyboard's layout switches now, which a combination had better not hold.
    virtual std::vector<LayoutSwitch> layoutSwitches() const { return {}; }

signals:
    void changed();
};

} // namespace qm
