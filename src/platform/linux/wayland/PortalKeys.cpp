/*
 * Sends key chords into another program through the desktop portal's remote-desktop interface on
 * the session D-Bus. The constructor reads the portal's interface version once and marks the
 * portal idle only when it is 1 or more. press() waits its turn and runs start(), which creates a
 * session, selects a keyboard device and starts it; each step is a portal request whose Response
 * signal request() awaits. The chord then goes out as keysym down and up events. On version 2 or
 * newer a restore token kept in the defaults store lets a later session be restored without asking
 * again. Because the first start may bring up a permission dialog, press() remembers which element
 * had focus and holds keys until focusIsBack() sees it regain focus or the limit passes.
 */
#include "linux_platform/PortalKeys.h"

#include "linux_platform/KeyChords.h"
#include "linux_platform/PortalResponses.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusReply>
#include <QDBusVariant>
#include <QCoroDBus>
#include <QCoroSignal>

#include <X11/keysym.h>

namespace qm {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString remoteDesktop = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");
// Device-type bit for keyboards in the portal's types and devices masks: start() both asks for it
// and checks the granted mask for it.
constexpr uint keyboardDevice = 1;
// persist_mode value asking the portal to keep the permission until the user revokes it; it is
// sent only when the version is 2 or newer.
constexpr uint persistUntilRevoked = 2;
// The user may take a while over GNOME's dialog.
constexpr std::chrono::minutes answerTimeout{2};

// The request object's path is known before the call: subscribe first, so no answer is missed.
QString requestPath(const QString& token)
{
    // The unique bus name, such as ":1.42", loses its colon and has its dots turned to
    // underscores, giving "1_42". So with token "quillmate3" the request path ends in
    // "/request/1_42/quillmate3".
    QString sender = QDBusConnection::sessionBus().baseService().mid(1);
    sender.replace(u'.', u'_');
    return portalPath + QStringLiteral("/request/") + sender + u'/' + token;
}

} // namespace

PortalKeys::PortalKeys(Clock& clock, DefaultsStore& defaults, FocusedElement focused)
    : m_responses(std::make_unique<PortalResponses>()), m_clock(clock), m_defaults(defaults), m_focused(std::move(focused))
{
    // Reads the RemoteDesktop interface's version property through the standard Properties
    // interface.
    QDBusMessage get = QDBusMessage::createMethodCall(portalService, portalPath,
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get.setArguments({remoteDesktop, QStringLiteral("version")});
    // Asked once at start, before any window is up; the portal answers at once or is not there.
    const QDBusReply<QDBusVariant> version = QDBusConnection::sessionBus().call(get, QDBus::Block, 2000);
    // A failed Get leaves m_version and m_state as they were initialised; only a version of 1 or
    // more marks the portal usable.
    if (!version.isValid()) return;
    m_version = version.value().variant().toUInt();
    if (m_version >= 1) m_state = State::idle;
}

PortalKeys::~PortalKeys()
{
    // An empty path means no session was ever created, so there is nothing to close.
    if (m_session.path().isEmpty()) return;
    QDBusMessage close = QDBusMessage::createMethodCall(portalService, m_session.path(),
                                                        QStringLiteral("org.freedesktop.portal.Session"),
                                                        QStringLiteral("Close"));
    // NoBlock sends the Close without waiting for a reply while the object goes away.
    QDBusConnection::sessionBus().call(close, QDBus::NoBlock);
}

// Reachability depends only on the portal state, not on the target. Idle means a session can still
// be started, and ready means one is running.
bool PortalKeys::canReach(ProcessId) { return m_state == State::idle || m_state == State::ready; }

// Runs one portal request and returns its results map only for response code 0. The Response
// handler is connected to the request path, and qCoro() starts listening for responded (bounded by
// answerTimeout), both before the call is sent, so a quick answer is still caught. Otherwise the
// reason goes to m_failure and nothing is returned. On every path the signal connection is removed
// before returning.
QCoro::Task<std::optional<QVariantMap>> PortalKeys::request(const QString& method, QList<QVariant> arguments,
                                                            QVariantMap options)
{
    // A counter gives each request a new token, so successive requests get distinct request paths.
    const QString token = QStringLiteral("quillmate%1").arg(++m_tokens);
    const QString path = requestPath(token);
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.connect(portalService, path, requestInterface, QStringLiteral("Response"), m_responses.get(),
                SLOT(response(uint, QVariantMap)));
    // handle_token makes the portal use the request path subscribed to above.
    options.insert(QStringLiteral("handle_token"), token);
    arguments << options;
    QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath, remoteDesktop, method);
    call.setArguments(arguments);
    auto answer = qCoro(m_responses.get(), &PortalResponses::responded, answerTimeout);
    const QDBusMessage reply = co_await bus.asyncCall(call);
    std::optional<QVariantMap> results;
    // Only a normal method reply means a request object exists to answer. With an error reply the
    // pending answer is never awaited.
    if (reply.type() == QDBusMessage::ReplyMessage) {
        if (const auto response = co_await std::move(answer)) {
            const auto& [code, values] = *response;
            // Code 1 is the portal's "cancelled by the user" answer; any other nonzero code is
            // reported as a refusal.
            if (code == 0) results = values;
            else m_failure = code == 1 ? QStringLiteral("The request to send keys was cancelled.")
                                       : QStringLiteral("The desktop refused to let Quillmate send keys.");
        } else {
            // answerTimeout passed with no Response.
            m_failure = QStringLiteral("The desktop did not answer the request to send keys.");
        }
    } else {
        m_failure = QStringLiteral("The desktop's portal refused the request to send keys: ") + reply.errorMessage();
    }
    bus.disconnect(portalService, path, requestInterface, QStringLiteral("Response"), m_responses.get(),
                   SLOT(response(uint, QVariantMap)));
    co_return results;
}

