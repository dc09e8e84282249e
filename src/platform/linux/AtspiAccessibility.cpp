// libatspi pulls in GLib headers whose struct members collide with Qt's keyword macros: keep it first.
#include <atspi/atspi.h>

#include "linux_platform/AtspiAccessibility.h"

#include "linux_platform/LinuxRules.h"
#include "linux_platform/SessionRules.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QCoroDBusPendingCall>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QElapsedTimer>
#include <QHash>

#include <algorithm>
#include <deque>
#include <unistd.h>

namespace qm {

namespace {

constexpr int callTimeoutMs = 750;     // per D-Bus call; a hung program must not freeze us for long
constexpr int startupTimeoutMs = 2000; // programs that are still starting answer slower
constexpr int walkNodeLimit = 4000;
constexpr gint focusedMatchLimit = 8;
constexpr int pressTimeoutMs = 2000; // a menu command may wait for our own clipboard first

struct GObjectDeleter {
    void operator()(gpointer p) const
    {
        if (p) g_object_unref(p);
    }
};
template <class T>
using GRef = std::unique_ptr<T, GObjectDeleter>;

// Frees a GError and tells whether there was one.
bool failed(GError*& error)
{
    if (!error) return false;
    g_error_free(error);
    error = nullptr;
    return true;
}

QString takeString(gchar* s)
{
    QString result = s ? QString::fromUtf8(s) : QString();
    g_free(s);
    return result;
}

class AtspiRef final : public ElementRef {
public:
    explicit AtspiRef(AtspiAccessible* accessible) : m_accessible(accessible) {} // takes the reference
    ~AtspiRef() override { g_object_unref(m_accessible); }
    AtspiRef(const AtspiRef&) = delete;
    AtspiRef& operator=(const AtspiRef&) = delete;

    AtspiAccessible* get() const { return m_accessible; }

    bool sameAs(const ElementRef& other) const override
    {
        const auto* o = dynamic_cast<const AtspiRef*>(&other);
        if (!o) return false;
        if (o->m_accessible == m_accessible) return true;
        const auto* a = ATSPI_OBJECT(m_accessible);
        const auto* b = ATSPI_OBJECT(o->m_accessible);
        if (!a->app || !b->app || !a->path || !b->path) return false;
        return g_strcmp0(a->app->bus_name, b->app->bus_name) == 0 && g_strcmp0(a->path, b->path) == 0;
    }

private:
    AtspiAccessible* m_accessible;
};

AXElement wrap(AtspiAccessible* accessible) // takes the reference
{
    return AXElement(std::make_shared<const AtspiRef>(accessible));
}

AXElement wrapBorrowed(AtspiAccessible* accessible)
{
    g_object_ref(accessible);
    return wrap(accessible);
}

AtspiAccessible* raw(const AXElement& element)
{
    const auto* ref = dynamic_cast<const AtspiRef*>(element.ref());
    return ref ? ref->get() : nullptr;
}

QString busName(AtspiAccessible* accessible)
{
    const auto* object = ATSPI_OBJECT(accessible);
    return object->app && object->app->bus_name ? QString::fromUtf8(object->app->bus_name) : QString();
}

bool hasState(AtspiAccessible* accessible, AtspiStateType state)
{
    GRef<AtspiStateSet> set(atspi_accessible_get_state_set(accessible));
    return set && atspi_state_set_contains(set.get(), state);
}

AtspiRole role(AtspiAccessible* accessible)
{
    GError* error = nullptr;
    const AtspiRole r = atspi_accessible_get_role(accessible, &error);
    return failed(error) ? ATSPI_ROLE_INVALID : r;
}

std::vector<GRef<AtspiAccessible>> children(AtspiAccessible* accessible)
{
    std::vector<GRef<AtspiAccessible>> result;
    GError* error = nullptr;
    const gint count = atspi_accessible_get_child_count(accessible, &error);
    if (failed(error) || count <= 0) return result;
    result.reserve(static_cast<std::size_t>(count));
    for (gint i = 0; i < count; ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(accessible, i, &error);
        if (failed(error) || !child) continue;
        result.emplace_back(child);
    }
    return result;
}

// The application's windows, the active one first.
std::vector<GRef<AtspiAccessible>> windowsActiveFirst(AtspiAccessible* application)
{
    auto windows = children(application);
    std::stable_partition(windows.begin(), windows.end(),
                          [](const auto& w) { return hasState(w.get(), ATSPI_STATE_ACTIVE); });
    return windows;
}

// Containers of rich text (web documents) stand for each embedded child with U+FFFC. Such text is
// not the user's text, and offsets into it do not count the children's text: it is not read at all,
// so the capture copies the selection instead.
bool holdsEmbeddedObjects(const QString& text)
{
    return text.contains(QChar(0xFFFC));
}

std::optional<QString> textRange(AtspiText* text, gint start, gint end)
{
    GError* error = nullptr;
    gchar* s = atspi_text_get_text(text, start, end, &error);
    if (failed(error)) {
        g_free(s);
        return std::nullopt;
    }
    QString result = takeString(s);
    if (holdsEmbeddedObjects(result)) return std::nullopt;
    return result;
}

std::optional<QString> fullText(AtspiText* text)
{
    return textRange(text, 0, -1);
}

struct ToolkitSelection {
    gint start = 0;
    gint end = 0;
    bool selected = false; // false: a caret at `start`
};

std::optional<ToolkitSelection> toolkitSelection(AtspiText* text)
{
    GError* error = nullptr;
    const gint count = atspi_text_get_n_selections(text, &error);
    if (failed(error)) return std::nullopt;
    if (count > 0) {
        AtspiRange* range = atspi_text_get_selection(text, 0, &error);
        if (failed(error) || !range) {
            g_free(range);
            return std::nullopt;
        }
        ToolkitSelection s{std::min(range->start_offset, range->end_offset),
                           std::max(range->start_offset, range->end_offset), true};
        g_free(range);
        if (s.start < 0) return std::nullopt;
        if (s.end > s.start) return s;
    }
    const gint caret = atspi_text_get_caret_offset(text, &error);
    if (failed(error) || caret < 0) return std::nullopt;
    return ToolkitSelection{caret, caret, false};
}

} // namespace

struct AtspiAccessibility::Impl {
    std::function<std::optional<ProcessId>()> activePid;
    AtspiEventListener* focusListener = nullptr;
    std::vector<std::function<void(ProcessId)>> focusObservers;
    std::optional<ProcessId> lastFocusOwner; // as found by focusOwner
    // The elements that last took the focus, newest first, for a few programs at a time: GTK reports
    // no focused element while another client holds the keyboard (our own shortcut's grab while the
    // keys are down, a desktop's shortcut daemon running `quillmate --trigger`) or after a menu command
    // run over AT-SPI, though the program's keys still go to the element that had the focus.
    std::deque<GRef<AtspiAccessible>> focusHistory;
    static constexpr std::size_t focusHistoryLimit = 32;
    struct Toolkit {
        bool chromium = false; // Chromium and Electron
    };
    QHash<QString, Toolkit> toolkitByBus;
    // What each element has told of itself, by bus name and path: the unit of its offsets (see
    // offsetUnitOf) and of the length that goes with text to insert (see insertProbeLength).
    QHash<QString, linux_rules::OffsetUnit> unitByElement;
    QHash<QString, linux_rules::InsertUnit> insertUnitByElement;
    int wholeTextReads = 0;
    QHash<QString, ProcessId> pidByBus;   // bus names are never reused, so these never go stale
    QHash<QString, bool> desktopComponentByBus;
    std::optional<QDBusConnection> a11yBus;

