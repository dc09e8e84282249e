/*
 * Reads another X client's CLIPBOARD selection and reports changes of its owner. The constructor
 * adds one handler to the shared X connection. XFixes owner events go to the watcher that
 * watchOwners installs. SelectionNotify answers sent to our private window are queued, and the
 * handler wakes the waiting convert. readText asks for TARGETS, then for plain text, HTML and RTF,
 * each through convert, all under one shared deadline.
 */
#include "linux_platform/X11ClipboardReader.h"

#include "linux_platform/X11Connection.h"

#include <QCoroTimer>
#include <QGuiApplication>
#include <QTimer>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <xcb/xcb.h>

#include <chrono>

namespace qm {

namespace {
// The types Qt reads text/plain from, best first.
const char* const plainTextTargets[] = {"UTF8_STRING", "text/plain;charset=utf-8"};
} // namespace

X11ClipboardReader::X11ClipboardReader(X11Connection& x) : m_x(x)
{
    m_x.addEventHandler([this](const XEvent& event) {
        // Qt creates its windows with ids from its own connection's resource range: an owner whose
        // id matches Qt's base once the mask bits are cleared is one of our windows.
        if (m_onOwnerChange && m_fixesEventBase >= 0 && event.type == m_fixesEventBase + XFixesSelectionNotify) {
            const auto& change = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
            if (change.owner == None) m_onOwnerChange(ClipboardOwnerChange::released);
            else if ((change.owner & ~m_qtIdMask) != m_qtIdBase) m_onOwnerChange(ClipboardOwnerChange::taken);
            else m_onOwnerChange(ClipboardOwnerChange::ours);
            return;
        }
        // Only answers sent to our own window are queued; other SelectionNotify events are left to
        // the connection's other handlers.
        if (event.type != SelectionNotify || !m_window || event.xselection.requestor != m_window) return;
        m_answers.emplace_back(event.xselection.target, event.xselection.property);
        // A zero interval fires the waiting timer on the next loop turn, so convert wakes now
        // instead of at its deadline.
        if (m_wake) m_wake->start(0);
    });
}

bool X11ClipboardReader::watchOwners(std::function<void(ClipboardOwnerChange)> onChange)
{
    Display* display = m_x.display();
    const auto* qtX11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* qtConnection = qtX11 ? qtX11->connection() : nullptr;
    int errorBase = 0;
    // Without Qt's xcb connection or XFixes, m_onOwnerChange stays unset and no owner change is
    // ever reported.
    if (!display || !qtConnection || !XFixesQueryExtension(display, &m_fixesEventBase, &errorBase)) return false;
    const xcb_setup_t* setup = xcb_get_setup(qtConnection);
    m_qtIdBase = setup->resource_id_base;
    m_qtIdMask = setup->resource_id_mask;
    m_onOwnerChange = std::move(onChange);
    XFixesSelectSelectionInput(display, m_x.root(), m_x.atom("CLIPBOARD"),
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask
                                   | XFixesSelectionClientCloseNotifyMask);
    XFlush(display);
    return true;
}

X11ClipboardReader::~X11ClipboardReader()
{
    if (m_window && m_x.display()) XDestroyWindow(m_x.display(), m_window);
}

QCoro::Task<std::optional<QByteArray>> X11ClipboardReader::convert(unsigned long target, Milliseconds limit)
{
    Display* display = m_x.display();
    const Atom property = m_x.atom("_QUILLMATE_CLIPBOARD");
    // Clearing old answers and deleting the property keeps a value left by an earlier read from
    // being taken as this one's.
    m_answers.clear();
    XDeleteProperty(display, m_window, property);
    XConvertSelection(display, m_x.atom("CLIPBOARD"), target, property, m_window, m_x.serverTime());
    XFlush(display);
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        while (!m_answers.empty()) {
            const auto [answeredTarget, answeredProperty] = m_answers.front();
            m_answers.pop_front();
            if (answeredTarget != target) continue; // a late answer to an earlier read
            // A None property means the owner refused this conversion.
            if (answeredProperty == None) co_return std::nullopt;
            Atom type = None;
            int format = 0;
            unsigned long count = 0;
            unsigned long after = 0;
            unsigned char* data = nullptr;
            // Deleting the property on read tells the owner the transfer is done; the length is in
            // 32-bit units.
            const int status = XGetWindowProperty(display, m_window, property, 0, 1 << 24, True, AnyPropertyType,
                                                  &type, &format, &count, &after, &data);
            std::optional<QByteArray> bytes;
            // An INCR reply (a transfer in chunks) and a partial read give nothing. Format-32 data
            // comes back as longs, so 3 items on a 64-bit host give 24 bytes.
            if (status == Success && type != m_x.atom("INCR") && after == 0 && (data || count == 0)) {
                const int unit = format == 32 ? int(sizeof(long)) : format / 8;
                bytes = QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(count) * unit);
            }
            if (data) XFree(data);
            co_return bytes;
        }
        const auto left = std::chrono::duration_cast<Milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) co_return std::nullopt;
        QTimer wake;
        wake.setTimerType(Qt::PreciseTimer);
        wake.setSingleShot(true);
        wake.start(left);
        // Through m_wake the event handler can cut the wait short; it is cleared afterwards so the
        // handler never touches the timer once it has gone out of scope.
        m_wake = &wake;
        co_await wake;
        if (m_wake == &wake) m_wake = nullptr;
    }
}

