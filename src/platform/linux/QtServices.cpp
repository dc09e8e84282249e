#include "linux_platform/QtServices.h"

#include "linux_platform/LinuxRules.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTextDocument>
#include <QTimer>
#include <QUuid>
#include <qpa/qplatformnativeinterface.h>
#include <QCoroFuture>
#include <QCoroTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <xcb/xcb.h>

#include <cmath>
#include <cstdio>

namespace qm {

// --- clipboard

namespace {
const QMimeData* clipboardData()
{
    return QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
}

// Our data as Qt hands it out: each time a program asks for it, Qt takes it from here and sends
// the answer before its event handler returns.
class ServedMimeData final : public QMimeData {
public:
    explicit ServedMimeData(std::shared_ptr<QtClipboard::ServedReads> reads) : m_reads(std::move(reads)) {}

protected:
    QVariant retrieveData(const QString& type, QMetaType preferred) const override
    {
        if (m_reads->ownReads == 0) {
            ++m_reads->count;
            if (m_reads->wake) m_reads->wake->start(0);
        }
        return QMimeData::retrieveData(type, preferred);
    }

private:
    std::shared_ptr<QtClipboard::ServedReads> m_reads;
};

// Marks our own reads for as long as they run: Qt hands our own data back to us when we own it.
class OwnRead {
public:
    explicit OwnRead(QtClipboard::ServedReads& reads) : m_reads(reads) { ++m_reads.ownReads; }
    ~OwnRead() { --m_reads.ownReads; }
    OwnRead(const OwnRead&) = delete;
    OwnRead& operator=(const OwnRead&) = delete;

private:
    QtClipboard::ServedReads& m_reads;
};

// Suspends until `done` holds, at most `limit`, on a timer of its own that an event fires early
// through `slot`: a signal awaited with a time-out can be delivered (queued) after the wait has ended.
QCoro::Task<bool> wakeable(QPointer<QTimer>& slot, Milliseconds limit, std::function<bool()> done)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        const auto left = std::chrono::duration_cast<Milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !qobject_cast<QGuiApplication*>(QCoreApplication::instance())) co_return false;
        QTimer wake;
        wake.setTimerType(Qt::PreciseTimer);
        wake.setSingleShot(true);
        wake.start(left);
        slot = &wake;
        co_await wake;
        if (slot == &wake) slot = nullptr;
    }
    co_return true;
}

} // namespace

// Qt stamps a selection request with the time of the last event it saw on its own connection. We
// are woken by a key grab on another connection, so that time can be older than the clipboard's
// last change (another program's copy), and the server then ignores the request. Qt takes the
// server's present time, read on our own connection, as its own before it asks.
void QtClipboard::freshenSelectionTime()
{
    QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    if (!native || !qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) return;
    const auto resource = native->nativeResourceFunctionForScreen("setapptime");
    const unsigned long now = m_serverTime ? m_serverTime() : 0;
    if (!resource || now == 0) return;
    // The xcb plugin hands its setter out under the generic pointer type.
    using SetAppTime = void (*)(QScreen*, xcb_timestamp_t);
    const auto setAppTime = reinterpret_cast<SetAppTime>(reinterpret_cast<void (*)()>(resource));
    setAppTime(QGuiApplication::primaryScreen(), xcb_timestamp_t(now));
}

// Hands the data to the clipboard; true only when we own it afterwards. Qt keeps the data as its
// own even when the server refused it, but asks the server who owns the selection when read.
bool QtClipboard::put(QMimeData* mime)
{
    freshenSelectionTime();
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setMimeData(mime, QClipboard::Clipboard);
    m_seenTakes = m_foreignTakes; // another program's earlier copy is not what comes after this write
    m_foreign.reset();
    ++m_writes;
    return clipboard->mimeData(QClipboard::Clipboard) == mime;
}

std::vector<ClipboardItem> QtClipboard::items()
{
    const OwnRead own(*m_served);
    const QMimeData* mime = clipboardData();
    if (!mime) return {};
    ClipboardItem item;
    for (const QString& format : mime->formats()) {
        if (!linux_rules::isSnapshotFormat(format) || item.data(format)) continue;
        const QByteArray bytes = mime->data(format);
        if (bytes.isNull()) continue; // a format the owner could not deliver; an empty one is kept
        item.representations.emplace_back(format, bytes);
    }
    if (item.representations.empty()) return {};
    return {item};
}