    QDBusConnection accessibilityBus()
    {
        if (a11yBus && a11yBus->isConnected()) return *a11yBus;
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                           QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
        const QDBusReply<QString> address = QDBusConnection::sessionBus().call(call, QDBus::Block, callTimeoutMs);
        if (!address.isValid() || address.value().isEmpty()) return QDBusConnection(QString());
        a11yBus = QDBusConnection::connectToBus(address.value(), QStringLiteral("qm-atspi-actions"));
        return *a11yBus;
    }

    static void onFocus(AtspiEvent* event, void* data)
    {
        auto* self = static_cast<Impl*>(data);
        if (event->source && event->detail1 == 1) {
            self->remember(event->source);
            if (!self->focusObservers.empty()) {
                if (const auto pid = self->pidOf(event->source)) {
                    const auto observers = self->focusObservers; // an observer may add another
                    for (const auto& observer : observers) observer(*pid);
                }
            }
        }
        g_boxed_free(atspi_event_get_type(), event);
    }

    // Without a keyboard on the seat (a headless compositor) no focus events arrive; a program's
    // toplevel still says whether the compositor made it the active one.
    std::optional<ProcessId> activeWindowOwner(ProcessId ignored)
    {
        GRef<AtspiAccessible> desktop(atspi_get_desktop(0));
        if (!desktop) return std::nullopt;
        for (auto& app : children(desktop.get())) {
            const auto pid = pidOf(app.get());
            if (!pid || *pid == ignored || isDesktopComponent(app.get())) continue;
            for (const auto& window : children(app.get()))
                if (hasState(window.get(), ATSPI_STATE_ACTIVE)) return pid;
        }
        return std::nullopt;
    }

    // The shell and the portals' dialogs (by their program's name, kept per bus name: never reused).
    bool isDesktopComponent(AtspiAccessible* accessible)
    {
        const QString bus = busName(accessible);
        if (auto it = desktopComponentByBus.constFind(bus); !bus.isEmpty() && it != desktopComponentByBus.constEnd()) return *it;
        GError* error = nullptr;
        GRef<AtspiAccessible> application(atspi_accessible_get_application(accessible, &error));
        if (failed(error) || !application) return false;
        const QString name = takeString(atspi_accessible_get_name(application.get(), &error));
        if (failed(error)) return false;
        const bool component = session_rules::isDesktopComponent(name);
        if (!bus.isEmpty()) desktopComponentByBus.insert(bus, component);
        return component;
    }

    // GTK 4 calls nothing below a window showing: then a window of the element's program that shows will do.
    static bool showsOnScreen(AtspiAccessible* accessible)
    {
        if (hasState(accessible, ATSPI_STATE_SHOWING)) return true;
        GError* error = nullptr;
        GRef<AtspiAccessible> application(atspi_accessible_get_application(accessible, &error));
        if (failed(error) || !application) return false;
        const auto windows = children(application.get());
        return std::any_of(windows.begin(), windows.end(), [](const auto& w) { return hasState(w.get(), ATSPI_STATE_SHOWING); });
    }

    std::optional<ProcessId> focusOwner(ProcessId ignored)
    {
        std::optional<ProcessId> stillShowing;
        for (const auto& e : focusHistory) {
            const auto pid = pidOf(e.get());
            if (!pid || *pid == ignored || isDesktopComponent(e.get())) continue;
            if (hasState(e.get(), ATSPI_STATE_FOCUSED)) return lastFocusOwner = pid;
            if (!stillShowing && !hasState(e.get(), ATSPI_STATE_DEFUNCT) && showsOnScreen(e.get())) stillShowing = pid;
        }
        if (const auto active = activeWindowOwner(ignored)) return lastFocusOwner = active;
        // The last focused element still showing: its program did not say it lost the focus.
        if (stillShowing) return lastFocusOwner = stillShowing;
        // GTK 4 tells of no focus change: the program last found in front, while a window of it shows.
        if (lastFocusOwner && *lastFocusOwner != ignored) {
            if (auto app = application(*lastFocusOwner); app && showsOnScreen(app.get())) return lastFocusOwner;
        }
        return std::nullopt;
    }

    Toolkit toolkit(AtspiAccessible* accessible)
    {
        const QString bus = busName(accessible);
        if (auto it = toolkitByBus.constFind(bus); it != toolkitByBus.constEnd()) return *it;
        GError* error = nullptr;
        GRef<AtspiAccessible> app(atspi_accessible_get_application(accessible, &error));
        if (failed(error) || !app) return {};
        const QString name = takeString(atspi_accessible_get_toolkit_name(app.get(), &error));
        if (failed(error)) return {};
        const Toolkit toolkit{name.contains(QLatin1String("chromium"), Qt::CaseInsensitive)};
        toolkitByBus.insert(bus, toolkit);
        return toolkit;
    }

    // The element's whole text as the user sees it, with the unit its offsets count in.
    struct ElementText {
        QString text;
        linux_rules::OffsetUnit unit = linux_rules::OffsetUnit::codePoints;
        std::int64_t toUtf16(std::int64_t offset) const { return linux_rules::utf16FromElementOffset(text, unit, offset); }
        std::int64_t fromUtf16(std::int64_t offset) const { return linux_rules::elementOffsetFromUtf16(text, unit, offset); }
    };
    std::optional<ElementText> elementText(AtspiAccessible* accessible, AtspiText* text)
    {
        ++wholeTextReads;
        const auto read = fullText(text);
        if (!read) return std::nullopt;
        const QString key = elementKey(accessible);
        auto known = unitByElement.constFind(key);
        if (known == unitByElement.constEnd() && linux_rules::decidesOffsetUnit(*read)) {
            GError* error = nullptr;
            const gint count = atspi_text_get_character_count(text, &error);
            if (failed(error)) return std::nullopt;
            known = unitByElement.insert(key, linux_rules::offsetUnitOf(*read, count));
        }
        const auto unit = known == unitByElement.constEnd() ? linux_rules::OffsetUnit::codePoints : *known;
        ElementText result{linux_rules::textInUnit(*read, unit), unit};
        lastRead = LastRead{key, result, linux_rules::characterCount(*read, unit)};
        lastRead.age.start();
        return result;
    }

    // The text read last, for a write that follows a read of the caller's at once: a long document is
    // then not read twice. Taken only while the element's character count is unchanged and young.
    struct LastRead {
        QString key;
        ElementText text;
        std::int64_t count = -1; // as the element counts it
        QElapsedTimer age;
    } lastRead;
    std::optional<ElementText> recentText(AtspiAccessible* accessible, AtspiText* text)
    {
        constexpr qint64 freshMs = 250;
        GError* error = nullptr;
        if (lastRead.key == elementKey(accessible) && lastRead.age.isValid() && lastRead.age.elapsed() < freshMs
            && atspi_text_get_character_count(text, &error) == lastRead.count && !failed(error))
            return lastRead.text;
        failed(error);
        return elementText(accessible, text);
    }