// Returns true at once when already ready. Any state other than idle returns false without asking
// again, so start() does not retry a refusal.
QCoro::Task<bool> PortalKeys::start()
{
    if (m_state == State::ready) co_return true;
    if (m_state != State::idle) co_return false;
    // Clears the last reason so that m_failure describes this attempt only.
    m_failure.clear();
    // (Arguments built before each co_await: GCC 12 cannot keep braced ones across it.)
    QVariantMap create;
    create.insert(QStringLiteral("session_handle_token"), QStringLiteral("quillmate"));
    const auto created = co_await request(QStringLiteral("CreateSession"), QList<QVariant>(), create);
    // A failed request and an answer without a handle both give an empty session, which counts as
    // refused.
    const QString session = created ? created->value(QStringLiteral("session_handle")).toString() : QString();
    if (session.isEmpty()) {
        m_state = State::refused;
        co_return false;
    }
    // The session is stored at once, so the destructor closes it even if a later step fails.
    m_session = QDBusObjectPath(session);
    QVariantMap select;
    select.insert(QStringLiteral("types"), keyboardDevice);
    if (m_version >= 2) {
        select.insert(QStringLiteral("persist_mode"), persistUntilRevoked);
        // A token saved by an earlier successful start lets the portal restore the permission
        // without asking; only a string value is passed on.
        if (const auto token = m_defaults.object(restoreTokenKey); token && token->isString())
            select.insert(QStringLiteral("restore_token"), token->toString());
    }
    QList<QVariant> sessionArgument{QVariant::fromValue(m_session)};
    if (!co_await request(QStringLiteral("SelectDevices"), sessionArgument, select)) {
        m_state = State::refused;
        co_return false;
    }
    sessionArgument << QString(); // no parent window
    const auto started = co_await request(QStringLiteral("Start"), sessionArgument, QVariantMap());
    // The granted devices mask must hold the keyboard bit: devices = 1 passes, devices = 2 fails.
    if (!started || !(started->value(QStringLiteral("devices")).toUInt() & keyboardDevice)) {
        // Set only when Start did answer; when the request itself failed, request() has already
        // recorded why.
        if (started) m_failure = QStringLiteral("The desktop did not grant Quillmate a keyboard.");
        m_state = State::refused;
        co_return false;
    }
    // Each token is good for one restore: the new one replaces it.
    const QString token = started->value(QStringLiteral("restore_token")).toString();
    // An empty token leaves the stored one in place.
    if (!token.isEmpty()) m_defaults.setObject(restoreTokenKey, token);
    m_state = State::ready;
    co_return true;
}