std::optional<QString> QtClipboard::string()
{
    const OwnRead own(*m_served);
    if (const auto* foreign = freshForeign()) {
        if (!foreign->offered.contains(ClipboardType::plainText)) return std::nullopt;
        if (const auto it = foreign->data.constFind(ClipboardType::plainText); it != foreign->data.constEnd())
            return QString::fromUtf8(*it);
    }
    const QMimeData* mime = clipboardData();
    if (!mime || !mime->hasText()) return std::nullopt;
    return mime->text();
}

std::optional<QVariantList> QtClipboard::readObjects()
{
    const OwnRead own(*m_served);
    if (freshForeign()) {
        QVariantList objects;
        if (const auto text = string()) objects << *text;
        return objects;
    }
    const QMimeData* mime = clipboardData();
    if (!mime) return std::nullopt;
    QVariantList objects;
    if (mime->hasText()) objects << mime->text();
    return objects;
}

std::optional<QByteArray> QtClipboard::data(const QString& type)
{
    const OwnRead own(*m_served);
    if (const auto* foreign = freshForeign()) {
        if (!foreign->offered.contains(type)) return std::nullopt;
        if (const auto it = foreign->data.constFind(type); it != foreign->data.constEnd()) return *it;
    }
    const QMimeData* mime = clipboardData();
    if (!mime || !mime->hasFormat(type)) return std::nullopt;
    return mime->data(type);
}

void QtClipboard::clear()
{
    freshenSelectionTime();
    QGuiApplication::clipboard()->clear(QClipboard::Clipboard);
    m_foreign.reset();
    ++m_writes;
}

bool QtClipboard::writeString(const QString& text)
{
    auto* mime = new ServedMimeData(m_served);
    mime->setText(text);
    return put(mime);
}

std::optional<QString> QtClipboard::selectionOwnedBy(ProcessId owner)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!m_primaryOwner || !clipboard || !clipboard->supportsSelection() || m_primaryOwner() != owner)
        return std::nullopt;
    const QString text = clipboard->text(QClipboard::Selection);
    // Someone else may have taken the selection while it was read.
    if (text.isEmpty() || m_primaryOwner() != owner) return std::nullopt;
    return text;
}

QtClipboard::QtClipboard(std::function<unsigned long()> serverTime, std::function<std::optional<ProcessId>()> primaryOwner,
                         ForeignClipboardRead readForeign, const ClipboardOwnerWatch& watchOwners)
    : m_serverTime(std::move(serverTime)), m_primaryOwner(std::move(primaryOwner)), m_readForeign(std::move(readForeign))
{
    if (watchOwners && watchOwners([this](ClipboardOwnerChange change) { ownerChanged(change); })) return;
    // Qt hears of every new owner of the selection (XFixes on X11) and tells it by `changed`.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
    QObject::connect(QGuiApplication::clipboard(), &QClipboard::changed, &m_watch, [this](QClipboard::Mode mode) {
        if (mode != QClipboard::Clipboard || QGuiApplication::clipboard()->ownsClipboard()) return;
        ownerChanged(ClipboardOwnerChange::taken);
    });
}

void QtClipboard::ownerChanged(ClipboardOwnerChange change)
{
    ++m_foreignChanges; // ours too: a copy read before it is no longer what the clipboard holds
    if (change != ClipboardOwnerChange::taken) return;
    ++m_foreignTakes;
    if (m_wake) m_wake->start(0);
}

QCoro::Task<bool> QtClipboard::waitForOwnerChange(Milliseconds limit)
{
    if (!co_await wakeable(m_wake, limit, [this] { return m_foreignTakes != m_seenTakes; })) co_return false;
    // The owner answers in a few milliseconds; a slow one is left to Qt's read. A program that copies
    // twice (its Copy item, then Ctrl+C) may take the clipboard again while it is read: read again.
    constexpr Milliseconds answerLimit{250};
    for (int read = 0; m_readForeign && read < 3; ++read) {
        const std::uint64_t at = m_foreignChanges;
        const std::uint64_t writes = m_writes;
        auto copy = co_await m_readForeign(answerLimit);
        if (at != m_foreignChanges) continue;
        if (copy && writes == m_writes) {
            m_foreign = std::move(*copy);
            m_foreignReadAt = at;
        }
        break;
    }
    m_seenTakes = m_foreignTakes;
    co_return true;
}

const ForeignClipboard* QtClipboard::freshForeign() const
{
    // Our own writes drop it at once; every other change of owner is counted as the server reports it.
    if (!m_foreign || m_foreignReadAt != m_foreignChanges) return nullptr;
    return &*m_foreign;
}