    // Where an element offset and a UTF-16 offset of an element's text are known to meet. Offsets
    // near it are converted from the text in between alone, so an edit in the middle of a long
    // document does not read the document whole. Taken only while the element's character count is
    // what it was; every conversion through it is undone through it, so an edit before it that keeps
    // the count cannot make a write land anywhere but where the reads said.
    struct Anchor {
        QString key;
        std::int64_t element = 0;
        std::int64_t utf16 = 0;
        std::int64_t count = -1;
    } anchor;

    static std::optional<std::int64_t> characterCount(AtspiText* text)
    {
        GError* error = nullptr;
        const gint count = atspi_text_get_character_count(text, &error);
        if (failed(error) || count < 0) return std::nullopt;
        return count;
    }
    void setAnchor(AtspiAccessible* accessible, AtspiText* text, std::int64_t element, std::int64_t utf16)
    {
        const auto count = characterCount(text);
        anchor = count ? Anchor{elementKey(accessible), element, utf16, *count} : Anchor{};
    }
    const Anchor* anchorFor(AtspiAccessible* accessible, AtspiText* text)
    {
        if (anchor.key.isEmpty() || anchor.key != elementKey(accessible) || characterCount(text) != anchor.count)
            return nullptr;
        return &anchor;
    }
    // The unit of the element's offsets as far as a stretch of its text needs one.
    std::optional<linux_rules::OffsetUnit> unitFor(const QString& key, const QString& stretch) const
    {
        if (auto it = unitByElement.constFind(key); it != unitByElement.constEnd()) return *it;
        if (!linux_rules::decidesOffsetUnit(stretch)) return linux_rules::OffsetUnit::codePoints;
        return std::nullopt;
    }
    // The user's text of the element's range [from, to), when it is read whole.
    std::optional<QString> stretchText(const QString& key, AtspiText* text, std::int64_t from, std::int64_t to)
    {
        if (from < 0 || to < from) return std::nullopt;
        const auto read = textRange(text, static_cast<gint>(from), static_cast<gint>(to));
        if (!read) return std::nullopt;
        const auto unit = unitFor(key, *read);
        if (!unit || linux_rules::characterCount(*read, *unit) != to - from) return std::nullopt;
        return linux_rules::textInUnit(*read, *unit);
    }
    // An element offset as a UTF-16 offset, near the anchor.
    std::optional<std::int64_t> utf16Near(AtspiAccessible* accessible, AtspiText* text, std::int64_t element)
    {
        const Anchor* a = anchorFor(accessible, text);
        if (!a) return std::nullopt;
        if (element == a->element) return a->utf16;
        const auto between = stretchText(a->key, text, std::min(element, a->element), std::max(element, a->element));
        if (!between) return std::nullopt;
        return element > a->element ? a->utf16 + between->size() : a->utf16 - between->size();
    }
    // A UTF-16 offset as an element offset, near the anchor; nothing inside a character.
    std::optional<std::int64_t> elementNear(AtspiAccessible* accessible, AtspiText* text, std::int64_t utf16)
    {
        const Anchor* a = anchorFor(accessible, text);
        if (!a || utf16 < 0) return std::nullopt;
        const std::int64_t distance = utf16 - a->utf16;
        if (distance == 0) return a->element;
        // An element unit holds at least one UTF-16 unit, so this many of them reach far enough.
        const std::int64_t from = distance > 0 ? a->element : std::max<std::int64_t>(0, a->element + distance);
        const std::int64_t to = distance > 0 ? a->element + distance : a->element;
        const auto read = textRange(text, static_cast<gint>(from), static_cast<gint>(to));
        if (!read) return std::nullopt;
        const auto unit = unitFor(a->key, *read);
        if (!unit) return std::nullopt;
        const std::int64_t length = linux_rules::textInUnit(*read, *unit).size();
        const auto into = linux_rules::elementUnitsInto(*read, *unit, distance > 0 ? distance : length + distance);
        if (!into) return std::nullopt;
        return from + *into;
    }

    static QString elementKey(AtspiAccessible* accessible)
    {
        const auto* object = ATSPI_OBJECT(accessible);
        return busName(accessible) + u'\n' + QString::fromUtf8(object->path ? object->path : "");
    }

    static bool insert(AtspiEditableText* editable, std::int64_t position, const QString& inserted, std::int64_t length)
    {
        GError* error = nullptr;
        const QByteArray utf8 = inserted.toUtf8();
        const gboolean ok = atspi_editable_text_insert_text(editable, static_cast<gint>(position), utf8.constData(),
                                                            static_cast<gint>(length), &error);
        return !failed(error) && ok;
    }

    // What an insertion at `edit.start` (after the edit's removal) brought into the element. Where the
    // text can be read, the part that grew in between the unchanged ends; where it cannot, the first of
    // `candidates` that the element holds there.
    std::optional<QString> landed(AtspiAccessible* accessible, AtspiText* text, const ElementText& before,
                                  bool readable, const linux_rules::TextEdit& edit, const QStringList& candidates)
    {
        const qsizetype start = static_cast<qsizetype>(edit.start);
        if (!readable) {
            for (const QString& candidate : candidates) {
                const auto read = textRange(text, static_cast<gint>(start), static_cast<gint>(start + candidate.size()));
                if (read == candidate) return candidate;
            }
            return std::nullopt;
        }
        const auto after = elementText(accessible, text);
        if (!after) return std::nullopt;
        const qsizetype kept = before.text.size() - static_cast<qsizetype>(edit.removed);
        const qsizetype grown = after->text.size() - kept;
        if (grown < 0 || QStringView(after->text).left(start) != QStringView(before.text).left(start)
            || QStringView(after->text).mid(start + grown) != QStringView(before.text).mid(start + edit.removed))
            return std::nullopt;
        return after->text.mid(start, grown);
    }

