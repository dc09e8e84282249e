/*
 * Lets one running copy own a fixed session-bus name and lets later command-line runs send it
 * requests. claim exports this object's scriptable slots and then tries to take the name, without
 * queuing and without replacing an owner. send makes a blocking method call to that name. The
 * three slots only emit signals, leaving the work to whatever connects to them.
 */
#include "app/SingleInstance.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

namespace qm {

SingleInstance::SingleInstance(QObject* parent) : QObject(parent) {}

SingleInstance::Claim SingleInstance::claim()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // No bus and a failed export both give noSessionBus.
    if (!bus.isConnected()) return Claim::noSessionBus;
    const QString name = QString::fromLatin1(serviceName);
    // The object answers before the name is taken, so a request that wins the race finds it.
    if (!bus.registerObject(QString::fromLatin1(objectPath), this, QDBusConnection::ExportScriptableSlots))
        return Claim::noSessionBus;
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = bus.interface()->registerService(
        name, QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
    // Only ServiceRegistered means the name is ours.
    if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) return Claim::owned;
    // On failure the object is withdrawn again. A valid reply means another process holds the
    // name; an invalid one means the bus call itself failed.
    bus.unregisterObject(QString::fromLatin1(objectPath));
    return reply.isValid() ? Claim::heldByAnother : Claim::noSessionBus;
}

bool SingleInstance::send(Request request, QString* error)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        if (error) *error = QStringLiteral("no session bus");
        return false;
    }
    // Any request other than openSettings or trigger is sent as Reset.
    const char* method = request == Request::openSettings ? "OpenSettings"
                         : request == Request::trigger    ? AppIdentity::busTriggerMethod
                                                          : "Reset";
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(serviceName), QString::fromLatin1(objectPath),
                                                       QString::fromLatin1(serviceName), QString::fromLatin1(method));
    // Never start a program through bus activation: a request goes to a running Quillmate or nowhere.
    call.setAutoStartService(false);
    // Waits at most 5000 ms; a timeout or a name with no owner comes back as an error reply, whose
    // message goes to error.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
    if (reply.type() == QDBusMessage::ReplyMessage) return true;
    if (error) *error = reply.errorMessage();
    return false;
}

void SingleInstance::OpenSettings() { emit openSettingsRequested(); }
void SingleInstance::Trigger() { emit triggerRequested(); }
void SingleInstance::Reset() { emit resetRequested(); }

} // namespace qm