QCoro::Task<std::optional<ForeignClipboard>> X11ClipboardReader::readText(Milliseconds limit)
{
    Display* display = m_x.display();
    // m_busy turns away a second read while one runs, since both would share m_answers and the
    // same property.
    if (!display || m_busy || XGetSelectionOwner(display, m_x.atom("CLIPBOARD")) == None) co_return std::nullopt;
    if (!m_window) {
        XSetWindowAttributes attributes{};
        m_window = XCreateWindow(display, m_x.root(), -1, -1, 1, 1, 0, 0, InputOnly, CopyFromParent, 0, &attributes);
    }
    m_busy = true;
    const auto until = std::chrono::steady_clock::now() + limit;
    auto left = [&] { return std::chrono::duration_cast<Milliseconds>(until - std::chrono::steady_clock::now()); };

    std::optional<ForeignClipboard> result;
    const auto targets = co_await convert(m_x.atom("TARGETS"), left());
    // TARGETS arrives as an array of longs; a length that is not a whole number of longs leaves
    // the result empty.
    if (targets && targets->size() % sizeof(long) == 0) {
        ForeignClipboard read;
        QHash<QString, Atom> byName;
        for (qsizetype i = 0; i + qsizetype(sizeof(long)) <= targets->size(); i += sizeof(long)) {
            const Atom atom = *reinterpret_cast<const long*>(targets->constData() + i);
            char* name = atom ? XGetAtomName(display, atom) : nullptr;
            if (!name) continue;
            byName.insert(QString::fromLatin1(name), atom);
            XFree(name);
        }
        bool complete = true;
        auto take = [&](const QString& mime, Atom atom) -> QCoro::Task<void> {
            const auto bytes = co_await convert(atom, left());
            if (bytes) read.data.insert(mime, *bytes);
            else complete = false;
        };
        // Only the first plain-text target found is read, UTF8_STRING before the MIME name.
        for (const char* name : plainTextTargets) {
            if (const auto it = byName.constFind(QString::fromLatin1(name)); it != byName.constEnd()) {
                read.offered << QStringLiteral("text/plain");
                co_await take(QStringLiteral("text/plain"), *it);
                break;
            }
        }
        for (const QString& mime : {QStringLiteral("text/html"), QStringLiteral("text/rtf")}) {
            if (const auto it = byName.constFind(mime); it != byName.constEnd()) {
                read.offered << mime;
                // Once a read has failed, HTML and RTF are still listed but not read, and the
                // result stays empty.
                if (complete) co_await take(mime, *it);
            }
        }
        // Every other name containing a slash is listed as offered without being read.
        for (auto it = byName.constBegin(); it != byName.constEnd(); ++it)
            if (it.key().contains(u'/') && !read.offered.contains(it.key())) read.offered << it.key();
        if (complete) result = std::move(read);
    }
    m_busy = false;
    co_return result;
}

} // namespace qm
