/*
 * Turns a shortcut, given as modifier bits and a keysym name, into GNOME accelerator text or a
 * sway bindsym line, and picks which kind of desktop shortcut setup fits the session's paths. It
 * compares accelerators by their set of normalised modifiers and lowercased key. It finds this
 * program's own entry among the custom shortcuts and any other entry bound to the same keys. It
 * also reads and writes the GVariant text form of strings and string lists through GLib.
 */
#include "linux_platform/DesktopShortcutRules.h"

#include "core/TriggerCommand.h"

#include <glib.h>

#include <QSet>

namespace qm::desktop_shortcut_rules {

using namespace session_rules;

namespace {

// Bits as GlobalShortcut.h stores them.
constexpr std::uint32_t command = 0x100, shift = 0x200, option = 0x800, control = 0x1000;

// Modifiers are kept as a set, so "<Shift><Primary>G" and "<Ctrl><Shift>g" compare equal.
struct Accelerator {
    QSet<QString> modifiers;
    QString key;
    bool operator==(const Accelerator&) const = default;
};

// Each leading "<name>" is lowercased and mapped through the aliases, and unknown names are kept
// as they are. "<Control><Alt>Delete" gives {ctrl, alt} and "delete". A "<" with no closing ">"
// ends the modifiers, and the rest, "<" included, becomes the key.
Accelerator split(const QString& accelerator)
{
    static const QHash<QString, QString> aliases{
        {QStringLiteral("primary"), QStringLiteral("ctrl")}, {QStringLiteral("control"), QStringLiteral("ctrl")},
        {QStringLiteral("ctrl"), QStringLiteral("ctrl")},    {QStringLiteral("ctl"), QStringLiteral("ctrl")},
        {QStringLiteral("alt"), QStringLiteral("alt")},      {QStringLiteral("mod1"), QStringLiteral("alt")},
        {QStringLiteral("shift"), QStringLiteral("shift")},  {QStringLiteral("shft"), QStringLiteral("shift")},
        {QStringLiteral("super"), QStringLiteral("super")},  {QStringLiteral("mod4"), QStringLiteral("super")},
        {QStringLiteral("meta"), QStringLiteral("meta")},    {QStringLiteral("hyper"), QStringLiteral("hyper")},
    };
    Accelerator a;
    QString rest = accelerator.trimmed();
    while (rest.startsWith(u'<')) {
        const qsizetype end = rest.indexOf(u'>');
        if (end < 0) break;
        const QString name = rest.mid(1, end - 1).toLower();
        a.modifiers.insert(aliases.value(name, name));
        rest = rest.mid(end + 1);
    }
    a.key = rest.toLower(); // GNOME takes "G" with Shift as "g"
    return a;
}

// Single-character keysyms are lowercased ("G" to "g"), while names such as "Return" are kept as
// they are.
QString keyName(const QString& keysymName) { return keysymName.size() == 1 ? keysymName.toLower() : keysymName; }

QString printed(GVariant* value)
{
    // Sinking takes over a floating reference, so the unref below frees a newly created variant.
    g_variant_ref_sink(value);
    gchar* text = g_variant_print(value, FALSE);
    const QString result = QString::fromUtf8(text);
    g_free(text);
    g_variant_unref(value);
    return result;
}

GVariant* parsed(const QString& text, const GVariantType* type)
{
    const QByteArray utf8 = text.trimmed().toUtf8();
    // This returns null when the text is not valid GVariant text of the given type. The caller
    // owns the result.
    return g_variant_parse(type, utf8.constData(), nullptr, nullptr, nullptr);
}

} // namespace

// Command maps to Control, option to Alt, shift to Shift and control to Super. Command plus shift
// with "G" gives "<Control><Shift>g". An empty keysym gives an empty string.
QString gnomeAccelerator(std::uint32_t carbonModifiers, const QString& keysymName)
{
    if (keysymName.isEmpty()) return {};
    QString text;
    if (carbonModifiers & command) text += QStringLiteral("<Control>");
    if (carbonModifiers & option) text += QStringLiteral("<Alt>");
    if (carbonModifiers & shift) text += QStringLiteral("<Shift>");
    if (carbonModifiers & control) text += QStringLiteral("<Super>");
    return text + keyName(keysymName);
}

// The same bits as sway names, joined by "+": command plus shift with "G" gives "Ctrl+Shift+g".
QString swayBinding(std::uint32_t carbonModifiers, const QString& keysymName)
{
    if (keysymName.isEmpty()) return {};
    QStringList parts;
    if (carbonModifiers & command) parts << QStringLiteral("Ctrl");
    if (carbonModifiers & option) parts << QStringLiteral("Mod1");
    if (carbonModifiers & shift) parts << QStringLiteral("Shift");
    if (carbonModifiers & control) parts << QStringLiteral("Mod4");
    parts << keyName(keysymName);
    return parts.join(u'+');
}

bool sameAccelerator(const QString& a, const QString& b)
{
    const Accelerator left = split(a), right = split(b);
    // An empty key never matches, so texts that are empty or hold only modifiers don't clash.
    return !left.key.isEmpty() && left == right;
}

DesktopShortcutSetup setupFor(const SessionPaths& paths, std::uint32_t carbonModifiers, const QString& keysymName,
                              const QString& triggerCommandLine)
{
    // Only the desktop-command shortcut path in a live session gets a setup. GNOME carries no
    // text, and any other enum value falls through to the empty result.
    if (paths.shortcut != ShortcutPath::desktopCommand || paths.session == SessionType::none) return {};
    switch (paths.desktop) {
    case Desktop::gnome: return {DesktopShortcutKind::gnomeCustom, {}};
    case Desktop::wlroots: {
        const QString keys = swayBinding(carbonModifiers, keysymName);
        // Without a key, the config-line kind is kept but carries no line.
        if (keys.isEmpty()) return {DesktopShortcutKind::configLine, {}};
        return {DesktopShortcutKind::configLine, QStringLiteral("bindsym %1 exec %2").arg(keys, triggerCommandLine)};
    }
    case Desktop::kde:
    case Desktop::other: return {DesktopShortcutKind::command, triggerCommandLine};
    }
    return {};
}

// A match on the path wins over every command match, even one at an earlier index.
std::optional<std::size_t> ownShortcut(const std::vector<CustomShortcut>& shortcuts)
{
    for (std::size_t i = 0; i < shortcuts.size(); ++i)
        if (shortcuts[i].path == QLatin1String(ownPath)) return i;
    for (std::size_t i = 0; i < shortcuts.size(); ++i)
        if (TriggerCommand::isTriggerCommandLine(shortcuts[i].command)) return i;
    return std::nullopt;
}

std::optional<CustomShortcut> clash(const std::vector<CustomShortcut>& shortcuts, const QString& accelerator)
{
    const std::optional<std::size_t> own = ownShortcut(shortcuts);
    for (std::size_t i = 0; i < shortcuts.size(); ++i)
        if (i != own && sameAccelerator(shortcuts[i].binding, accelerator)) return shortcuts[i];
    return std::nullopt;
}

std::optional<QStringList> parseStringList(const QString& text)
{
    GVariant* value = parsed(text, G_VARIANT_TYPE_STRING_ARRAY);
    if (!value) return std::nullopt;
    QStringList list;
    gsize count = 0;
    // The returned array points at strings owned by the variant, so only the array is freed, and
    // the strings are copied before the unref.
    const gchar** strings = g_variant_get_strv(value, &count);
    for (gsize i = 0; i < count; ++i) list << QString::fromUtf8(strings[i]);
    g_free(strings);
    g_variant_unref(value);
    return list;
}

std::optional<QString> parseString(const QString& text)
{
    GVariant* value = parsed(text, G_VARIANT_TYPE_STRING);
    if (!value) return std::nullopt;
    // The string belongs to the variant, so it is converted before the unref.
    const QString result = QString::fromUtf8(g_variant_get_string(value, nullptr));
    g_variant_unref(value);
    return result;
}

QString printStringList(const QStringList& values)
{
    // An empty list is written with its type, so the text says what it holds.
    if (values.isEmpty()) return QStringLiteral("@as []");
    std::vector<QByteArray> utf8;
    std::vector<const gchar*> strings;
    for (const QString& v : values) utf8.push_back(v.toUtf8());
    // The pointers refer to the buffers kept in utf8, and those stay alive until the variant has
    // copied them.
    for (const QByteArray& v : utf8) strings.push_back(v.constData());
    return printed(g_variant_new_strv(strings.data(), static_cast<gssize>(strings.size())));
}

QString printString(const QString& value)
{
    const QByteArray utf8 = value.toUtf8();
    return printed(g_variant_new_string(utf8.constData()));
}

} // namespace qm::desktop_shortcut_rules
