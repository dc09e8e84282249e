/*
 * Keeps the user's capture shortcut registered with the desktop's global-shortcut service, keeps
 * the chosen combination in the defaults store, and turns each press into a call of the trigger
 * handler with the frontmost program. startMonitoring runs first: it stores a default, registers
 * the stored combination and keeps the handler. record swaps combinations while running and puts
 * the old one back when the new one is refused, and settle takes later status reports from the
 * service. Each of these ends by emitting changed().
 */
#include "app/HotkeyManager.h"

#include "settings/CaptureHotkey.h"

#include <QPointer>

namespace qm {

HotkeyManager::HotkeyManager(GlobalShortcut& shortcut, Workspace& workspace, DefaultsStore& defaults,
                             Diagnostics& diagnostics, QObject* parent)
    : CaptureHotkeyRecorder(parent),
      m_shortcut(shortcut),
      m_workspace(workspace),
      m_defaults(defaults),
      m_diagnostics(diagnostics)
{
    // The service may report after this object is gone, and the guard then drops the report.
    QPointer<HotkeyManager> self(this);
    m_shortcut.observeSettled([self](ShortcutRegistration settled) {
        if (self) self->settle(settled);
    });
}

void HotkeyManager::settle(ShortcutRegistration settled)
{
    const std::optional<KeyCombination> current = combination();
    // With no combination stored, or the same state reported twice, nothing is logged or emitted.
    if (!current || settled == m_registration) return;
    m_registration = settled;
    if (settled == ShortcutRegistration::heldByDesktop)
        m_diagnostics.line(QStringLiteral("Quillmate: Shortcut %1 is used by another shortcut of the desktop, which gave it no keys.")
                               .arg(CaptureHotkey::displayText(*current)));
    emit changed();
}

void HotkeyManager::startMonitoring(TriggerHandler onTrigger)
{
    m_onTrigger = std::move(onTrigger);
    CaptureHotkey::storeDefaultIfAbsent(m_defaults, m_shortcut.layoutSwitches());
    if (const std::optional<KeyCombination> current = combination()) {
        m_registration = registerCombination(*current);
        if (m_registration == ShortcutRegistration::taken)
            m_diagnostics.line(QStringLiteral("Quillmate: Shortcut %1 is taken by another program.")
                                   .arg(CaptureHotkey::displayText(*current)));
    }
    emit changed();
}

ShortcutRegistration HotkeyManager::registerCombination(const KeyCombination& combination)
{
    QPointer<HotkeyManager> self(this);
    // Press callbacks are guarded the same way and take the same path as a press requested from
    // the command line.
    return m_shortcut.registerShortcut(combination, [self] {
        if (self) self->handleHotKeyPress();
    });
}

void HotkeyManager::handleHotKeyPress()
{
    m_diagnostics.line(QStringLiteral("Quillmate: Hotkey triggered!"));
    // The frontmost program is read at the moment of the press, before any window of ours can come
    // forward.
    const std::optional<RunningApplication> frontmost = m_workspace.frontmostApplication();
    if (m_onTrigger) m_onTrigger(frontmost);
}

std::optional<KeyCombination> HotkeyManager::combination() const { return CaptureHotkey::current(m_defaults); }

ShortcutRegistration HotkeyManager::record(const std::optional<KeyCombination>& newCombination)
{
    const std::optional<KeyCombination> old = combination();
    // Clearing the shortcut unregisters it and stores nothing, and the state then counts as
    // registered, so no warning shows.
    if (!newCombination) {
        m_shortcut.unregisterShortcut();
        CaptureHotkey::store(m_defaults, std::nullopt);
        m_registration = ShortcutRegistration::registered;
        emit changed();
        return m_registration;
    }
    // The new combination is stored only once it registers, so a refused one leaves the old one in
    // the store.
    const ShortcutRegistration result = registerCombination(*newCombination);
    if (result == ShortcutRegistration::registered) {
        CaptureHotkey::store(m_defaults, newCombination);
        m_registration = result;
    } else if (old) {
        // The registration of the new one replaced ours; the old one comes back.
        m_registration = registerCombination(*old);
    }
    emit changed();
    // The caller gets the new combination's result, while m_registration may hold the state of the
    // restored old one.
    return result;
}

} // namespace qm
