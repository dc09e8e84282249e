#pragma once

#include "platform/SecretStore.h"

#include <chrono>

namespace qm {

// The desktop's Secret Service (gnome-keyring, KeePassXC, KWallet's service) through QtKeychain.
// Only the Secret Service is used: when it is absent every operation fails; there is no file fallback.
// The seam is synchronous, so each call waits for its job in a local event loop, at most `timeout`
// (long enough for the user to answer an unlock prompt). Needs a QCoreApplication.
class SecretServiceStore final : public SecretStore {
public:
    explicit SecretServiceStore(std::chrono::milliseconds timeout = std::chrono::seconds(30));

    SecretRead find(const QString& service, const QString& account) override;
    SecretStatus replace(const QString& service, const QString& account, const QByteArray& data) override;
    SecretStatus add(const QString& service, const QString& account, const QByteArray& data) override;
    SecretStatus remove(const QString& service, const QString& account) override;

    // Whether the session bus has a Secret Service, running or activatable.
    static bool isServiceAvailable();

private:
    SecretStatus write(const QString& service, const QString& account, const QByteArray& data);

    std::chrono::milliseconds m_timeout;
};

} // namespace qm