// Our write is confirmed by the server before `put` returns; only a write it refused leaves
// something to wait for, and then the time passes as it would anyway.
QCoro::Task<void> QtClipboard::waitUntilServed(Milliseconds limit)
{
    if (QGuiApplication::clipboard()->ownsClipboard()) co_return;
    co_await waitForOwnerChange(limit);
}

std::optional<std::uint64_t> QtClipboard::servedReads() const
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return std::nullopt;
    return m_served->count;
}

QCoro::Task<bool> QtClipboard::waitForServedRead(std::uint64_t seen, Milliseconds limit)
{
    co_return co_await wakeable(m_served->wake, limit, [this, seen] { return m_served->count > seen; });
}

bool QtClipboard::writeItems(const std::vector<ClipboardItem>& items)
{
    // The X selection holds one item: later items add only the formats the earlier ones lack.
    auto* mime = new ServedMimeData(m_served);
    for (const auto& item : items)
        for (const auto& [type, bytes] : item.representations)
            if (!mime->hasFormat(type)) mime->setData(type, bytes);
    return put(mime);
}

// --- clock

Milliseconds QtClock::now() const
{
    return std::chrono::duration_cast<Milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
}

QCoro::Task<void> QtClock::sleep(Milliseconds duration)
{
    // Waits are minimums: a coarse timer may fire up to 5 % early, so use precise ones and go on
    // waiting until this clock's own reading has moved on by the whole duration.
    const Milliseconds until = now() + duration;
    for (Milliseconds left = duration; left.count() > 0; left = until - now()) {
        QTimer timer;
        timer.setTimerType(Qt::PreciseTimer);
        timer.setSingleShot(true);
        timer.start(left);
        co_await timer;
    }
}

void QtClock::after(Milliseconds delay, std::function<void()> fn)
{
    QTimer::singleShot(delay, Qt::PreciseTimer, &m_pending, std::move(fn));
}

// --- text measurement

double QtTextMeasurement::textHeight(const QString& text, double pointSize, double width)
{
    // The layout's "points" are device-independent pixels: size the font in pixels, not in printer points.
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
    font.setPointSizeF(pointSize * 72.0 / (dpi > 0 ? dpi : 96.0));
    const QFontMetricsF metrics(font);
    const QRectF bounds = metrics.boundingRect(QRectF(0, 0, width, 1e7), Qt::TextWordWrap, text);
    return bounds.height();
}

// --- HTML documents

std::optional<QString> QtHtmlDocumentReader::plainText(QByteArrayView html)
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return std::nullopt;
    const QByteArray bytes = html.toByteArray();
    auto encoding = QStringConverter::encodingForHtml(bytes);
    // Bytes that reach the reader are not valid UTF-8, whatever the page claims.
    if (!encoding || *encoding == QStringConverter::Utf8) encoding = QStringConverter::Latin1;
    QStringDecoder decoder(*encoding);
    QTextDocument document;
    document.setHtml(decoder.decode(bytes));
    return document.toPlainText();
}

// --- diagnostics

