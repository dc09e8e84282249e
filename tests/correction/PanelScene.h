/*
 * Gives tests a loopback HTTP server, the simulated desktop and a fully wired correction stack
 * (view model, dispatch, panel manager) that are built together and torn down together. Members
 * are built in declaration order, so each one is created after everything it is built from.
 * Requests reach the server script installed by answerWith, which proofreads by default. The state
 * helpers reset the dispatch and trigger a correction. settle pumps the event loop and the virtual
 * clock until a condition holds. The destructor first releases any held "slow" request, then waits
 * for the view model to go idle.
 */
#pragma once

// The whole correction on the simulated desktop with a real HTTP server on loopback: the view model,
// the panel manager and its view, and ways to bring them into every state the panel shows.
#include "ScriptedServer.h"

#include "capture/AccessibilityManager.h"
#include "correction/CorrectionDispatch.h"
#include "correction/CorrectionViewModel.h"
#include "correction/PanelManager.h"
#include "settings/Settings.h"
#include "sim/SimDesktop.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QTest>

#include <chrono>
#include <future>

namespace qm::test {

// Builds the compact JSON body of a successful rewrite, adding changeAnnotations only when a list
// is passed.
inline std::string rewriteAnswer(const QString& corrected, const std::optional<QJsonArray>& annotations = std::nullopt)
{
    QJsonObject body{{"correctedText", corrected}};
    if (annotations) body.insert("changeAnnotations", *annotations);
    return QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString();
}

// The kind is always "spelling"; offsets are in UTF-16 code units, which is what QString::size
// counts.
inline QJsonObject annotationJson(int oStart, int oEnd, const QString& oText, int cStart, int cEnd, const QString& cText)
{
    return QJsonObject{{"kind", "spelling"},          {"originalStartUtf16", oStart}, {"originalEndUtf16", oEnd},
                       {"correctedStartUtf16", cStart}, {"correctedEndUtf16", cEnd},  {"originalText", oText},
                       {"correctedText", cText}};
}

// Every change between two texts word by word, as the backend marks them (same word count only).
inline QJsonArray wordAnnotations(const QString& original, const QString& corrected)
{
    // Splitting is on single spaces and only pairs up to the shorter list's length. Both cursors
    // step past each word and its space. For "Ths is" against "This is", the first word gives
    // original 0..3 and corrected 0..4, then the cursors move to 4 and 5.
    QJsonArray list;
    const QStringList a = original.split(u' '), b = corrected.split(u' ');
    int oPos = 0, cPos = 0;
    for (int i = 0; i < a.size() && i < b.size(); ++i) {
        if (a[i] != b[i]) list.append(annotationJson(oPos, oPos + int(a[i].size()), a[i], cPos, cPos + int(b[i].size()), b[i]));
        oPos += int(a[i].size()) + 1;
        cPos += int(b[i].size()) + 1;
    }
    return list;
}

// The scene's proofreader: a few misspellings fixed, everything else returned as it came.
inline QString proofread(QString text)
{
    const std::pair<const char*, const char*> fixes[] = {
        {"Ths", "This"}, {"tset", "test"}, {"wrold", "world"}, {"teh", "the"}, {"recieve", "receive"}};
    // The \b anchors match whole words only, so "wrold's" becomes "world's" while "tsetting" is
    // left alone; each fix replaces one word with one word.
    for (const auto& [wrong, right] : fixes)
        text.replace(QRegularExpression(QStringLiteral("\\b%1\\b").arg(QLatin1String(wrong))), QLatin1String(right));
    return text;
}

inline ScriptedAnswer proofreadAnswer(const QString& text)
{
    return ScriptedAnswer{200, rewriteAnswer(proofread(text))};
}

class PanelScene {
public:
    explicit PanelScene(std::optional<quint32> seed = 1, const CaptureHotkeyRecorder* hotkey = nullptr)
    {
        // Brings the editor to the front before anything triggers, so the scene's editor is the
        // frontmost application.
        desktop.bringToFront(editor);
        settings.setBackendBaseURL(QString::fromStdString(server.origin()));
        settings.setAccountSession(AccountSession{QStringLiteral("ada@example.com"), QStringLiteral("token"),
                                                  QStringLiteral("dev-1")});
        answerWith(proofreadAnswer);
        CorrectionView::Options options;
        options.noImprovementSeed = seed;
        // Counts requests to open settings instead of opening a window, so a test can check
        // settingsWindowsOpened.
        options.openSettingsWindow = [this] { ++settingsWindowsOpened; };
        options.hotkey = hotkey;
        panels.setup(viewModel, options);
    }
    ~PanelScene()
    {
        // Releases every request held by a "slow" text so the server can answer; the view model
        // then has up to 2 s to finish.
        gate.set_value();
        settle([this] { return !viewModel.isProcessing(); }, 2000);
    }

