#pragma once

#include "platform/AccessibilityPermission.h"
#include "platform/Clipboard.h"
#include "platform/Clock.h"
#include "platform/Diagnostics.h"
#include "platform/HtmlDocumentReader.h"
#include "platform/TextMeasurement.h"

#include <QFuture>
#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class QMimeData;

namespace qm {

// Another program's clipboard as read without Qt: the types it offers (MIME names) and the bytes of
// its text types (text/plain as UTF-8, text/html, text/rtf).
struct ForeignClipboard {
    QStringList offered;
    QHash<QString, QByteArray> data;
};
// Reads it, giving up after a time.
using ForeignClipboardRead = std::function<QCoro::Task<std::optional<ForeignClipboard>>(Milliseconds)>;

// The clipboard changing hands: to another program, to nobody, or to our own Qt connection (a write
// that went past QtClipboard, such as a Copy button's).
enum class ClipboardOwnerChange { taken, released, ours };
// Starts telling the given function of every such change; false where the platform cannot.
using ClipboardOwnerWatch = std::function<bool(std::function<void(ClipboardOwnerChange)>)>;

// The clipboard through QClipboard. On X11 one selection holds one item of many formats; a snapshot
// keeps every format worth restoring (see linux_rules::isSnapshotFormat).
class QtClipboard final : public Clipboard {
public:
    // `serverTime` reads the X server's present time (0 when it cannot), for stamping our requests;
    // `primaryOwner` names the process that holds the primary selection now.
    // `readForeign`, where given, reads a copy that another program has just made the moment it
    // answers; the reads that follow take it from there.
    // `watchOwners`, where it works, tells owner changes as the server reports them; else Qt's
    // `changed` signal stands in, which lags or stays silent when the new owner's time is not newer
    // than our last write's.
    explicit QtClipboard(std::function<unsigned long()> serverTime,
                         std::function<std::optional<ProcessId>()> primaryOwner = {}, ForeignClipboardRead readForeign = {},
                         const ClipboardOwnerWatch& watchOwners = {});
    std::vector<ClipboardItem> items() override;
    std::optional<QString> string() override;
    std::optional<QVariantList> readObjects() override;
    std::optional<QByteArray> data(const QString& type) override;
    void clear() override;
    bool writeString(const QString& text) override;
    bool writeItems(const std::vector<ClipboardItem>& items) override;
    std::optional<QString> selectionOwnedBy(ProcessId owner) override;
    QCoro::Task<bool> waitForOwnerChange(Milliseconds limit) override;
    std::uint64_t ownerTakes() const override { return m_foreignTakes; }
    QCoro::Task<void> waitUntilServed(Milliseconds limit) override;
    std::optional<std::uint64_t> servedReads() const override;
    QCoro::Task<bool> waitForServedRead(std::uint64_t seen, Milliseconds limit) override;

    // Other programs' reads of what we put on the clipboard, counted by the data Qt hands them.
    struct ServedReads {
        std::uint64_t count = 0;
        int ownReads = 0;       // our own reads under way, which are no other program's
        // The running wait's timer, fired at once by a read; cleared with it should the wait be dropped.
        QPointer<QTimer> wake;
    };

private:
    void ownerChanged(ClipboardOwnerChange change);
    void freshenSelectionTime();
    bool put(QMimeData* mime);
    // The copy read when another program took the clipboard, while it still holds it.
    const ForeignClipboard* freshForeign() const;

    std::function<unsigned long()> m_serverTime;
    std::function<std::optional<ProcessId>()> m_primaryOwner;
    QObject m_watch; // ends our connection to QClipboard with us
    // How often the clipboard has changed hands other than by our writes; how often another program
    // took it, and how many of those a wait or a write of ours has already seen.
    std::uint64_t m_foreignChanges = 0;
    std::uint64_t m_foreignTakes = 0;
    std::uint64_t m_seenTakes = 0;
    QPointer<QTimer> m_wake; // the running wait's timer, fired at once by an owner change
    ForeignClipboardRead m_readForeign;
    std::optional<ForeignClipboard> m_foreign;
    std::uint64_t m_foreignReadAt = 0; // the change it was read after
    // Our own writes and clears, counted: a read that one overtook holds what is no longer there.
    // (Qt's ownsClipboard() lags: it learns of another program's copy only when its own connection's
    // event is handled, often after the server has told us and the copy has been read.)
    std::uint64_t m_writes = 0;
    // Shared with the data we wrote, which Qt may keep after we are gone.
    std::shared_ptr<ServedReads> m_served = std::make_shared<ServedReads>();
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
// worker thread, once at start and again only when the bus launcher says IsEnabled changed or the
// launcher itself comes or goes. isTrusted() and checkTrusted() read the kept answer; checkTrusted()
// first awaits an answer still under way.
class AtspiPermission final : public QObject, public AccessibilityPermission {
    Q_OBJECT
public:
    AtspiPermission();
    ~AtspiPermission() override;
    bool isTrusted() override;
    QCoro::Task<bool> checkTrusted() override;
    // Switches the desktop's accessibility on (programs started afterwards, and GTK ones, expose their text).
    void request() override;
    bool openSettings() override;
    // How often the buses were asked, for tests.
    int questionsAsked() const { return m_questions; }

private slots:
    void statusChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated);
    void launcherChanged(const QString& name, const QString& oldOwner, const QString& newOwner);

private:
    void ask();
    // The answer to question `number`, from whichever of its waiters comes first.
    void settle(int number, bool answer);

    std::optional<bool> m_trusted;
    QFuture<bool> m_question;
    int m_questions = 0;
    bool m_pending = false;
    // A change came while a question was under way, which may have read the bus before it.
    bool m_askAgain = false;
};


} // namespace qm
