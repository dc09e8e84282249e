#include "backend/KeychainStore.h"

#include "backend/Utf8.h"

namespace qm {

std::optional<QString> KeychainStore::read(const QString& service, const QString& account) const
{
    const SecretRead found = m_store.find(service, account);
    if (found.status != SecretStatus::success) return std::nullopt;
    return decodeUTF8Strictly(found.data);
}

bool KeychainStore::save(const QString& value, const QString& service, const QString& account)
{
    const QByteArray bytes = value.toUtf8();
    const SecretStatus updated = m_store.replace(service, account, bytes);
    if (updated == SecretStatus::notFound) return m_store.add(service, account, bytes) == SecretStatus::success;
    return updated == SecretStatus::success;
}

void KeychainStore::deleteItem(const QString& service, const QString& account)
{
    m_store.remove(service, account);
}

} // namespace qm
