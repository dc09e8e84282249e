#pragma once

#include "core/SerialTurns.h"
#include "platform/SecretStore.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace qm {

// Reads, saves and deletes one secret item identified by service and account. Operations run one at a
// time in the order they were started, so a save started while another is still under way lands after
// it, and a read sees every save started before it.
class KeychainStore {
public:
    static constexpr const char* accountSessionAccount = "account_session";
    // An item of an earlier version; deleted at every start.
    static constexpr const char* legacyAPIKeyAccount = "openai_api_key";

    explicit KeychainStore(SecretStore& store) : m_store(store) {}

    // The item's bytes as UTF-8 text; nothing when missing, refused or not UTF-8.
    QCoro::Task<std::optional<QString>> read(QString service, QString account);
    // Update first, add when there is no such item. True when the item now holds the value.
    QCoro::Task<bool> save(QString value, QString service, QString account);
    // Removes the item; an absent item or a failure is ignored.
    QCoro::Task<void> deleteItem(QString service, QString account);
    // Ends when every operation started before it has ended.
    QCoro::Task<void> settled();

private:
    SecretStore& m_store;
    SerialTurns m_turns;
};

} // namespace qm
