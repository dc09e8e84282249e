#pragma once

#include "app/MenuBarActionPolicy.h"
#include "settings/AccessibilityAccess.h"
#include "update/AppUpdater.h"

#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace qm {

// The tray item's window: 250 pixels wide, frameless, one plain row per action of the policy with
// a divider between neighbours. Ctrl+, and Ctrl+Q work while it has focus.
class MenuBarPopup final : public QWidget {
    Q_OBJECT

public:
    static constexpr int width = 250;

    struct Actions {
        std::function<void()> openSettings;
        std::function<void()> quit;
    };

    MenuBarPopup(AccessibilityAccess& access, AppUpdater& updates, Actions actions, QWidget* parent = nullptr);

    void perform(MenuBarAction action);
    // Shown next to a point (the tray icon), kept on its screen.
    void popUpAt(const QPoint& anchor);
    // Rebuilds the rows from the current grant.
    void rebuild();

protected:
    void showEvent(QShowEvent* event) override;

private:
    AccessibilityAccess& m_access;
    AppUpdater& m_updates;
    Actions m_actions;
    QVBoxLayout* m_rows;
};

} // namespace qm
