#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace qm::molt {

// Ed25519 (libsodium) over the whole archive. Keys travel as base64 of their raw bytes.
struct Signature {
    Signature() = delete;

    static constexpr qsizetype publicKeyBytes = 32;
    static constexpr qsizetype signatureBytes = 64;

    static std::optional<QByteArray> decodePublicKey(const QString& base64);
    static bool verify(QByteArrayView message, QByteArrayView signature, QByteArrayView publicKey);
    // Verifies a file without reading it into memory (it is mapped).
    static bool verifyFile(const QString& path, QByteArrayView signature, QByteArrayView publicKey);
};

} // namespace qm::molt