    // The server's answer to each selected text; texts beginning "slow" wait for the scene's end.
    void answerWith(std::function<ScriptedAnswer(const QString&)> answer)
    {
        server.setScript([this, answer](const ReceivedRequest& r) {
            const QString text =
                QJsonDocument::fromJson(QByteArray::fromStdString(r.body)).object().value("selectedText").toString();
            // Waits on the shared future until the destructor sets the gate, or for at most 10 s.
            if (text.startsWith(QStringLiteral("slow"))) opened.wait_for(std::chrono::seconds(10));
            return answer(text);
        });
    }

    // Waits for the network while the virtual clock runs whatever falls due.
    bool settle(const std::function<bool()>& done, int timeout = 10000)
    {
        return QTest::qWaitFor(
            [&] {
                // Drains every task that is due on the virtual clock before each check, so timers
                // the code under test scheduled still fire while real network I/O is awaited.
                // Returns false on timeout.
                while (desktop.clock().runNext()) {}
                return done();
            },
            timeout);
    }

    CaptureTarget select(const QString& text)
    {
        // Puts the text in the field and selects all of it, and returns a matching capture target,
        // so the view model needs no capture of its own.
        desktop.node(field).value = text;
        desktop.node(field).selection = TextRange{0, text.size()};
        return CaptureTarget{desktop.element(field), QStringLiteral("Editor"), editor,
                             QStringLiteral("org.example.Editor"), text, TextRange{0, text.size()}};
    }
    std::optional<RunningApplication> editorApp() { return desktop.platform().workspace.runningApplication(editor); }

    // ---- the panel's states
    void empty() { dispatch.resetCorrectionUI(); }
    // The view model captures by itself and the capture has not finished.
    void capturing()
    {
        dispatch.resetCorrectionUI();
        desktop.node(field).selection = TextRange{0, 0};
        // Dereferences editorApp(), so the editor must still be running.
        dispatch.triggerCorrection(*editorApp());
    }
    void waiting(const QString& slowText)
    {
        dispatch.resetCorrectionUI();
        // slowText should start with "slow" so the server holds its answer and the panel stays
        // waiting; nothing settles here.
        dispatch.triggerCorrection(TriggerCorrectionContext{editorApp(), select(slowText)});
    }
    bool correct(const QString& text)
    {
        dispatch.triggerCorrection(TriggerCorrectionContext{editorApp(), select(text)});
        // True once processing has ended, false if it is still running after 10 s.
        return settle([this] { return !viewModel.isProcessing(); });
    }
    bool failWith(int status, const std::string& body, const QString& text = QStringLiteral("Some text."))
    {
        // Swaps the answer for one call only, then restores proofreading so later corrections in
        // the same scene behave normally.
        answerWith([status, body](const QString&) { return ScriptedAnswer{status, body}; });
        const bool done = correct(text);
        answerWith(proofreadAnswer);
        return done;
    }
    // Lets the coalesced resize run.
    void flush() { QTest::qWait(1); }

    // The gate is set only once, in the destructor. opened is shared so any number of held
    // requests can wait on it.
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    ScriptedServer server;
    sim::SimDesktop desktop;
    AccessibilityManager manager{desktop.platform()};
    Settings settings{desktop.platform().defaults, desktop.platform().secrets,
                      QJsonObject{{"CFBundleShortVersionString", "1.0"}, {"QLTEBuildChannel", "prod"}}};
    QNetworkAccessManager urlSession;
    CorrectionViewModel viewModel{manager, settings, desktop.platform().workspace, desktop.platform().permission,
                                  urlSession};
    CorrectionDispatch dispatch{viewModel};
    PanelManager panels{desktop.platform(), settings};
    // Declared after desktop because both the application and its field are created from it.
    ProcessId editor = desktop.addApplication({QStringLiteral("Editor"), QStringLiteral("org.example.Editor")});
    sim::NodeId field = desktop.addTextField(editor, QString(), TextRange{0, 0});
    int settingsWindowsOpened = 0;
};

} // namespace qm::test
