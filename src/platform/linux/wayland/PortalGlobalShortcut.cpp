/*
 * Registers one global shortcut through the desktop portal's GlobalShortcuts interface and calls
 * the key-down callback when the portal reports it pressed. The constructor subscribes to
 * Activated signals and probes whether the interface exists; the answer goes to the settled
 * callback and binds any combination registered meanwhile. bind opens a fresh session with
 * CreateSession and listens on the request path for Response; onResponse stores the session handle
 * and starts readKeys, which asks KDE's kglobalaccel which keys the shortcut received and reports
 * through the line callback and m_settledAs. m_requests numbers each bind so that late replies for
 * an older bind are ignored.
 */
#include "linux_platform/PortalGlobalShortcut.h"

#include "linux_platform/LinuxRules.h"
#include "linux_platform/SessionRules.h"

#include <QCoroDBusPendingCall>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QPointer>

namespace qm {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString shortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

// One entry of CreateSession's "shortcuts" option: a(sa{sv}).
struct PortalShortcut {
    QString id;
    QVariantMap properties;
};

// Writes one shortcut as a D-Bus struct of id and property map, matching the (sa{sv}) element of
// the option.
QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut)
{
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

// The reading half, which qDBusRegisterMetaType needs alongside the writing half.
const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut)
{
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

// The session handle may arrive as an object path or as a plain string; both give the path text.
QString sessionHandle(const QVariant& value)
{
    if (value.canConvert<QDBusObjectPath>()) return value.value<QDBusObjectPath>().path();
    return value.toString();
}

} // namespace

} // namespace qm

Q_DECLARE_METATYPE(qm::PortalShortcut)