    // Deletes the edit's range, inserts its text at the range's start and puts the caret after it.
    // `readable`: whether `before` is the element's text (else only its offsets are known).
    bool replaceRange(AtspiAccessible* accessible, AtspiEditableText* editable, AtspiText* text,
                      const ElementText& before, const linux_rules::TextEdit& edit, bool readable = true)
    {
        if (!TextRange{edit.start, edit.removed}.fitsWithin(before.text.size())) return false;
        const QString key = elementKey(accessible);
        const auto knownUnit = insertUnitByElement.constFind(key);
        std::optional<linux_rules::InsertUnit> unit;
        if (knownUnit != insertUnitByElement.constEnd()) unit = *knownUnit;
        // Until the element has told its unit, a text whose length differs by unit goes in two steps:
        // a probe that lands a true prefix either way, then the rest in the unit the probe showed.
        linux_rules::TextEdit applied = edit;
        std::optional<std::int64_t> probe;
        if (!unit && linux_rules::insertUnitMatters(edit.inserted)) {
            const auto grown = readable ? linux_rules::probeableEdit(before.text, edit)
                                        : (linux_rules::insertProbeLength(edit.inserted) ? std::optional(edit) : std::nullopt);
            if (!grown) return false;
            applied = *grown;
            probe = linux_rules::insertProbeLength(applied.inserted);
        }
        const std::int64_t start = before.fromUtf16(applied.start);
        // A busy program (Writer under load) may answer an insertion after the call's time limit and
        // still carry it out: it answers in order, so the text read next shows whether it did.
        const QString whole = before.text.left(applied.start) + applied.inserted + before.text.mid(applied.start + applied.removed);
        const auto inserted = [&](std::int64_t at, const QString& part, std::int64_t length) {
            if (insert(editable, at, part, length)) return true;
            if (!readable) return false;
            const auto now = elementText(accessible, text);
            return now && now->text == whole;
        };
        GError* error = nullptr;
        if (applied.removed > 0) {
            const gint end = static_cast<gint>(before.fromUtf16(applied.start + applied.removed));
            const gboolean ok = atspi_editable_text_delete_text(editable, static_cast<gint>(start), end, &error);
            if (failed(error) || !ok) {
                const auto now = readable ? elementText(accessible, text) : std::nullopt;
                if (!now || now->text != before.text.left(applied.start) + before.text.mid(applied.start + applied.removed))
                    return false;
            }
        }
        if (probe) {
            const QString& all = applied.inserted;
            // Whatever landed, if anything, is read below.
            if (!insert(editable, start, all, *probe) && !readable) return false;
            const QStringList candidates{all.left(*probe), QString::fromUtf8(all.toUtf8().left(*probe)), all};
            const auto part = landed(accessible, text, before, readable, {applied.start, applied.removed, {}}, candidates);
            unit = part ? linux_rules::insertUnitFromLanded(all, *probe, *part) : std::nullopt;
            if (!unit) return false;
            insertUnitByElement.insert(key, *unit);
            const QString rest = all.mid(part->size());
            const ElementText head{before.text.left(applied.start) + *part, before.unit};
            if (!rest.isEmpty()
                && !inserted(head.fromUtf16(applied.start + part->size()), rest, linux_rules::insertLength(rest, *unit)))
                return false;
        } else if (!applied.inserted.isEmpty()) {
            // The unit the element told before; for ASCII either.
            const auto length = linux_rules::insertLength(applied.inserted, unit.value_or(linux_rules::InsertUnit::utf8Bytes));
            if (!inserted(start, applied.inserted, length)) return false;
        }
        // The caret's offset counts the text before it, which is known; only where the inserted text
        // may be the first to tell the element's offset unit is the element read again.
        const QString head = before.text.left(edit.start) + edit.inserted;
        std::optional<ElementText> counted;
        if (readable && (unitByElement.contains(key) || !linux_rules::decidesOffsetUnit(head)))
            counted = ElementText{head, before.unit};
        else
            counted = elementText(accessible, text);
        if (counted) {
            atspi_text_set_caret_offset(text, static_cast<gint>(counted->fromUtf16(edit.start + edit.inserted.size())), &error);
            failed(error); // the text is right; a caret left elsewhere is no reason to write again
        }
        return true;
    }

    // Chromium reports a selection's ends short by one for every character beyond U+FFFF before
    // them (its caret and its text are right). A selection that may have such a character before its
    // true end is not trusted, so the capture copies it instead of reading a truncated text.
    std::optional<ToolkitSelection> trustedSelection(AtspiAccessible* accessible, AtspiText* text)
    {
        auto selection = toolkitSelection(text);
        if (!selection || !selection->selected || !toolkit(accessible).chromium) return selection;
        ++wholeTextReads;
        const auto value = fullText(text);
        if (!value) return std::nullopt;
        const auto astral = std::count_if(value->cbegin(), value->cend(), [](QChar c) { return c.isHighSurrogate(); });
        const auto reach = linux_rules::utf16FromCodePoints(*value, selection->end + astral);
        for (qsizetype i = 0; i < std::min<qsizetype>(reach, value->size()); ++i)
            if (value->at(i).isHighSurrogate()) return std::nullopt;
        return selection;
    }

    std::optional<ProcessId> pidOf(AtspiAccessible* accessible)
    {
        const QString bus = busName(accessible);
        if (auto it = pidByBus.constFind(bus); !bus.isEmpty() && it != pidByBus.constEnd()) return *it;
        GError* error = nullptr;
        const guint pid = atspi_accessible_get_process_id(accessible, &error);
        if (failed(error) || pid == 0) return std::nullopt;
        if (!bus.isEmpty()) pidByBus.insert(bus, static_cast<ProcessId>(pid));
        return static_cast<ProcessId>(pid);
    }

    GRef<AtspiAccessible> application(ProcessId pid)
    {
        // The program that took the focus last is known without asking the registry for every program
        // on the bus, one round trip each: its focus event came with its application's root.
        if (auto* newest = newestFocus(); newest && pidOf(newest) == pid) {
            if (AtspiApplication* app = ATSPI_OBJECT(newest)->app; app && app->root) {
                g_object_ref(app->root);
                return GRef<AtspiAccessible>(app->root);
            }
        }
        GRef<AtspiAccessible> desktop(atspi_get_desktop(0));
        if (!desktop) return nullptr;
        for (auto& app : children(desktop.get()))
            if (pidOf(app.get()) == pid) return std::move(app);
        return nullptr;
    }

    void remember(AtspiAccessible* focused)
    {
        std::erase_if(focusHistory, [&](const auto& e) { return e.get() == focused; }); // one proxy per path
        g_object_ref(focused);
        focusHistory.emplace_front(focused);
        if (focusHistory.size() > focusHistoryLimit) focusHistory.pop_back();
    }

    AtspiAccessible* newestFocus() const { return focusHistory.empty() ? nullptr : focusHistory.front().get(); }

    // The element of the application that took the focus last and is still on screen (a closed menu
    // that had it is not).
    GRef<AtspiAccessible> lastFocusedIn(AtspiAccessible* application)
    {
        const QString bus = busName(application);
        for (const auto& e : focusHistory) {
            if (busName(e.get()) != bus) continue;
            GRef<AtspiStateSet> set(atspi_accessible_get_state_set(e.get()));
            if (!set || atspi_state_set_contains(set.get(), ATSPI_STATE_DEFUNCT)
                || !atspi_state_set_contains(set.get(), ATSPI_STATE_SHOWING))
                continue;
            g_object_ref(e.get());
            return GRef<AtspiAccessible>(e.get());
        }
        return nullptr;
    }

    // A pane or a menu that takes the focus while another client holds the keyboard (our shortcut's
    // grab): LibreOffice reports its frame's panel and never moves the focus back, Gecko for a moment.
    static bool isPane(AtspiAccessible* accessible)
    {
        switch (role(accessible)) {
        case ATSPI_ROLE_PANEL:
        case ATSPI_ROLE_FILLER:
        case ATSPI_ROLE_FRAME:
        case ATSPI_ROLE_WINDOW:
        case ATSPI_ROLE_ROOT_PANE:
        case ATSPI_ROLE_LAYERED_PANE:
        case ATSPI_ROLE_SCROLL_PANE:
        case ATSPI_ROLE_MENU_BAR:
        case ATSPI_ROLE_MENU:
        case ATSPI_ROLE_MENU_ITEM:
        case ATSPI_ROLE_POPUP_MENU:
            return true;
        default:
            return false;
        }
    }