void StdoutDiagnostics::line(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// --- accessibility permission

namespace {

constexpr int busTimeoutMs = 500;

QDBusMessage callA11yBus(const QString& interface, const QString& method, const QVariantList& arguments = {})
{
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                       interface, method);
    call.setArguments(arguments);
    return QDBusConnection::sessionBus().call(call, QDBus::Block, busTimeoutMs);
}

const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString statusInterface = QStringLiteral("org.a11y.Status");

// Blocks for up to two time-outs: only ever run on a worker thread.
bool accessibilityBusAnswers()
{
    const QDBusReply<QDBusVariant> enabled =
        callA11yBus(propertiesInterface, QStringLiteral("Get"), {statusInterface, QStringLiteral("IsEnabled")});
    if (!enabled.isValid() || !enabled.value().variant().toBool()) return false;
    const QDBusReply<QString> address = callA11yBus(QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
    if (!address.isValid() || address.value().isEmpty()) return false;
    const QString name = QStringLiteral("qm-a11y-probe-") + QUuid::createUuid().toString(QUuid::Id128);
    bool reachable = false;
    {
        QDBusConnection connection = QDBusConnection::connectToBus(address.value(), name);
        reachable = connection.isConnected();
    }
    QDBusConnection::disconnectFromBus(name);
    return reachable;
}

} // namespace

AtspiPermission::AtspiPermission()
{
    // With no sender named, Qt asks the bus for no owner: the match rules go out without waiting.
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.connect(QString(), QStringLiteral("/org/a11y/bus"), propertiesInterface, QStringLiteral("PropertiesChanged"),
                {statusInterface}, QString(), this,
                SLOT(statusChanged(QString, QVariantMap, QStringList)));
    bus.connect(QString(), QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"),
                QStringLiteral("NameOwnerChanged"), {QStringLiteral("org.a11y.Bus")}, QString(), this,
                SLOT(launcherChanged(QString, QString, QString)));
    ask();
}

AtspiPermission::~AtspiPermission()
{
    // A probe still on the bus at exit would use Qt's D-Bus after its statics are gone; it ends within
    // its time-outs.
    m_question.waitForFinished();
}

void AtspiPermission::statusChanged(const QString& interface, const QVariantMap& changed, const QStringList&)
{
    if (interface != statusInterface) return;
    // Switched off needs no round trip; switched on still needs the bus to answer.
    if (const auto enabled = changed.find(QStringLiteral("IsEnabled")); enabled != changed.end() && !enabled->toBool())
        m_trusted = false;
    ask();
}

void AtspiPermission::launcherChanged(const QString& name, const QString&, const QString&)
{
    if (name == QStringLiteral("org.a11y.Bus")) ask();
}

void AtspiPermission::ask()
{
    if (m_pending) {
        m_askAgain = true;
        return;
    }
    m_pending = true;
    const int number = ++m_questions;
    m_question = QtConcurrent::run(accessibilityBusAnswers);
    m_question.then(this, [this, number](bool answer) { settle(number, answer); });
}

void AtspiPermission::settle(int number, bool answer)
{
    if (number != m_questions || !m_pending) return;
    m_pending = false;
    // Asked before the change it was told of, the answer may be the old one.
    if (std::exchange(m_askAgain, false)) return ask();
    m_trusted = answer;
}

bool AtspiPermission::isTrusted()
{
    // Before the first answer the program acts as if granted: the request row and the panel's
    // message would otherwise flash at start for a permission the desktop has.
    return m_trusted.value_or(true);
}

QCoro::Task<bool> AtspiPermission::checkTrusted()
{
    while (m_pending) {
        const int number = m_questions;
        QFuture<bool> question = m_question;
        const bool answer = co_await question;
        settle(number, answer);
    }
    co_return m_trusted.value_or(true);
}

void AtspiPermission::request()
{
    // Not awaited: the launcher announces the change, and the kept answer follows it.
    QDBusMessage set = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                      propertiesInterface, QStringLiteral("Set"));
    set.setArguments({statusInterface, QStringLiteral("IsEnabled"), QVariant::fromValue(QDBusVariant(true))});
    QDBusConnection::sessionBus().asyncCall(set, busTimeoutMs);
    // GNOME reads its own switch too; other desktops have no such key and the call fails harmlessly.
    const QString gsettings = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
    if (!gsettings.isEmpty())
        QProcess::startDetached(gsettings, {QStringLiteral("set"), QStringLiteral("org.gnome.desktop.interface"),
                                            QStringLiteral("toolkit-accessibility"), QStringLiteral("true")});
}

bool AtspiPermission::openSettings()
{
    struct Panel {
        const char* desktop; // as XDG_CURRENT_DESKTOP names it
        const char* program;
        QStringList arguments;
    };
    static const std::vector<Panel> panels{
        {"GNOME", "gnome-control-center", {QStringLiteral("universal-access")}},
        {"Unity", "gnome-control-center", {QStringLiteral("universal-access")}},
        {"KDE", "systemsettings", {QStringLiteral("kcm_access")}},
        {"XFCE", "xfce4-accessibility-settings", {}},
        {"MATE", "mate-at-properties", {}},
        {"X-Cinnamon", "cinnamon-settings", {QStringLiteral("universal-access")}},
        {"Budgie", "gnome-control-center", {QStringLiteral("universal-access")}},
    };
    const QStringList desktops = qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(u':', Qt::SkipEmptyParts);
    for (const QString& desktop : desktops) {
        for (const auto& panel : panels) {
            if (desktop.compare(QLatin1String(panel.desktop), Qt::CaseInsensitive) != 0) continue;
            const QString program = QStandardPaths::findExecutable(QString::fromLatin1(panel.program));
            if (program.isEmpty()) continue;
            if (QProcess::startDetached(program, panel.arguments)) return true;
        }
    }
    return false;
}

} // namespace qm