// Sends one keysym press (down true) or release on the session; true only for a normal D-Bus
// reply.
QCoro::Task<bool> PortalKeys::keysym(int keysym, bool down)
{
    QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath, remoteDesktop,
                                                       QStringLiteral("NotifyKeyboardKeysym"));
    QList<QVariant> arguments;
    arguments << QVariant::fromValue(m_session) << QVariantMap() << keysym << uint(down ? 1 : 0);
    call.setArguments(arguments);
    const QDBusMessage reply = co_await QDBusConnection::sessionBus().asyncCall(call);
    co_return reply.type() == QDBusMessage::ReplyMessage;
}

// Decides whether keys may go to the target after the permission step may have moved focus. A
// press for a target other than the recorded one drops the pending wait. Otherwise it polls the
// target's focused element every focusPollInterval until it equals the element saved before
// start() or m_focusDue passes.
QCoro::Task<bool> PortalKeys::focusIsBack(ProcessId target)
{
    if (target != m_focusTarget) {
        m_returnFocusTo.reset();
        co_return true;
    }
    while (m_clock.now() < m_focusDue) {
        const std::optional<AXElement> focused = m_focused(target);
        if (focused == m_returnFocusTo) {
            m_returnFocusTo.reset();
            co_return true;
        }
        co_await m_clock.sleep(focusPollInterval);
    }
    // Past the limit the user may have moved on within the program: keys go where its focus is now,
    // and never while another program has it.
    const bool inTarget = m_focused(target).has_value();
    if (inTarget) m_returnFocusTo.reset();
    co_return inTarget;
}

QCoro::Task<KeyDelivery> PortalKeys::press(KeyPress key, ProcessId target)
{
    // Holding the turn until this coroutine ends keeps the next press waiting, so chords do not
    // interleave.
    const auto turn = co_await m_turns.next();
    // Only a press that finds the portal idle runs the full start, which may bring up a permission
    // dialog, so its focused element is taken before that.
    const bool asking = m_state == State::idle;
    std::optional<AXElement> focusedBefore;
    if (asking) focusedBefore = m_focused(target);
    if (!co_await start()) co_return KeyDelivery::unavailable;
    // The focus wait is armed only when this press did the start and the target had a focused
    // element beforehand.
    if (asking && focusedBefore) {
        m_returnFocusTo = focusedBefore;
        m_focusTarget = target;
        m_focusDue = m_clock.now() + focusReturnLimit;
    }
    if (m_returnFocusTo && !co_await focusIsBack(target)) co_return KeyDelivery::unavailable;
    const KeyChord chord = keyChord(key);
    const int main = int(chord.key);
    const int modifier = int(chord.modifier);
    const bool shift = chord.shift;
    // If the modifier press fails, the chord stops before any other key goes down. Keys go down as
    // modifier, Shift, then main key, are held for keyHold, and are released in reverse order.
    if (!co_await keysym(modifier, true)) co_return KeyDelivery::unavailable;
    if (shift) co_await keysym(XK_Shift_L, true);
    co_await keysym(main, true);
    co_await m_clock.sleep(keyHold);
    co_await keysym(main, false);
    if (shift) co_await keysym(XK_Shift_L, false);
    co_await keysym(modifier, false);
    co_return KeyDelivery::sent;
}

} // namespace qm