    // The editable text of the application that had the focus last before whatever has it now: the
    // user's selection is still there. Some programs also stop calling it showing while they think
    // they have lost the focus (GTK 4), so only a text that is gone is passed over.
    GRef<AtspiAccessible> editableFocusedBefore(AtspiAccessible* application)
    {
        const QString bus = busName(application);
        for (const auto& entry : focusHistory) {
            AtspiAccessible* e = entry.get();
            if (busName(e) != bus || isPane(e)) continue;
            GRef<AtspiStateSet> set(atspi_accessible_get_state_set(e));
            if (!set || atspi_state_set_contains(set.get(), ATSPI_STATE_DEFUNCT)
                || !atspi_state_set_contains(set.get(), ATSPI_STATE_EDITABLE))
                continue;
            GRef<AtspiText> text(atspi_accessible_get_text_iface(e));
            if (!text) continue;
            g_object_ref(e);
            return GRef<AtspiAccessible>(e);
        }
        return nullptr;
    }

    GRef<AtspiAccessible> focusedIn(AtspiAccessible* application)
    {
        if (auto* newest = newestFocus();
            newest && busName(newest) == busName(application) && hasState(newest, ATSPI_STATE_FOCUSED)) {
            if (isPane(newest))
                if (auto earlier = editableFocusedBefore(application)) return earlier;
            g_object_ref(newest);
            return GRef<AtspiAccessible>(newest);
        }
        const auto windows = windowsActiveFirst(application);
        for (const auto& window : windows) {
            if (auto found = focusedByCollection(window.get())) return found;
        }
        for (const auto& window : windows) {
            if (auto found = focusedByWalk(window.get(), true)) return found;
        }
        // No element says it has the focus: the program does not know it still has it (see focusHistory).
        if (auto found = lastFocusedIn(application)) return found;
        // GTK 4 calls nothing below a window showing: a walk through all of it.
        for (const auto& window : windows) {
            if (auto found = focusedByWalk(window.get(), false)) return found;
        }
        // GTK 4 reports no focus at all while another client holds the keyboard.
        if (auto earlier = editableFocusedBefore(application)) return earlier;
        return nullptr;
    }

    static GRef<AtspiAccessible> focusedByCollection(AtspiAccessible* window)
    {
        GRef<AtspiCollection> collection(atspi_accessible_get_collection_iface(window));
        if (!collection) return nullptr;
        GArray* states = g_array_new(FALSE, FALSE, sizeof(AtspiStateType));
        AtspiStateType focused = ATSPI_STATE_FOCUSED;
        g_array_append_val(states, focused);
        GRef<AtspiStateSet> set(atspi_state_set_new(states));
        g_array_free(states, TRUE);
        GRef<AtspiMatchRule> rule(atspi_match_rule_new(set.get(), ATSPI_Collection_MATCH_ALL, nullptr,
                                                       ATSPI_Collection_MATCH_ALL, nullptr,
                                                       ATSPI_Collection_MATCH_ALL, nullptr,
                                                       ATSPI_Collection_MATCH_ALL, FALSE));
        GError* error = nullptr;
        // A few, in tree order: LibreOffice calls its document's panel focused too, ahead of the
        // paragraph inside it that has the focus.
        GArray* matches = atspi_collection_get_matches(collection.get(), rule.get(),
                                                       ATSPI_Collection_SORT_ORDER_CANONICAL, focusedMatchLimit,
                                                       TRUE, &error);
        GRef<AtspiAccessible> result;
        if (!failed(error) && matches) {
            for (guint i = 0; i < matches->len; ++i) {
                auto* match = g_array_index(matches, AtspiAccessible*, i);
                if (match && (!result || (isPane(result.get()) && !isPane(match)))) result.reset(match);
                else if (match) g_object_unref(match);
            }
        }
        if (matches) g_array_free(matches, TRUE);
        return result;
    }

    // Breadth-first past menus and tool bars, which hold no text focus, and with `skipHidden` through
    // what is showing only.
    static GRef<AtspiAccessible> focusedByWalk(AtspiAccessible* window, bool skipHidden)
    {
        std::deque<GRef<AtspiAccessible>> queue;
        g_object_ref(window);
        queue.emplace_back(window);
        int visited = 0;
        GRef<AtspiAccessible> focusedPane; // returned only when nothing inside it has the focus too
        while (!queue.empty() && visited < walkNodeLimit) {
            GRef<AtspiAccessible> node = std::move(queue.front());
            queue.pop_front();
            ++visited;
            GRef<AtspiStateSet> set(atspi_accessible_get_state_set(node.get()));
            if (set && atspi_state_set_contains(set.get(), ATSPI_STATE_FOCUSED)) {
                if (!isPane(node.get())) return node;
                if (!focusedPane) {
                    g_object_ref(node.get());
                    focusedPane.reset(node.get());
                }
            }
            if (skipHidden && visited > 1 && set && !atspi_state_set_contains(set.get(), ATSPI_STATE_SHOWING)) continue;
            switch (role(node.get())) {
            case ATSPI_ROLE_MENU_BAR:
            case ATSPI_ROLE_TOOL_BAR:
            case ATSPI_ROLE_MENU:
            case ATSPI_ROLE_POPUP_MENU:
                continue;
            default:
                break;
            }
            for (auto& child : children(node.get())) queue.push_back(std::move(child));
        }
        return focusedPane;
    }

    static GRef<AtspiAccessible> menuBarIn(AtspiAccessible* application)
    {
        for (const auto& window : windowsActiveFirst(application)) {
            std::deque<std::pair<GRef<AtspiAccessible>, int>> queue;
            g_object_ref(window.get());
            queue.emplace_back(GRef<AtspiAccessible>(window.get()), 0);
            int visited = 0;
            while (!queue.empty() && visited < walkNodeLimit) {
                auto [node, depth] = std::move(queue.front());
                queue.pop_front();
                ++visited;
                const AtspiRole r = role(node.get());
                if (r == ATSPI_ROLE_MENU_BAR) return std::move(node);
                if (depth >= 5 || r == ATSPI_ROLE_TEXT || r == ATSPI_ROLE_MENU || r == ATSPI_ROLE_TOOL_BAR
                    || r == ATSPI_ROLE_PAGE_TAB_LIST || r == ATSPI_ROLE_SCROLL_PANE)
                    continue;
                for (auto& child : children(node.get())) queue.emplace_back(std::move(child), depth + 1);
            }
        }
        return nullptr;
    }

