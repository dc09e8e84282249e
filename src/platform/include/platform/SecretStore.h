#pragma once

#include <QByteArray>
#include <QString>

namespace qm {

enum class SecretStatus { success, notFound, failure };

struct SecretRead {
    SecretStatus status = SecretStatus::failure;
    QByteArray data; // only with success
};

// The desktop's secure item store: one item per (service, account), never synchronised elsewhere.
class SecretStore {
public:
    virtual ~SecretStore() = default;

    virtual SecretRead find(const QString& service, const QString& account) = 0;
    // Replaces an existing item's bytes; notFound when there is no such item.
    virtual SecretStatus replace(const QString& service, const QString& account, const QByteArray& data) = 0;
    // Adds an item readable only on this computer after the user's first unlock.
    virtual SecretStatus add(const QString& service, const QString& account, const QByteArray& data) = 0;
    virtual SecretStatus remove(const QString& service, const QString& account) = 0;
};

} // namespace qm
