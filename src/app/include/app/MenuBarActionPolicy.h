#pragma once

#include <QString>

#include <vector>

namespace qm {

// The rows of the tray popup, in their order.
enum class MenuBarAction { requestAccessibilityAccess, settings, checkForUpdates, quit };

struct MenuBarActionPolicy {
    MenuBarActionPolicy() = delete;

    static const std::vector<MenuBarAction>& actions(bool hasAccessibilityAccess);
    static QString title(MenuBarAction action);
    // The row's key while the popup has focus ("Ctrl+,", "Ctrl+Q"); empty for none.
    static QString shortcut(MenuBarAction action);
};

} // namespace qm