    std::optional<linux_rules::MenuKeyBinding> keyBinding(AtspiAccessible* accessible)
    {
        GRef<AtspiAction> action(atspi_accessible_get_action_iface(accessible));
        if (!action) return std::nullopt;
        // Asked straight away, without the count of actions first: a menu walk reads every item, each
        // read a round trip, and an element without a first action answers with an error.
        GError* error = nullptr;
        const QString binding = takeString(atspi_action_get_key_binding(action.get(), 0, &error));
        if (failed(error)) return std::nullopt;
        return linux_rules::parseMenuKeyBinding(binding);
    }
};

AtspiAccessibility::AtspiAccessibility(std::function<std::optional<ProcessId>()> activePid)
    : d(std::make_unique<Impl>())
{
    d->activePid = std::move(activePid);
    atspi_init();
    atspi_set_timeout(callTimeoutMs, startupTimeoutMs);
    d->focusListener = atspi_event_listener_new(&Impl::onFocus, d.get(), nullptr);
    GError* error = nullptr;
    atspi_event_listener_register(d->focusListener, "object:state-changed:focused", &error);
    failed(error); // without focus events the Collection search and the walk still find the focus
}

AtspiAccessibility::~AtspiAccessibility()
{
    GError* error = nullptr;
    atspi_event_listener_deregister(d->focusListener, "object:state-changed:focused", &error);
    failed(error);
    g_object_unref(d->focusListener);
}

std::optional<ProcessId> AtspiAccessibility::focusOwner(ProcessId ignored)
{
    return d->focusOwner(ignored);
}

std::optional<AXElement> AtspiAccessibility::focusedElement(ProcessId pid)
{
    for (const auto& e : d->focusHistory) {
        if (d->pidOf(e.get()) != pid) continue;
        if (!hasState(e.get(), ATSPI_STATE_FOCUSED)) return std::nullopt;
        return wrapBorrowed(e.get());
    }
    // A program that had the focus before we listened has sent no focus event: its active window says.
    auto application = d->application(pid);
    if (!application) return std::nullopt;
    for (const auto& window : children(application.get())) {
        if (!hasState(window.get(), ATSPI_STATE_ACTIVE)) continue;
        if (auto found = Impl::focusedByCollection(window.get())) return wrap(found.release());
        if (auto found = Impl::focusedByWalk(window.get(), true)) return wrap(found.release());
    }
    return std::nullopt;
}

std::vector<AtspiAccessibility::Program> AtspiAccessibility::programs()
{
    std::vector<Program> list;
    GRef<AtspiAccessible> desktop(atspi_get_desktop(0));
    if (!desktop) return list;
    const auto ownPid = static_cast<ProcessId>(::getpid());
    for (auto& app : children(desktop.get())) {
        const auto pid = d->pidOf(app.get());
        if (!pid) continue;
        if (*pid == ownPid) {
            // Our own accessibility tree answers on this thread, which waits here: asking it would
            // only wait out the call's time limit (750 ms on every trigger in a Wayland session).
            list.push_back(Program{*pid, {}});
            continue;
        }
        GError* error = nullptr;
        QString name = takeString(atspi_accessible_get_name(app.get(), &error));
        if (failed(error)) name.clear();
        list.push_back(Program{*pid, name});
    }
    return list;
}

void AtspiAccessibility::observeFocus(std::function<void(ProcessId)> observer)
{
    d->focusObservers.push_back(std::move(observer));
}

std::optional<AXElement> AtspiAccessibility::applicationElement(ProcessId pid)
{
    if (pid <= 0) return std::nullopt;
    auto app = d->application(pid);
    if (!app) return std::nullopt;
    return wrap(app.release());
}

std::optional<AXElement> AtspiAccessibility::systemWideElement()
{
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (!desktop) return std::nullopt;
    return wrap(desktop);
}

std::optional<AXElement> AtspiAccessibility::readElement(const AXElement& element, ElementAttribute attribute)
{
    AtspiAccessible* accessible = raw(element);
    if (!accessible) return std::nullopt;
    const AtspiRole r = role(accessible);
    switch (attribute) {
    case ElementAttribute::FocusedUIElement: {
        GRef<AtspiAccessible> application;
        if (r == ATSPI_ROLE_APPLICATION) {
            g_object_ref(accessible);
            application.reset(accessible);
        } else if (r == ATSPI_ROLE_DESKTOP_FRAME) {
            if (const auto pid = d->activePid ? d->activePid() : std::nullopt) application = d->application(*pid);
            if (!application) {
                if (auto* newest = d->newestFocus(); newest && hasState(newest, ATSPI_STATE_FOCUSED))
                    return wrapBorrowed(newest);
                return std::nullopt;
            }
        } else {
            return std::nullopt;
        }
        auto focused = d->focusedIn(application.get());
        if (!focused) return std::nullopt;
        return wrap(focused.release());
    }
    case ElementAttribute::Parent: {
        GError* error = nullptr;
        AtspiAccessible* parent = atspi_accessible_get_parent(accessible, &error);
        if (failed(error) || !parent) {
            if (parent) g_object_unref(parent);
            return std::nullopt;
        }
        return wrap(parent);
    }
    case ElementAttribute::MenuBar: {
        GRef<AtspiAccessible> application;
        if (r == ATSPI_ROLE_APPLICATION) {
            g_object_ref(accessible);
            application.reset(accessible);
        } else {
            GError* error = nullptr;
            application.reset(atspi_accessible_get_application(accessible, &error));
            if (failed(error)) return std::nullopt;
        }
        if (!application) return std::nullopt;
        auto bar = Impl::menuBarIn(application.get());
        if (!bar) return std::nullopt;
        return wrap(bar.release());
    }
    }
    return std::nullopt;
}

std::optional<QString> AtspiAccessibility::readString(const AXElement& element, StringAttribute attribute)
{
    AtspiAccessible* accessible = raw(element);
    if (!accessible) return std::nullopt;
    GError* error = nullptr;
    switch (attribute) {
    case StringAttribute::SelectedText: {
        GRef<AtspiText> text(atspi_accessible_get_text_iface(accessible));
        if (!text) return std::nullopt;
        const auto selection = d->trustedSelection(accessible, text.get());
        if (!selection) return std::nullopt;
        if (!selection->selected) return QString();
        if (d->anchorFor(accessible, text.get()))
            if (auto near = d->stretchText(Impl::elementKey(accessible), text.get(), selection->start, selection->end))
                return near;
        const auto value = d->elementText(accessible, text.get());
        if (!value) return std::nullopt;
        const TextRange range{value->toUtf16(selection->start), value->toUtf16(selection->end) - value->toUtf16(selection->start)};
        if (!range.fitsWithin(value->text.size())) return std::nullopt;
        return value->text.mid(range.location, range.length);
    }
    case StringAttribute::Value: {
        GRef<AtspiText> text(atspi_accessible_get_text_iface(accessible));
        if (!text) return std::nullopt;
        const auto value = d->elementText(accessible, text.get());
        if (!value) return std::nullopt;
        return value->text;
    }
    case StringAttribute::Title: {
        const QString name = takeString(atspi_accessible_get_name(accessible, &error));
        if (failed(error)) return std::nullopt;
        return name.trimmed(); // GTK pads menu item names with spaces
    }
    case StringAttribute::MenuItemCmdChar: {
        const auto binding = d->keyBinding(accessible);
        if (!binding) return std::nullopt;
        return binding->key;
    }
    }
    return std::nullopt;
}

std::optional<TextRange> AtspiAccessibility::readRange(const AXElement& element, RangeAttribute)
{
    AtspiAccessible* accessible = raw(element);
    if (!accessible) return std::nullopt;
    GRef<AtspiText> text(atspi_accessible_get_text_iface(accessible));
    if (!text) return std::nullopt;
    const auto selection = d->trustedSelection(accessible, text.get());
    if (!selection) return std::nullopt;
    if (const auto start = d->utf16Near(accessible, text.get(), selection->start))
        if (const auto end = d->utf16Near(accessible, text.get(), selection->end)) return TextRange{*start, *end - *start};
    const auto value = d->elementText(accessible, text.get());
    if (!value) return std::nullopt;
    const std::int64_t start = value->toUtf16(selection->start);
    d->setAnchor(accessible, text.get(), selection->start, start);
    return TextRange{start, value->toUtf16(selection->end) - start};
}

std::optional<bool> AtspiAccessibility::readBool(const AXElement& element, BoolAttribute attribute)
{
    AtspiAccessible* accessible = raw(element);
    if (!accessible) return std::nullopt;
    if (attribute == BoolAttribute::Terminal) {
        GError* error = nullptr;
        const AtspiRole r = atspi_accessible_get_role(accessible, &error);
        if (failed(error)) return std::nullopt;
        return r == ATSPI_ROLE_TERMINAL;
    }
    GRef<AtspiStateSet> set(atspi_accessible_get_state_set(accessible));
    if (!set) return std::nullopt;
    return static_cast<bool>(atspi_state_set_contains(set.get(), ATSPI_STATE_SENSITIVE));
}

std::optional<std::int64_t> AtspiAccessibility::readInteger(const AXElement& element, IntegerAttribute)
{
    AtspiAccessible* accessible = raw(element);
    if (!accessible) return std::nullopt;
    const auto binding = d->keyBinding(accessible);
    if (!binding) return std::nullopt;
    return binding->modifiers;
}

std::optional<std::vector<AXElement>> AtspiAccessibility::readChildren(const AXElement& element)
{
    AtspiAccessible* accessible = raw(element);
    if (!accessible) return std::nullopt;
    GError* error = nullptr;
    atspi_accessible_get_child_count(accessible, &error);
    if (failed(error)) return std::nullopt;
    std::vector<AXElement> result;
    for (auto& child : children(accessible)) result.push_back(wrap(child.release()));
    return result;
}

std::optional<QString> AtspiAccessibility::readStringForRange(const AXElement& element, TextRange range)
{
    AtspiAccessible* accessible = raw(element);
    if (!accessible) return std::nullopt;
    GRef<AtspiText> text(atspi_accessible_get_text_iface(accessible));
    if (!text) return std::nullopt;
    if (range.location < 0 || range.length < 0) return std::nullopt;
    if (const auto start = d->elementNear(accessible, text.get(), range.location))
        if (const auto end = d->elementNear(accessible, text.get(), range.location + range.length))
            if (auto near = d->stretchText(Impl::elementKey(accessible), text.get(), *start, *end); near && near->size() == range.length)
                return near;
    const auto value = d->elementText(accessible, text.get());
    if (!value || !range.fitsWithin(value->text.size())) return std::nullopt;
    return value->text.mid(static_cast<qsizetype>(range.location), static_cast<qsizetype>(range.length));
}

bool AtspiAccessibility::write(const AXElement& element, WritableAttribute attribute, const QString& value)
{
    AtspiAccessible* accessible = raw(element);
    if (!accessible) return false;
    GRef<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(accessible));
    if (!editable) return false;
    GRef<AtspiText> text(atspi_accessible_get_text_iface(accessible));
    const auto selection = text ? toolkitSelection(text.get()) : std::nullopt;
    const auto before = text ? d->recentText(accessible, text.get()) : std::nullopt;
    d->lastRead = {}; // whatever happens below, the text read before is not the element's any more
    d->anchor = {};
    if (attribute == WritableAttribute::SelectedText) {
        if (!selection) return false;
        if (!before || before->toUtf16(selection->end) > before->text.size()) {
            // A program that hides its text: its own offsets are all there is.
            const Impl::ElementText unknown{QString(selection->end, QChar(u' ')), linux_rules::OffsetUnit::utf16};
            const linux_rules::TextEdit edit{selection->start, selection->end - selection->start, value};
            return d->replaceRange(accessible, editable.get(), text.get(), unknown, edit, false);
        }
        const std::int64_t start = before->toUtf16(selection->start);
        const linux_rules::TextEdit edit{start, before->toUtf16(selection->end) - start, value};
        if (d->replaceRange(accessible, editable.get(), text.get(), *before, edit)) return true;
        // Whatever went half-way is undone: the caller tries another way on the text as it was.
        if (d->elementText(accessible, text.get()).value_or(Impl::ElementText{}).text != before->text) {
            GError* error = nullptr;
            atspi_editable_text_set_text_contents(editable.get(), before->text.toUtf8().constData(), &error);
            failed(error);
        }
        return false;
    }
    // Replacing only what changed, not the whole text, leaves the caret after the new text, keeps the
    // program's undo history to one step and costs the same in a long document as in a short one.
    if (selection && before) {
        const auto edit = linux_rules::minimalEdit(before->text, value, before->toUtf16(selection->start),
                                                   before->toUtf16(selection->end));
        if (d->replaceRange(accessible, editable.get(), text.get(), *before, edit)) return true;
        // The range edit may have gone half-way: the whole text below puts it right.
    }
    GError* error = nullptr;
    const gboolean ok = atspi_editable_text_set_text_contents(editable.get(), value.toUtf8().constData(), &error);
    return !failed(error) && ok;
}

