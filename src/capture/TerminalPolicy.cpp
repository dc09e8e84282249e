/*
 * Chooses which copy and paste key set to use for an app, given its identifier and whether it
 * shows a terminal. Listed identifiers are matched after trimming and lowercasing.
 */
#include "capture/TerminalPolicy.h"

#include "core/TextTrim.h"

#include <QSet>

namespace qm {

namespace {
// Linux identifiers (desktop file ids and window classes, lower case).
const QSet<QString>& withCopyKeys()
{
    // Entries are lower case to match the lowercased id.
    static const QSet<QString> ids{
        QStringLiteral("xfce4-terminal"),           QStringLiteral("org.xfce.terminal"),
        QStringLiteral("gnome-terminal"),           QStringLiteral("org.gnome.terminal"),
        QStringLiteral("gnome-terminal-server"),    QStringLiteral("org.gnome.console"),
        QStringLiteral("kgx"),                      QStringLiteral("org.gnome.ptyxis"),
        QStringLiteral("konsole"),                  QStringLiteral("org.kde.konsole"),
        QStringLiteral("yakuake"),                  QStringLiteral("org.kde.yakuake"),
        QStringLiteral("tilix"),                    QStringLiteral("com.gexperts.tilix"),
        QStringLiteral("terminator"),               QStringLiteral("mate-terminal"),
        QStringLiteral("lxterminal"),               QStringLiteral("qterminal"),
        QStringLiteral("terminology"),              QStringLiteral("sakura"),
        QStringLiteral("guake"),                    QStringLiteral("kitty"),
        QStringLiteral("alacritty"),                QStringLiteral("org.alacritty.alacritty"),
        QStringLiteral("foot"),                     QStringLiteral("footclient"),
        QStringLiteral("wezterm"),                  QStringLiteral("org.wezfurlong.wezterm"),
        QStringLiteral("st"),                       QStringLiteral("st-256color"),
        QStringLiteral("cool-retro-term"),          QStringLiteral("com.raggesilver.blackbox"),
        QStringLiteral("deepin-terminal"),          QStringLiteral("io.elementary.terminal"),
        QStringLiteral("x-terminal-emulator"),
    };
    return ids;
}

// Ctrl+Shift+C reaches the program running in these as an interrupt, like Ctrl+C.
const QSet<QString>& withoutCopyKeys()
{
    static const QSet<QString> ids{
        QStringLiteral("xterm"), QStringLiteral("uxterm"), QStringLiteral("debian-xterm"),
        QStringLiteral("debian-uxterm"), QStringLiteral("rxvt"), QStringLiteral("urxvt"),
        QStringLiteral("rxvt-unicode"), QStringLiteral("urxvt-tabbed"),
    };
    return ids;
}
} // namespace

TerminalPolicy::Keys TerminalPolicy::keysFor(const std::optional<QString>& bundleIdentifier, bool showsTerminal)
{
    const QString id = bundleIdentifier ? trimmedWhitespaceAndNewlines(*bundleIdentifier).toLower() : QString();
    // This check comes first, so these terminals get no keys even when showsTerminal is true.
    if (withoutCopyKeys().contains(id)) return Keys::none;
    // A missing id becomes the empty string, which matches neither set, so showsTerminal alone
    // decides between the terminal and standard keys.
    if (withCopyKeys().contains(id) || showsTerminal) return Keys::terminal;
    return Keys::standard;
}

} // namespace qm
