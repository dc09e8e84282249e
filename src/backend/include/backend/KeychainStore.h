#pragma once

#include "platform/SecretStore.h"

#include <QString>

#include <optional>

namespace qm {

// Reads, saves and deletes one secret item identified by service and account.
class KeychainStore {
public:
    static constexpr const char* accountSessionAccount = "account_session";
    // An item of an earlier version; deleted at every start.
    static constexpr const char* legacyAPIKeyAccount = "openai_api_key";

    explicit KeychainStore(SecretStore& store) : m_store(store) {}

    // The item's bytes as UTF-8 text; nothing when missing, refused or not UTF-8.
    std::optional<QString> read(const QString& service, const QString& account) const;
    // Update first, add when there is no such item. True when the item now holds the value.
    bool save(const QString& value, const QString& service, const QString& account);
    // Removes the item; an absent item or a failure is ignored.
    void deleteItem(const QString& service, const QString& account);

private:
    SecretStore& m_store;
};

} // namespace qm
