#pragma once

#include "platform/AccessibilityPermission.h"
#include "platform/Clipboard.h"
#include "platform/Clock.h"
#include "platform/Diagnostics.h"
#include "platform/HtmlDocumentReader.h"
#include "platform/TextMeasurement.h"

#include <QFuture>
#include <QObject>

#include <functional>
#include <optional>

class QMimeData;

namespace qm {

// The clipboard through QClipboard. On X11 one selection holds one item of many formats; a snapshot
// keeps every format worth restoring (see linux_rules::isSnapshotFormat).
class QtClipboard final : public Clipboard {
public:
    // `serverTime` reads the X server's present time (0 when it cannot), for stamping our requests;
    // `primaryOwner` names the process that holds the primary selection now.
    explicit QtClipboard(std::function<unsigned long()> serverTime,
                         std::function<std::optional<ProcessId>()> primaryOwner = {})
        : m_serverTime(std::move(serverTime)), m_primaryOwner(std::move(primaryOwner))
    {
    }
    std::vector<ClipboardItem> items() override;
    std::optional<QString> string() override;
    std::optional<QVariantList> readObjects() override;
    std::optional<QByteArray> data(const QString& type) override;
    void clear() override;
    bool writeString(const QString& text) override;
    bool writeItems(const std::vector<ClipboardItem>& items) override;
    std::optional<QString> selectionOwnedBy(ProcessId owner) override;

private:
    void freshenSelectionTime();
    bool put(QMimeData* mime);

    std::function<unsigned long()> m_serverTime;
    std::function<std::optional<ProcessId>()> m_primaryOwner;
};

class QtClock final : public Clock {
public:
    Milliseconds now() const override;
    QCoro::Task<void> sleep(Milliseconds duration) override;
    void after(Milliseconds delay, std::function<void()> fn) override;

private:
    QObject m_pending; // delayed calls end with the clock
};

class QtTextMeasurement final : public TextMeasurement {
public:
    double textHeight(const QString& text, double pointSize, double width) override;
};

// QTextDocument's reader; nothing without a QGuiApplication.
class QtHtmlDocumentReader final : public HtmlDocumentReader {
public:
    std::optional<QString> plainText(QByteArrayView html) override;
};

class StdoutDiagnostics final : public Diagnostics {
public:
    void line(const QString& text) override;
};

// Granted when the accessibility bus answers and org.a11y.Status.IsEnabled is true. Asking takes
// round trips on two buses, each of which may run into its time-out, so the question is asked on a
// worker thread: isTrusted() gives the latest answer and asks anew, checkTrusted() awaits a fresh one.
class AtspiPermission final : public AccessibilityPermission {
public:
    AtspiPermission();
    bool isTrusted() override;
    QCoro::Task<bool> checkTrusted() override;
    // Switches the desktop's accessibility on (programs started afterwards, and GTK ones, expose their text).
    void request() override;
    bool openSettings() override;

private:
    void ask();

    std::optional<bool> m_trusted;
    QFuture<bool> m_question;
};


} // namespace qm
