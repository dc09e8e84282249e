#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>

namespace qm {

enum class SecretStatus { success, notFound, failure };

struct SecretRead {
    SecretStatus status = SecretStatus::failure;
    QByteArray data; // only with success
};

// The desktop's secure item store: one item per (service, account), never synchronised elsewhere.
// Every operation suspends while the store works (an unlock prompt may keep it waiting for the user).
class SecretStore {
public:
    virtual ~SecretStore() = default;

    virtual QCoro::Task<SecretRead> find(QString service, QString account) = 0;
    // Replaces an existing item's bytes; notFound when there is no such item.
    virtual QCoro::Task<SecretStatus> replace(QString service, QString account, QByteArray data) = 0;
    // Adds an item readable only on this computer after the user's first unlock.
    virtual QCoro::Task<SecretStatus> add(QString service, QString account, QByteArray data) = 0;
    virtual QCoro::Task<SecretStatus> remove(QString service, QString account) = 0;
};

} // namespace qm
