/*
 * Runs one correction cycle for the panel. processSelection takes or captures the selected text,
 * waits for a loading account session, and asks the backend to rewrite the text. It then publishes
 * the original text, corrected text, annotations, processing flag and error. applyCorrection
 * writes the corrected text back into the captured target and clears the panel on success.
 * m_processNonce ties each coroutine to the run that started it: processSelection and reset
 * replace it, and a coroutine whose nonce no longer matches after an await stops without
 * publishing. Every change goes through the setters at the end, which signal only when a value
 * really differs.
 */
#include "correction/CorrectionViewModel.h"

#include "backend/BackendConfiguration.h"
#include "backend/QuillmateAPIClient.h"
#include "backend/QuillmateAPIError.h"
#include "capture/AccessibilityManager.h"
#include "core/TextTrim.h"
#include "correction/CorrectionPanelControl.h"
#include "platform/AccessibilityPermission.h"
#include "settings/Settings.h"

#include <QCoroTimer>
#include <QTimer>
#include <QPointer>

namespace qm {

using namespace Qt::Literals::StringLiterals;

const QString CorrectionViewModel::accessibilityMessage =
    u"Accessibility access is required to capture selected text. Grant Quillmate access in the desktop's accessibility settings, then try again."_s;
const QString CorrectionViewModel::noTextMessage = u"No text selected. Please select some text in another app."_s;
const QString CorrectionViewModel::signInMessage = u"Sign in required. Open Quillmate Settings and link your account."_s;
const QString CorrectionViewModel::applyFailedMessage =
    u"Could not verify replacement. The corrected text is on your clipboard."_s;

// The app name appears twice, once for the failed capture and once for where to press Ctrl+C.
QString CorrectionViewModel::captureFailureMessage(const QString& appName)
{
    return u"Could not capture selected text from "_s + appName + u". Try selecting text again. If it still fails, press Ctrl+C in "_s
        + appName + u" first, then trigger Quillmate."_s;
}

// Names the app only when one is given and its localizedName is present and non-empty; otherwise
// it falls back to the generic no-text message.
QString CorrectionViewModel::nothingCapturedMessage(const std::optional<RunningApplication>& preferredApp)
{
    const std::optional<QString> name = preferredApp ? preferredApp->localizedName : std::nullopt;
    if (name && !name->isEmpty()) return captureFailureMessage(*name);
    return noTextMessage;
}

CorrectionViewModel::CorrectionViewModel(AccessibilityManager& accessibility, Settings& settings, Workspace& workspace,
                                         AccessibilityPermission& permission, QNetworkAccessManager& urlSession,
                                         QObject* parent)
    : QObject(parent), m_accessibility(accessibility), m_settings(settings), m_workspace(workspace),
      m_permission(permission), m_urlSession(urlSession)
{
}

QCoro::Task<> CorrectionViewModel::processSelection(std::optional<CaptureTarget> preCapturedTarget,
                                                    std::optional<RunningApplication> preferredApp)
{
    const QUuid nonce = QUuid::createUuid();
    // Storing a fresh nonce makes every earlier run and any pending Apply stale at its next
    // current() check.
    m_processNonce = nonce;
    // An Apply of the content this run replaces no longer speaks for the panel.
    setApplying(false);
    setErrorMessage(std::nullopt);
    setProcessing(false);

    // The permission check comes before processing is set, so a denied run shows only the
    // accessibility message and never a spinner.
    if (!m_permission.isTrusted()) {
        setErrorMessage(accessibilityMessage);
        co_return;
    }
    setProcessing(true);

    // The object outlives every run in the program; a test may end first.
    QPointer<CorrectionViewModel> self(this);
    // This is true only while the object lives and no later run or reset has replaced the nonce;
    // capture receives it so it can give up early too.
    const auto current = [&] { return self && m_processNonce == nonce; };
    // A stale run must not clear the spinner that a newer run has turned on, so close acts only
    // for the current run.
    const auto close = [&] {
        if (current()) setProcessing(false);
    };

    std::optional<CaptureTarget> target = std::move(preCapturedTarget);
    // Capture happens only when the caller did not hand in an already captured target.
    if (!target) target = co_await m_accessibility.captureSelectedText(preferredApp, current);
    if (!current()) co_return close();

    if (!target) {
        // A failed capture shows a message only when no corrected result is on screen, so an
        // earlier result stays visible without an error over it.
        if (m_correctedText.isEmpty()) setErrorMessage(nothingCapturedMessage(preferredApp));
        co_return close();
    }

    // No target is published while waiting, which keeps applyCorrection, which needs
    // m_currentTarget, from acting on the waiting selection.
    if (m_settings.isLoadingSession()) {
        // The keyring has not answered yet (an unlock prompt may wait for the user): the selection
        // shows as waiting until it does.
        setCurrentTarget(std::nullopt);
        setOriginalText(target->selectedText);
        setCorrectedText(QString());
        setChangeAnnotations({});
        // A timer of our own that the signal fires early (clang 14 cannot build an awaited signal
        // here); the flag is read again each time, so a missed signal costs a second at most.
        QTimer wake;
        wake.setSingleShot(true);
        const QMetaObject::Connection loaded =
            QObject::connect(&m_settings, &Settings::sessionLoaded, &wake, [&wake] { wake.start(0); });
        while (m_settings.isLoadingSession()) {
            wake.start(1000);
            co_await wake;
        }
        // The lambda holds wake by reference, so the connection must go before wake leaves scope.
        QObject::disconnect(loaded);
        if (!current()) co_return close();
    }

    const std::optional<AccountSession> session = m_settings.accountSession();
    if (!session) {
        setErrorMessage(signInMessage);
        co_return close();
    }

    std::optional<BackendConfiguration> configuration;
    // A bad base URL surfaces as a QuillmateAPIError whose description becomes the panel's error,
    // ending the run.
    try {
        configuration = BackendConfiguration::fromBaseURLString(m_settings.backendBaseURL());
    } catch (const QuillmateAPIError& error) {
        setErrorMessage(error.errorDescription());
        co_return close();
    }
    const QuillmateAPIClient client(*configuration, m_urlSession);

    // The target is published only once a session and a configuration exist, right before the
    // request.
    setCurrentTarget(target);
    setOriginalText(target->selectedText);
    setCorrectedText(QString());
    setChangeAnnotations({});
    setErrorMessage(std::nullopt);

    // The bundle identifier is sent when present; otherwise the app name is sent.
    const QString sourceApp = target->bundleIdentifier.value_or(target->appName);
    std::optional<RewriteResponsePayload> response;
    std::optional<QString> failure;
    try {
        response = co_await client.rewrite(target->selectedText, sourceApp, *session,
                                           m_settings.translationTargetLanguage(), m_settings.showChanges());
        // A reply whose corrected text is only whitespace takes the same error path as a failed
        // request.
        if (trimmedWhitespaceAndNewlines(response->correctedText).isEmpty())
            throw QuillmateAPIError(QuillmateAPIError::Kind::missingContent);
    } catch (const QuillmateAPIError& error) {
        failure = error.errorDescription();
    } catch (const std::exception& error) {
        // Whatever fails, the run ends with a message; the panel never keeps spinning.
        failure = backendFailureDescription(error);
    } catch (...) {
        failure = QuillmateAPIError::genericMessage;
    }
    // A result arriving after a newer run or reset is dropped, including its error.
    if (!current()) co_return close();

    if (failure) {
        setErrorMessage(failure);
    } else {
        setCorrectedText(response->correctedText);
        // Absent annotations are published as an empty list, so a previous run's annotations never
        // linger.
        setChangeAnnotations(response->changeAnnotations.value_or(QList<ChangeAnnotation>{}));
    }
    close();
}

QCoro::Task<> CorrectionViewModel::applyCorrection()
{
    // Returns when nothing is captured or an Apply is already running, so a second click cannot
    // start a second replacement.
    if (!m_currentTarget || m_isApplying) co_return;
    setErrorMessage(std::nullopt);
    setApplying(true);
    // Apply reuses the current nonce rather than making one, so it never invalidates the run whose
    // result it applies.
    const QUuid nonce = m_processNonce;
    QPointer<CorrectionViewModel> self(this);

    // A run or a reset that began meanwhile owns the panel now: this Apply shows and clears nothing,
    // and one still waiting for its turn then is not made at all.
    const auto current = [&] { return self && m_processNonce == nonce; };
    const std::optional<ReplacementResult> result =
        co_await m_accessibility.replaceText(*m_currentTarget, m_correctedText, current);
    // When stale, isApplying is left alone because the run or reset that replaced the nonce has
    // already cleared it.
    if (!current()) co_return;
    setApplying(false);

    // On failure the content and target stay in place so the user can retry; the result's own
    // message wins over applyFailedMessage.
    if (!result || result->outcome == ReplacementOutcome::failed) {
        setErrorMessage(result ? result->message.value_or(applyFailedMessage) : applyFailedMessage);
        co_return;
    }
    // On success the panel and the app are hidden, then all content is cleared so the next run
    // starts empty.
    if (m_panel) m_panel->orderOut();
    m_workspace.hideSelf();
    setOriginalText(QString());
    setCorrectedText(QString());
    setChangeAnnotations({});
    setCurrentTarget(std::nullopt);
    setErrorMessage(std::nullopt);
}

void CorrectionViewModel::reset()
{
    // The new nonce makes pending processSelection and applyCorrection coroutines stop at their
    // next check.
    m_processNonce = QUuid::createUuid();
    clearContent();
    // An Apply still under way ends unseen; a new result must be appliable at once.
    setApplying(false);
}

// Clears shown content and the spinner but leaves the nonce and isApplying untouched; callers
// needing those go through reset.
void CorrectionViewModel::clearContent()
{
    setOriginalText(QString());
    setCorrectedText(QString());
    setChangeAnnotations({});
    setProcessing(false);
    setErrorMessage(std::nullopt);
    setCurrentTarget(std::nullopt);
}

void CorrectionViewModel::showCaptureFailure(const std::optional<RunningApplication>& preferredApp)
{
    // Resetting first means no older run can later overwrite this message; a missing permission
    // takes precedence over the capture message.
    reset();
    setErrorMessage(m_permission.isTrusted() ? nothingCapturedMessage(preferredApp) : accessibilityMessage);
}

// ---- publishing: a signal only for a real change, then the summary signal

#define QM_PUBLISH(member, signal)                                                                                     \
    if (member == value) return;                                                                                       \
    member = value;                                                                                                    \
    emit signal();                                                                                                     \
    emit stateChanged();

// Each setter expands QM_PUBLISH, which needs the parameter to be named value and returns early on
// an equal value, so stateChanged fires once per real change.
void CorrectionViewModel::setOriginalText(const QString& value) { QM_PUBLISH(m_originalText, originalTextChanged) }
void CorrectionViewModel::setCorrectedText(const QString& value) { QM_PUBLISH(m_correctedText, correctedTextChanged) }
void CorrectionViewModel::setChangeAnnotations(const QList<ChangeAnnotation>& value)
{
    QM_PUBLISH(m_changeAnnotations, changeAnnotationsChanged)
}
void CorrectionViewModel::setProcessing(bool value) { QM_PUBLISH(m_isProcessing, isProcessingChanged) }
void CorrectionViewModel::setErrorMessage(const std::optional<QString>& value)
{
    QM_PUBLISH(m_errorMessage, errorMessageChanged)
}
void CorrectionViewModel::setCurrentTarget(const std::optional<CaptureTarget>& value)
{
    QM_PUBLISH(m_currentTarget, currentTargetChanged)
}
void CorrectionViewModel::setApplying(bool value) { QM_PUBLISH(m_isApplying, isApplyingChanged) }

#undef QM_PUBLISH

} // namespace qm
