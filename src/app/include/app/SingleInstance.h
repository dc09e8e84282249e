#pragma once

#include "core/AppIdentity.h"

#include <QObject>
#include <QString>

namespace qm {

// One Quillmate per user session: the running program owns a name on the session bus and answers
// the requests of later starts (open the settings window, run the trigger, reset the panel).
class SingleInstance final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.quillmate.Quillmate") // moc takes only a literal: the bundle identifier

public:
    static constexpr const char* serviceName = AppIdentity::bundleIdentifier;
    static constexpr const char* objectPath = AppIdentity::busObjectPath;

    enum class Claim { owned, heldByAnother, noSessionBus };
    enum class Request { openSettings, trigger, reset };

    explicit SingleInstance(QObject* parent = nullptr);

    // Takes the name and starts answering; heldByAnother when another instance has it.
    Claim claim();
    // Asks the instance that holds the name; false when none answers.
    static bool send(Request request, QString* error = nullptr);

public slots:
    Q_SCRIPTABLE void OpenSettings();
    Q_SCRIPTABLE void Trigger();
    Q_SCRIPTABLE void Reset();

signals:
    void openSettingsRequested();
    void triggerRequested();
    void resetRequested();
};

} // namespace qm
