#pragma once

#include "correction/CorrectionErrorPresentationPolicy.h"
#include "correction/CorrectionPanelState.h"
#include "correction/NoImprovementMessage.h"

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QProgressBar;
class QFrame;

namespace qm {

struct Platform;
class AttributedTextScrollView;
class CaptureHotkeyRecorder;
class CorrectionPanelControl;
class CorrectionViewModel;
class NativeActionButton;
class Settings;

// The panel's content, 420 pixels wide and as high as the layout says: header with a busy
// indicator, error box with its recovery button, the main area (hint, waiting original, result,
// comparison or no-improvement line), a divider, then Quillit and Close. Re-derives everything from
// the view model and the settings whenever they change.
class CorrectionView final : public QWidget {
    Q_OBJECT
public:
    struct Options {
        // Opens the settings window (the sign-in recovery).
        std::function<void()> openSettingsWindow;
        // Seeds the choice of the no-improvement line; random when absent.
        std::optional<quint32> noImprovementSeed;
        // Whoever registers the shortcut: the hint shows what it holds and whether it works. Absent,
        // the hint reads the stored shortcut and takes it as registered.
        const CaptureHotkeyRecorder* hotkey = nullptr;
    };

    CorrectionView(CorrectionViewModel& viewModel, Settings& settings, Platform& platform, Options options,
                   QWidget* parent = nullptr);

    // Hidden after Close; may be absent.
    void setPanel(CorrectionPanelControl* panel) { m_panel = panel; }

    CorrectionPanelState panelState() const;
    // What the widgets show now, for tests: the recovery button's title ("" when none), the
    // no-improvement line, the hint's line and key caps.
    QString recoveryTitle() const;
    QString noImprovementLine() const;
    QString hintLine() const;
    QStringList keycaps() const;
    NativeActionButton& applyButton() const { return *m_apply; }
    NativeActionButton& closeButton() const { return *m_close; }
    QPushButton& recoveryButton() const { return *m_recovery; }

    void performRecoveryAction(CorrectionRecoveryAction action);

public slots:
    void refresh();

private:
    void build();
    void close();
    void showHint();

    CorrectionViewModel& m_viewModel;
    Settings& m_settings;
    Platform& m_platform;
    Options m_options;
    CorrectionPanelControl* m_panel = nullptr;
    NoImprovementMessage m_noImprovement;
    std::optional<CorrectionRecoveryAction> m_recoveryAction;

    QProgressBar* m_busy = nullptr;
    QWidget* m_errorBlock = nullptr;
    QFrame* m_errorBox = nullptr;
    QLabel* m_errorText = nullptr;
    QPushButton* m_recovery = nullptr;
    QWidget* m_hint = nullptr;
    QLabel* m_hintLine = nullptr;
    QWidget* m_keycapRow = nullptr;
    QStringList m_keycapTexts;
    QWidget* m_comparison = nullptr;
    AttributedTextScrollView* m_originalPane = nullptr;
    AttributedTextScrollView* m_correctedPane = nullptr;
    QFrame* m_resultBox = nullptr;
    AttributedTextScrollView* m_result = nullptr;
    QLabel* m_noImprovementLabel = nullptr;
    QFrame* m_waitingBox = nullptr;
    QLabel* m_waiting = nullptr;
    NativeActionButton* m_apply = nullptr;
    NativeActionButton* m_close = nullptr;
};

} // namespace qm
