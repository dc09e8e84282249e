/*
 * Installs and removes a global keyboard shortcut that runs the stored trigger command line. It
 * acts only when desktop_shortcut_rules::setupFor, fed the session paths, picks the GNOME
 * custom-shortcut kind. linux_rules turns a combination's key code into an X keysym name,
 * desktop_shortcut_rules turns it into a GNOME accelerator, and m_gnome does the work; any other
 * desktop gets a failed result saying why.
 */
#include "linux_platform/LinuxDesktopSetup.h"

#include "linux_platform/DesktopShortcutRules.h"
#include "linux_platform/LinuxRules.h"


namespace qm {

namespace {

// Made outside the coroutines, as GCC 12 wants.
DesktopShortcutResult notGnome()
{
    return {DesktopShortcutOutcome::failed, QStringLiteral("this desktop has no GNOME keyboard settings")};
}

DesktopShortcutResult unnamedKey()
{
    return {DesktopShortcutOutcome::failed, QStringLiteral("the shortcut's key has no name GNOME knows")};
}

} // namespace

LinuxDesktopSetup::LinuxDesktopSetup(const session_rules::SessionPaths& paths, QString triggerCommandLine)
    : m_paths(paths), m_trigger(std::move(triggerCommandLine))
{
}

QStringList LinuxDesktopSetup::limitations() const { return session_rules::limitations(m_paths); }

DesktopShortcutSetup LinuxDesktopSetup::shortcutSetup(const std::optional<KeyCombination>& combination) const
{
    return desktop_shortcut_rules::setupFor(
        m_paths, combination ? combination->carbonModifiers : 0,
        combination ? linux_rules::keysymNameForCarbonKeyCode(combination->carbonKeyCode) : QString(), m_trigger);
}

QCoro::Task<DesktopShortcutResult> LinuxDesktopSetup::installShortcut(KeyCombination combination)
{
    if (shortcutSetup(combination).kind != DesktopShortcutKind::gnomeCustom)
        co_return notGnome();
    const QString accelerator = desktop_shortcut_rules::gnomeAccelerator(
        combination.carbonModifiers, linux_rules::keysymNameForCarbonKeyCode(combination.carbonKeyCode));
    // An empty accelerator stops here, before m_gnome is touched, and is reported as an unnamed
    // key.
    if (accelerator.isEmpty()) co_return unnamedKey();
    co_return co_await m_gnome.install(accelerator, m_trigger);
}

QCoro::Task<DesktopShortcutResult> LinuxDesktopSetup::removeShortcut()
{
    // Removal needs no key, so the setup is judged without a combination; only the desktop kind
    // matters.
    if (shortcutSetup(std::nullopt).kind != DesktopShortcutKind::gnomeCustom)
        co_return notGnome();
    co_return co_await m_gnome.remove();
}

} // namespace qm
