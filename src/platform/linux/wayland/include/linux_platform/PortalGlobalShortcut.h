#pragma once

#include "platform/GlobalShortcut.h"

#include <QCoroTask>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QObject>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace qm {

// The global shortcut through the desktop's GlobalShortcuts portal where it has one (KDE Plasma,
// GNOME 48 and later); elsewhere the desktop's own shortcut runs `quillmate --trigger` and nothing is
// bound here. Every portal call is awaited; a registration made before the portal answered is bound
// once it has. KDE 5.27 takes shortcuts only from CreateSession, so each change opens a new session.
class PortalGlobalShortcut final : public QObject, public GlobalShortcut {
    Q_OBJECT
public:
    static constexpr const char* shortcutId = "captureHotkey";

    // `settled` learns once whether the portal binds the shortcut; `line` takes diagnostic lines.
    PortalGlobalShortcut(std::function<void(bool portal)> settled, std::function<void(const QString&)> line);
    ~PortalGlobalShortcut() override;

    ShortcutRegistration registerShortcut(const KeyCombination& combination, std::function<void()> onKeyDown) override;
    void unregisterShortcut() override;
    void observeSettled(std::function<void(ShortcutRegistration)> observer) override { m_settledAs = std::move(observer); }

    // Whether the portal took the shortcut (its session is open).
    bool bound() const { return !m_session.path().isEmpty(); }

private slots:
    // Activated(o session, s id, t timestamp, a{sv} options) and Response(u response, a{sv} results).
    void onActivated(const QDBusMessage& message);
    void onResponse(const QDBusMessage& message);

private:
    QCoro::Task<void> probe();
    QCoro::Task<void> bind(KeyCombination combination);
    // What the desktop's shortcut daemon made of the binding answered for `request`.
    QCoro::Task<void> readKeys(unsigned request, QString component);
    void closeSession();

    std::function<void(bool)> m_settled;
    std::function<void(const QString&)> m_line;
    std::function<void(ShortcutRegistration)> m_settledAs;
    std::optional<bool> m_available; // unknown until the portal answers
    std::optional<KeyCombination> m_combination;
    std::function<void()> m_onKeyDown;
    QDBusObjectPath m_session;
    QString m_requestPath; // the request whose answer opens the session
    QString m_component;   // the session's token, under which KDE's shortcut daemon files the shortcut
    unsigned m_requests = 0;
};

} // namespace qm