namespace qm {

PortalGlobalShortcut::PortalGlobalShortcut(std::function<void(bool)> settled, std::function<void(const QString&)> line)
    : m_settled(std::move(settled)), m_line(std::move(line))
{
    // Registering the element and the list lets QVariant::fromValue(shortcuts) marshal as
    // a(sa{sv}) in bind.
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<QList<PortalShortcut>>();
    // Activated signals of every session arrive here; onActivated filters them by session and
    // shortcut id.
    QDBusConnection::sessionBus().connect(portalService, portalPath, shortcutsInterface, QStringLiteral("Activated"), this,
                                          SLOT(onActivated(QDBusMessage)));
    // The probe is started and not awaited, so the constructor returns before the portal answers.
    probe();
}

PortalGlobalShortcut::~PortalGlobalShortcut() { closeSession(); }

QCoro::Task<void> PortalGlobalShortcut::probe()
{
    QDBusMessage get = QDBusMessage::createMethodCall(portalService, portalPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get.setArguments({shortcutsInterface, QStringLiteral("version")});
    const QPointer<PortalGlobalShortcut> self(this);
    // Reads the interface's version property with a ten-second timeout; any proper reply means the
    // portal is there, an error means it is not.
    const QDBusMessage reply = co_await QDBusConnection::sessionBus().asyncCall(get, 10000);
    // The QPointer turns a destruction during the await into an early return instead of a use of
    // freed members.
    if (!self) co_return;
    m_available = reply.type() == QDBusMessage::ReplyMessage;
    if (m_settled) m_settled(*m_available);
    // A combination registered before the probe finished is bound now.
    if (*m_available && m_combination) bind(*m_combination);
}

ShortcutRegistration PortalGlobalShortcut::registerShortcut(const KeyCombination& combination, std::function<void()> onKeyDown)
{
    // A key code without a keysym name is refused before any stored state changes.
    if (linux_rules::keysymNameForCarbonKeyCode(combination.carbonKeyCode).isEmpty()) return ShortcutRegistration::unsupported;
    m_combination = combination;
    m_onKeyDown = std::move(onKeyDown);
    // While the probe is pending m_available is empty, so value_or(false) leaves the binding to
    // the probe.
    if (m_available.value_or(false)) bind(combination);
    // Where the portal is missing, the desktop's own shortcut runs the trigger: nothing to refuse here.
    return ShortcutRegistration::registered;
}

// Clearing the callback makes later Activated signals do nothing, even before the portal closes
// the session.
void PortalGlobalShortcut::unregisterShortcut()
{
    m_combination.reset();
    m_onKeyDown = nullptr;
    closeSession();
}

void PortalGlobalShortcut::closeSession()
{
    // Without a session there is nothing to close; clearing the handle afterwards means repeated
    // calls send Close only once.
    if (m_session.path().isEmpty()) return;
    QDBusConnection::sessionBus().asyncCall(QDBusMessage::createMethodCall(
        portalService, m_session.path(), QStringLiteral("org.freedesktop.portal.Session"), QStringLiteral("Close")));
    m_session = QDBusObjectPath();
}

QCoro::Task<void> PortalGlobalShortcut::bind(KeyCombination combination)
{
    // The previous session is closed first, so at most one session is held.
    closeSession();
    auto bus = QDBusConnection::sessionBus();
    // The session's token names KDE's shortcut component, under which the keys the user assigned are
    // kept: it stays. The request's token is the shortcut's own: the answer comes on a path made of our
    // bus name and that token, and the keys' portal requests number theirs from 1 as well (sharing one,
    // the keys' session was taken for the shortcut's). Listen before asking.
    ++m_requests;
    // On the third bind, for example, the session token is "quillmate3" and the request token
    // "quillmate_shortcut3".
    const QString token = QStringLiteral("quillmate%1").arg(m_requests);
    const QString requestToken = QStringLiteral("quillmate_shortcut%1").arg(m_requests);
    m_component = token;
    // A unique bus name such as ":1.42" becomes "1_42", the form the portal uses in request paths.
    QString sender = bus.baseService().mid(1);
    sender.replace(u'.', u'_');
    // The previous request's subscription is removed so a stale Response is not taken for the new
    // one.
    if (!m_requestPath.isEmpty())
        bus.disconnect(portalService, m_requestPath, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"),
                       this, SLOT(onResponse(QDBusMessage)));
    m_requestPath = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, requestToken);
    bus.connect(portalService, m_requestPath, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"), this,
                SLOT(onResponse(QDBusMessage)));

    const QString trigger = session_rules::portalTrigger(combination.carbonModifiers, linux_rules::keysymNameForCarbonKeyCode(combination.carbonKeyCode));
    const QList<PortalShortcut> shortcuts{PortalShortcut{
        QString::fromLatin1(shortcutId),
        {{QStringLiteral("description"), QStringLiteral("Correct the selected text")},
         {QStringLiteral("preferred_trigger"), trigger}}}};
    QVariantMap options{{QStringLiteral("handle_token"), requestToken},
                        {QStringLiteral("session_handle_token"), token},
                        {QStringLiteral("shortcuts"), QVariant::fromValue(shortcuts)}};
    QDBusMessage create = QDBusMessage::createMethodCall(portalService, portalPath, shortcutsInterface, QStringLiteral("CreateSession"));
    create.setArguments({options});
    const QPointer<PortalGlobalShortcut> self(this);
    // Waits up to thirty seconds; only a failure of the call itself is reported here, since the
    // outcome arrives later through onResponse.
    const QDBusMessage reply = co_await bus.asyncCall(create, 30000);
    if (!self) co_return;
    if (reply.type() != QDBusMessage::ReplyMessage)
        m_line(QStringLiteral("Quillmate: The desktop's shortcut portal did not take the shortcut (%1).").arg(reply.errorMessage()));
}

void PortalGlobalShortcut::onResponse(const QDBusMessage& message)
{
    const auto arguments = message.arguments();
    const uint response = arguments.value(0).toUInt();
    // Response 0 is success; any other code, or a reply without results, is reported with its
    // number and leaves no session.
    if (arguments.size() < 2 || response != 0) {
        m_line(QStringLiteral("Quillmate: The desktop refused the shortcut (portal answer %1).").arg(response));
        return;
    }
    const auto results = qdbus_cast<QVariantMap>(arguments.at(1));
    m_session = QDBusObjectPath(sessionHandle(results.value(QStringLiteral("session_handle"))));
    // Passing the current request number and component lets readKeys notice a newer bind started
    // before its reply comes back.
    readKeys(m_requests, m_component);
}

QCoro::Task<void> PortalGlobalShortcut::readKeys(unsigned request, QString component)
{
    // Only a daemon already running is asked: a call must not start KDE's on another desktop.
    QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.kde.kglobalaccel"), QStringLiteral("/kglobalaccel"),
                                                      QStringLiteral("org.kde.KGlobalAccel"), QStringLiteral("shortcut"));
    // The action's id as the daemon takes it: component, shortcut and their two shown names (which it
    // does not need); a shorter one finds nothing.
    ask.setArguments({QStringList{component, QString::fromLatin1(shortcutId), QString(), QString()}});
    ask.setAutoStartService(false);
    const QPointer<PortalGlobalShortcut> self(this);
    const QDBusMessage reply = co_await QDBusConnection::sessionBus().asyncCall(ask, 10000);
    if (!self || request != m_requests || m_session.path().isEmpty()) co_return; // bound anew or closed meanwhile
    // keys stays empty when the daemon is not reached or returns nothing, and
    // portalShortcutRegistration decides what that means.
    std::optional<QList<int>> keys;
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
        keys = qdbus_cast<QList<int>>(reply.arguments().constFirst());
    const ShortcutRegistration settled = session_rules::portalShortcutRegistration(keys);
    if (settled == ShortcutRegistration::heldByDesktop)
        m_line(QStringLiteral("Quillmate: The desktop's portal took the shortcut, but its shortcut daemon gave it no keys: "
                              "another of the desktop's shortcuts holds them."));
    else if (keys)
        m_line(QStringLiteral("Quillmate: Shortcut bound through the desktop's portal, on %1.").arg(session_rules::daemonKeysText(*keys)));
    else
        m_line(QStringLiteral("Quillmate: Shortcut bound through the desktop's portal."));
    // m_settledAs is optional and is called only when set.
    if (m_settledAs) m_settledAs(settled);
}

void PortalGlobalShortcut::onActivated(const QDBusMessage& message)
{
    const auto arguments = message.arguments();
    // Signals with too few arguments, or arriving after unregistering, are ignored.
    if (arguments.size() < 2 || !m_onKeyDown) return;
    // Both the session handle and the shortcut id must match, so other sessions' and other
    // shortcuts' activations are ignored.
    if (arguments.at(0).value<QDBusObjectPath>() != m_session || arguments.at(1).toString() != QLatin1String(shortcutId)) return;
    m_onKeyDown();
}

} // namespace qm
