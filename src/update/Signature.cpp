/*
 * Checks Ed25519 detached signatures with libsodium, either over bytes in memory or over a whole
 * file mapped into memory. It also decodes the base64 public key. Wrong sizes, an unreadable file
 * or a failed libsodium start all return false or nullopt.
 */
#include "update/Signature.h"

#include <QFile>

#include <sodium.h>

namespace qm::molt {

namespace {
bool sodiumReady()
{
    // The function-local static runs sodium_init once, thread-safely, which matters because
    // verification is called from a worker thread. A failed init makes every verify return false.
    static const bool ready = sodium_init() >= 0;
    return ready;
}
} // namespace

std::optional<QByteArray> Signature::decodePublicKey(const QString& base64)
{
    // Surrounding whitespace is trimmed, so a key pasted with a trailing newline still decodes.
    auto decoded = QByteArray::fromBase64Encoding(base64.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != publicKeyBytes) return std::nullopt;
    return decoded.decoded;
}

bool Signature::verify(QByteArrayView message, QByteArrayView signature, QByteArrayView publicKey)
{
    if (!sodiumReady() || signature.size() != signatureBytes || publicKey.size() != publicKeyBytes) return false;
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                       reinterpret_cast<const unsigned char*>(message.data()),
                                       static_cast<unsigned long long>(message.size()),
                                       reinterpret_cast<const unsigned char*>(publicKey.data()))
        == 0;
}

bool Signature::verifyFile(const QString& path, QByteArrayView signature, QByteArrayView publicKey)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    // An empty file is verified as an empty message, because mapping zero bytes would fail.
    if (file.size() == 0) return verify(QByteArrayView(), signature, publicKey);
    // Mapping avoids reading a large archive into memory; if the mapping fails, verification
    // fails.
    const uchar* mapped = file.map(0, file.size());
    if (!mapped) return false;
    const bool ok = verify(QByteArrayView(reinterpret_cast<const char*>(mapped), file.size()), signature, publicKey);
    file.unmap(const_cast<uchar*>(mapped));
    return ok;
}

} // namespace qm::molt
