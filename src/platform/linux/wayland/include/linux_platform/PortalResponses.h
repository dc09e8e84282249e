#pragma once

#include <QObject>
#include <QVariantMap>

namespace qm {

// Receives a desktop portal's Response signals (D-Bus delivers to a QObject slot) and hands them on
// as a signal a coroutine can await.
class PortalResponses : public QObject {
    Q_OBJECT
public Q_SLOTS:
    void response(uint code, const QVariantMap& results) { Q_EMIT responded(code, results); }
Q_SIGNALS:
    void responded(uint code, QVariantMap results);
};

} // namespace qm
