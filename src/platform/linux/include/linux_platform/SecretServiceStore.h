#pragma once

#include "platform/SecretStore.h"

#include <chrono>

namespace qm {

// The desktop's keyring through QtKeychain: the Secret Service (gnome-keyring, KeePassXC, KWallet's
// Secret Service), or KWallet's own protocol in KDE sessions, whichever the library picks (see
// linux_rules::keyringBackend). When that store is absent every operation fails; there is no file
// fallback.
// Each call suspends until its job ends, at most `timeout` (long enough for the user to answer an
// unlock prompt). Needs a QCoreApplication.
class SecretServiceStore final : public SecretStore {
public:
    explicit SecretServiceStore(std::chrono::milliseconds timeout = std::chrono::seconds(30));

    QCoro::Task<SecretRead> find(QString service, QString account) override;
    QCoro::Task<SecretStatus> replace(QString service, QString account, QByteArray data) override;
    QCoro::Task<SecretStatus> add(QString service, QString account, QByteArray data) override;
    QCoro::Task<SecretStatus> remove(QString service, QString account) override;

    // Whether the session bus has the store the library will use, running or activatable.
    static bool isServiceAvailable();

private:
    QCoro::Task<SecretStatus> write(QString service, QString account, QByteArray data);

    std::chrono::milliseconds m_timeout;
};

} // namespace qm