bool AtspiAccessibility::writeRange(const AXElement& element, TextRange range, const QString& value)
{
    AtspiAccessible* accessible = raw(element);
    if (!accessible || range.location < 0 || range.length < 0) return false;
    GRef<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(accessible));
    GRef<AtspiText> text(atspi_accessible_get_text_iface(accessible));
    if (!editable || !text) return false;
    d->lastRead = {};
    const QString key = Impl::elementKey(accessible);
    const auto start = d->elementNear(accessible, text.get(), range.location);
    const auto end = d->elementNear(accessible, text.get(), range.location + range.length);
    const auto knownInsert = d->insertUnitByElement.constFind(key);
    std::optional<linux_rules::InsertUnit> insertUnit;
    if (knownInsert != d->insertUnitByElement.constEnd()) insertUnit = *knownInsert;
    else if (!linux_rules::insertUnitMatters(value)) insertUnit = linux_rules::InsertUnit::utf8Bytes; // ASCII: either
    // Until the element has told the unit of an insertion's length, a probe lands a true prefix either
    // way, and what grew at the range tells which one: the document is still not read whole.
    const std::int64_t probe = insertUnit ? 0 : linux_rules::insertProbeLength(value).value_or(0);
    const auto unit = d->unitFor(key, value);
    if (start && end && unit && (insertUnit || probe > 0)) {
        // Near the anchor, in units the element has told: only the range and the new text cross the bus.
        const std::int64_t from = *start;
        const std::int64_t to = *end;
        const auto removed = textRange(text.get(), static_cast<gint>(from), static_cast<gint>(to));
        if (!removed) return false;
        GError* error = nullptr;
        // A call answered after its time limit may still have been carried out (see replaceRange): the
        // text there now tells.
        if (to > from) {
            const gboolean ok = atspi_editable_text_delete_text(editable.get(), static_cast<gint>(from), static_cast<gint>(to), &error);
            if (failed(error) || !ok) {
                const auto there = textRange(text.get(), static_cast<gint>(from), static_cast<gint>(to));
                if (!there || there == removed) return false;
            }
        }
        // Whatever went half-way is undone, up to `landedEnd`: the caller tries another way on the text
        // as it was.
        const auto undo = [&](std::int64_t landedEnd) {
            if (landedEnd > from)
                atspi_editable_text_delete_text(editable.get(), static_cast<gint>(from), static_cast<gint>(landedEnd), &error);
            failed(error);
            const auto again = insertUnit.value_or(linux_rules::InsertUnit::utf8Bytes);
            if (!removed->isEmpty()) Impl::insert(editable.get(), from, *removed, linux_rules::insertLength(*removed, again));
            return false;
        };
        std::int64_t at = from;
        QString rest = value;
        if (!insertUnit) {
            const auto countBefore = Impl::characterCount(text.get());
            Impl::insert(editable.get(), from, value, probe); // what landed, if anything, is read below
            const auto countAfter = Impl::characterCount(text.get());
            if (!countBefore || !countAfter || *countAfter < *countBefore) return undo(from);
            const std::int64_t grownEnd = from + *countAfter - *countBefore;
            const auto part = textRange(text.get(), static_cast<gint>(from), static_cast<gint>(grownEnd));
            const QString landed = part ? linux_rules::textInUnit(*part, *unit) : QString();
            insertUnit = part ? linux_rules::insertUnitFromLanded(value, probe, landed) : std::nullopt;
            if (!insertUnit) return undo(grownEnd);
            d->insertUnitByElement.insert(key, *insertUnit);
            at = grownEnd;
            rest = value.mid(landed.size());
        }
        const std::int64_t caret = from + linux_rules::elementOffsetFromUtf16(value, *unit, value.size());
        if (!rest.isEmpty() && !Impl::insert(editable.get(), at, rest, linux_rules::insertLength(rest, *insertUnit))
            && textRange(text.get(), static_cast<gint>(from), static_cast<gint>(caret)) != value)
            return undo(at);
        atspi_text_set_caret_offset(text.get(), static_cast<gint>(caret), &error);
        failed(error); // the text is right; a caret left elsewhere is no reason to write again
        d->setAnchor(accessible, text.get(), from, range.location);
        return true;
    }
    const auto before = d->elementText(accessible, text.get());
    if (!before || !range.fitsWithin(before->text.size())) return false;
    const std::int64_t first = before->fromUtf16(range.location);
    const std::int64_t last = range.location + range.length;
    // A range that splits a character is not a place in the text.
    if (before->toUtf16(first) != range.location || before->toUtf16(before->fromUtf16(last)) != last) return false;
    const linux_rules::TextEdit edit{range.location, range.length, value};
    if (d->replaceRange(accessible, editable.get(), text.get(), *before, edit)) {
        d->setAnchor(accessible, text.get(), first, range.location);
        return true;
    }
    if (d->elementText(accessible, text.get()).value_or(Impl::ElementText{}).text != before->text) {
        GError* error = nullptr;
        atspi_editable_text_set_text_contents(editable.get(), before->text.toUtf8().constData(), &error);
        failed(error);
    }
    return false;
}

