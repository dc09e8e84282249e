#pragma once

#include "platform/DesktopSetup.h"
#include "settings/CaptureHotkeyRecorder.h"

#include <QCoroTask>
#include <QWidget>

class QLabel;
class QPushButton;

namespace qm {

// The settings window's card for desktops that need it: what cannot work on this desktop and why,
// and how to get the shortcut where Quillmate cannot bind it itself (GNOME's custom shortcut, changed
// only when the user presses its button; or the line for the compositor's configuration).
class DesktopSection final : public QWidget {
    Q_OBJECT

public:
    DesktopSection(DesktopSetup& desktop, CaptureHotkeyRecorder& hotkey, QWidget* parent = nullptr);

    // Whether the card has anything to say on this desktop.
    static bool needed(const DesktopSetup& desktop);
    // Re-reads the limits and the shortcut's setup (the combination may have changed).
    void refresh();
    bool isWorking() const { return m_working; }

    // The sentence for a finished change of GNOME's shortcuts (`keys`: the combination as shown).
    static QString resultText(const DesktopShortcutResult& result, const QString& keys);

private:
    QCoro::Task<void> change(bool install);

    DesktopSetup& m_desktop;
    CaptureHotkeyRecorder& m_hotkey;
    QWidget* m_limits;
    QLabel* m_setupCaption;
    QLabel* m_line;
    QPushButton* m_copy;
    QPushButton* m_install;
    QPushButton* m_remove;
    QLabel* m_result;
    bool m_working = false;
};

} // namespace qm
