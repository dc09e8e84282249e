/*
 * Reads, saves and deletes UTF-8 text secrets in m_store under a service and account pair. Each
 * call first awaits a turn from m_turns and keeps it until the call ends, and settled awaits a
 * turn and lets it go at once.
 */
#include "backend/KeychainStore.h"

#include "core/Utf8.h"

namespace qm {

QCoro::Task<std::optional<QString>> KeychainStore::read(QString service, QString account)
{
    const auto turn = co_await m_turns.next();
    const SecretRead found = co_await m_store.find(service, account);
    if (found.status != SecretStatus::success) co_return std::nullopt;
    co_return decodeUTF8Strictly(found.data);
}

QCoro::Task<bool> KeychainStore::save(QString value, QString service, QString account)
{
    const auto turn = co_await m_turns.next();
    const QByteArray bytes = value.toUtf8();
    const SecretStatus updated = co_await m_store.replace(service, account, bytes);
    // A new item makes replace answer notFound, so the item is added instead.
    if (updated == SecretStatus::notFound) co_return co_await m_store.add(service, account, bytes) == SecretStatus::success;
    co_return updated == SecretStatus::success;
}

QCoro::Task<void> KeychainStore::deleteItem(QString service, QString account)
{
    const auto turn = co_await m_turns.next();
    co_await m_store.remove(service, account);
}

QCoro::Task<void> KeychainStore::settled()
{
    const auto turn = co_await m_turns.next();
}

} // namespace qm
