#pragma once

#include "settings/AccessibilityAccess.h"
#include "settings/AccountActions.h"
#include "settings/AppRuntimeConfiguration.h"
#include "settings/CaptureHotkeyRecorder.h"
#include "settings/Settings.h"
#include "platform/DesktopSetup.h"

#include <QWidget>

#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QVBoxLayout;

namespace qm {

class DesktopSection;
class ShortcutRecorder;

enum class SettingsTabID { writing, account };

// The one settings window, "Quillmate Settings": two tabs of cards bound live to the settings store
// and the account actions, the status and error messages, and the version line. It takes the size
// of its content; the tab area is 575 pixels high on Writing and 455 on Account.
class SettingsWindow final : public QWidget {
    Q_OBJECT

public:
    static constexpr int windowWidth = 460;
    static constexpr int writingTabHeight = 575;
    static constexpr int accountTabHeight = 455;
    // What the user types in the prompt or the custom language is stored once typing pauses this
    // long (or the field loses the focus, the window hides, or the style is synced), not at every key.
    static constexpr Milliseconds promptSaveDelay{800};

    SettingsWindow(Settings& settings, AccountActions& account, AccessibilityPermission& permission, Clock& clock,
                   CaptureHotkeyRecorder& hotkey, BuildIdentity build, QWidget* parent = nullptr);

    void selectTab(SettingsTabID tab);
    SettingsTabID selectedTab() const;
    // Re-reads every bound value (the store, the account state, the grant, the shortcut).
    void refresh();

    // What the tray's popup offers beyond the window itself, for desktops without a tray.
    struct ProgramActions {
        std::function<void()> checkForUpdates;
        std::function<bool()> canCheckForUpdates;
        std::function<void()> quit;
    };
    // Adds the desktop's card where it has something to say (what cannot work here, how to set up
    // the shortcut) and, without a tray, the tray's actions.
    void addDesktopSection(DesktopSetup& desktop, std::optional<ProgramActions> trayless);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* buildWritingTab();
    QWidget* buildAccountTab();
    void updateTabHeight();
    void refreshAccount();
    void refreshWriting();
    void refreshMessages();
    void refreshPermissions();
    void refreshDesktop();
    void promptEdited();
    // Stores what the user typed in the prompt editor, if anything is not stored yet.
    void savePrompt();
    void saveCustomLanguage();
    // Calls `save` once the typing counted by `edits` pauses.
    void storeAfterPause(quint64& edits, void (SettingsWindow::*save)());

    Settings& m_settings;
    AccountActions& m_account;
    CaptureHotkeyRecorder& m_hotkey;
    Clock& m_clock;
    AccessibilityAccess m_access;
    BuildIdentity m_build;

    QTabWidget* m_tabs = nullptr;
    QLabel* m_statusValue = nullptr;
    QLabel* m_emailValue = nullptr;
    QLabel* m_subscriptionValue = nullptr;
    QWidget* m_waitingBox = nullptr;
    QPushButton* m_cancelLinkButton = nullptr;
    QPushButton* m_billingButton = nullptr;
    QPushButton* m_primaryButton = nullptr;
    QPushButton* m_signOutButton = nullptr;
    QLabel* m_permissionGranted = nullptr;
    QPushButton* m_permissionRequest = nullptr;
    ShortcutRecorder* m_recorder = nullptr;
    QLabel* m_shortcutMessage = nullptr;
    QLabel* m_layoutSwitchMessage = nullptr; // the shortcut holds the keyboard's layout switch
    QPushButton* m_useSuggestion = nullptr;
    std::optional<KeyCombination> m_suggestion;
    QPlainTextEdit* m_prompt = nullptr;
    QPushButton* m_syncButton = nullptr;
    QCheckBox* m_showChanges = nullptr;
    QComboBox* m_language = nullptr;
    QLineEdit* m_customLanguage = nullptr;
    QLabel* m_statusMessage = nullptr;
    QLabel* m_errorMessage = nullptr;
    QVBoxLayout* m_accountCards = nullptr;
    DesktopSetup* m_desktop = nullptr;
    QWidget* m_desktopCard = nullptr;
    DesktopSection* m_desktopSection = nullptr;
    QPushButton* m_checkForUpdates = nullptr;
    ProgramActions m_programActions;
    bool m_updating = false;
    // The editor holds typing not stored yet: what the store says (a refresh, a sync) must not
    // replace it. Each edit bumps the count, so only the newest pause saves.
    bool m_promptUnsaved = false;
    quint64 m_promptEdits = 0;
    bool m_customLanguageUnsaved = false;
    quint64 m_customLanguageEdits = 0;
};

// The recorder of the global shortcut: shows the combination; clicked, it records the next
// combination pressed (Esc cancels, Backspace clears).
class ShortcutRecorder final : public QWidget {
    Q_OBJECT

public:
    explicit ShortcutRecorder(QWidget* parent = nullptr);
    void setCombination(const std::optional<KeyCombination>& combination);
    bool isRecording() const { return m_recording; }
    void startRecording();

signals:
    void recorded(std::optional<KeyCombination> combination);

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void stopRecording();
    // Before the button: making it sends this widget events, and event() reads the flag.
    bool m_recording = false;
    std::optional<KeyCombination> m_combination;
    QPushButton* m_button;
};

} // namespace qm