QCoro::Task<bool> AtspiAccessibility::press(AXElement element)
{
    AtspiAccessible* accessible = raw(element);
    if (!accessible) co_return false;
    GRef<AtspiAction> action(atspi_accessible_get_action_iface(accessible));
    if (!action) co_return false;
    GError* error = nullptr;
    const gint count = atspi_action_get_n_actions(action.get(), &error);
    if (failed(error) || count <= 0) co_return false;
    // A Paste item of a Qt program asks us for the clipboard before it answers, so our event loop must
    // keep serving while the press is under way: the call goes out asynchronously and we suspend.
    QDBusConnection bus = d->accessibilityBus();
    const auto* object = ATSPI_OBJECT(accessible);
    if (!bus.isConnected() || !object->app || !object->app->bus_name || !object->path) {
        const gboolean ok = atspi_action_do_action(action.get(), 0, &error);
        co_return !failed(error) && ok;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromUtf8(object->app->bus_name),
                                                       QString::fromUtf8(object->path),
                                                       QStringLiteral("org.a11y.atspi.Action"), QStringLiteral("DoAction"));
    call.setArguments({0});
    // The call's own time-out ends the wait; nothing of ours is touched after it.
    const QDBusPendingCall pending = bus.asyncCall(call, pressTimeoutMs);
    const QDBusMessage answer = co_await pending;
    const QDBusPendingReply<bool> reply(answer);
    co_return reply.isValid() && !reply.isError() && reply.value();
}

bool AtspiAccessibility::setSelection(const AXElement& element, TextRange range)
{
    AtspiAccessible* accessible = raw(element);
    if (!accessible) return false;
    GRef<AtspiText> text(atspi_accessible_get_text_iface(accessible));
    if (!text) return false;
    std::optional<std::int64_t> start = range.location < 0 || range.length < 0 ? std::nullopt : d->elementNear(accessible, text.get(), range.location);
    std::optional<std::int64_t> end = start ? d->elementNear(accessible, text.get(), range.location + range.length) : std::nullopt;
    if (!start || !end) {
        const auto value = d->elementText(accessible, text.get());
        if (!value || !range.fitsWithin(value->text.size())) return false;
        start = value->fromUtf16(range.location);
        end = value->fromUtf16(range.location + range.length);
    }
    GError* error = nullptr;
    if (*start == *end) { // a caret: no selection at all
        const gboolean ok = atspi_text_set_caret_offset(text.get(), static_cast<gint>(*start), &error);
        return !failed(error) && ok;
    }
    const gint count = atspi_text_get_n_selections(text.get(), &error);
    if (failed(error)) return false;
    const gboolean ok = count > 0
        ? atspi_text_set_selection(text.get(), 0, static_cast<gint>(*start), static_cast<gint>(*end), &error)
        : atspi_text_add_selection(text.get(), static_cast<gint>(*start), static_cast<gint>(*end), &error);
    return !failed(error) && ok;
}

int AtspiAccessibility::wholeTextReads() const { return d->wholeTextReads; }

std::optional<QString> AtspiAccessibility::roleName(const AXElement& element)
{
    AtspiAccessible* accessible = raw(element);
    if (!accessible) return std::nullopt;
    GError* error = nullptr;
    const QString name = takeString(atspi_accessible_get_role_name(accessible, &error));
    if (failed(error)) return std::nullopt;
    return name;
}

std::optional<ProcessId> AtspiAccessibility::processId(const AXElement& element)
{
    AtspiAccessible* accessible = raw(element);
    if (!accessible) return std::nullopt;
    return d->pidOf(accessible);
}

} // namespace qm
