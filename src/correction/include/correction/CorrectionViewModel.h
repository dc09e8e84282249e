#pragma once

#include "backend/WireRecords.h"
#include "capture/CaptureTarget.h"
#include "platform/Workspace.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <QCoro/QCoroTask>

#include <optional>

class QNetworkAccessManager;

namespace qm {

class AccessibilityManager;
class AccessibilityPermission;
class CorrectionPanelControl;
class Settings;

// Carries one correction from trigger to result and from result to Apply, on the main thread. Every
// new run and every reset takes a fresh nonce; a run that finds the nonce changed after an await
// publishes nothing, so only the newest run ever shows a result or an error.
class CorrectionViewModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString originalText READ originalText NOTIFY originalTextChanged)
    Q_PROPERTY(QString correctedText READ correctedText NOTIFY correctedTextChanged)
    Q_PROPERTY(QList<qm::ChangeAnnotation> changeAnnotations READ changeAnnotations NOTIFY changeAnnotationsChanged)
    Q_PROPERTY(bool isProcessing READ isProcessing NOTIFY isProcessingChanged)
    Q_PROPERTY(std::optional<QString> errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(std::optional<qm::CaptureTarget> currentTarget READ currentTarget NOTIFY currentTargetChanged)
    Q_PROPERTY(bool isApplying READ isApplying NOTIFY isApplyingChanged)
    Q_PROPERTY(bool isWaitingForKeyring READ isWaitingForKeyring NOTIFY isWaitingForKeyringChanged)

public:
    CorrectionViewModel(AccessibilityManager& accessibility, Settings& settings, Workspace& workspace,
                        AccessibilityPermission& permission, QNetworkAccessManager& urlSession,
                        QObject* parent = nullptr);

    // The panel to order out after a successful Apply; may be absent.
    void setPanel(CorrectionPanelControl* panel) { m_panel = panel; }

    const QString& originalText() const { return m_originalText; }
    const QString& correctedText() const { return m_correctedText; }
    const QList<ChangeAnnotation>& changeAnnotations() const { return m_changeAnnotations; }
    bool isProcessing() const { return m_isProcessing; }
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    const std::optional<CaptureTarget>& currentTarget() const { return m_currentTarget; }
    // An Apply is awaiting its replacement; another Apply does nothing meanwhile.
    bool isApplying() const { return m_isApplying; }
    // The run needs the account and the keyring has not answered yet (an unlock prompt may wait).
    bool isWaitingForKeyring() const { return m_isWaitingForKeyring; }
    QUuid processNonce() const { return m_processNonce; }

    // Never throws; every failure ends in errorMessage.
    QCoro::Task<> processSelection(std::optional<CaptureTarget> preCapturedTarget,
                                   std::optional<RunningApplication> preferredApp);
    QCoro::Task<> applyCorrection();
    void reset();
    void showCaptureFailure(const std::optional<RunningApplication>& preferredApp);

    static const QString accessibilityMessage;
    static const QString noTextMessage;
    static const QString signInMessage;
    static const QString applyFailedMessage;
    static QString captureFailureMessage(const QString& appName);

signals:
    void originalTextChanged();
    void correctedTextChanged();
    void changeAnnotationsChanged();
    void isProcessingChanged();
    void errorMessageChanged();
    void currentTargetChanged();
    void isApplyingChanged();
    void isWaitingForKeyringChanged();
    // After any of the published values above changed.
    void stateChanged();

private:
    void setOriginalText(const QString& value);
    void setCorrectedText(const QString& value);
    void setChangeAnnotations(const QList<ChangeAnnotation>& value);
    void setProcessing(bool value);
    void setErrorMessage(const std::optional<QString>& value);
    void setCurrentTarget(const std::optional<CaptureTarget>& value);
    void setApplying(bool value);
    void setWaitingForKeyring(bool value);
    void clearContent();
    // The capture-failure message for the application, or the no-text message without a name.
    static QString nothingCapturedMessage(const std::optional<RunningApplication>& preferredApp);

    AccessibilityManager& m_accessibility;
    Settings& m_settings;
    Workspace& m_workspace;
    AccessibilityPermission& m_permission;
    QNetworkAccessManager& m_urlSession;
    CorrectionPanelControl* m_panel = nullptr;

    QString m_originalText;
    QString m_correctedText;
    QList<ChangeAnnotation> m_changeAnnotations;
    bool m_isProcessing = false;
    std::optional<QString> m_errorMessage;
    std::optional<CaptureTarget> m_currentTarget;
    bool m_isApplying = false;
    bool m_isWaitingForKeyring = false;
    QUuid m_processNonce = QUuid::createUuid();
};

} // namespace qm
