/*
 * Decides which rows the menu-bar popup shows, with their titles and key sequences, as plain
 * static lookups. Without accessibility access the list starts with a request row; with it there
 * are only settings, update check and quit.
 */
#include "app/MenuBarActionPolicy.h"

namespace qm {

const std::vector<MenuBarAction>& MenuBarActionPolicy::actions(bool hasAccessibilityAccess)
{
    // Built once, these lists are returned by reference and stay valid for the whole program.
    static const std::vector<MenuBarAction> withoutAccess{MenuBarAction::requestAccessibilityAccess,
                                                          MenuBarAction::settings, MenuBarAction::checkForUpdates,
                                                          MenuBarAction::quit};
    static const std::vector<MenuBarAction> withAccess{MenuBarAction::settings, MenuBarAction::checkForUpdates,
                                                       MenuBarAction::quit};
    return hasAccessibilityAccess ? withAccess : withoutAccess;
}

QString MenuBarActionPolicy::title(MenuBarAction action)
{
    switch (action) {
    case MenuBarAction::requestAccessibilityAccess: return QStringLiteral("Request Accessibility Access");
    case MenuBarAction::settings: return QStringLiteral("Settings...");
    case MenuBarAction::checkForUpdates: return QStringLiteral("Check for Updates...");
    case MenuBarAction::quit: return QStringLiteral("Quit");
    }
    // Reached only by a value outside the enumerators, which gets an empty title.
    return {};
}

QString MenuBarActionPolicy::shortcut(MenuBarAction action)
{
    switch (action) {
    case MenuBarAction::settings: return QStringLiteral("Ctrl+,");
    case MenuBarAction::quit: return QStringLiteral("Ctrl+Q");
    // An empty string means no key, and the popup then sets no tooltip for the row.
    case MenuBarAction::requestAccessibilityAccess:
    case MenuBarAction::checkForUpdates: return {};
    }
    return {};
}

} // namespace qm
