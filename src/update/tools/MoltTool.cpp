// molt: the release side of Molt.
//   molt keygen SECRET_KEY_FILE      makes a key pair; writes the secret key (mode 600) and prints the public key
//   molt public-key SECRET_KEY_FILE  prints the public key of a secret key
//   molt feed --key SECRET_KEY_FILE --archive FILE --version VERSION --url URL
//             [--minimum-version VERSION] [--notes-file FILE]
//                                    signs the archive and prints its feed document
#include "update/Feed.h"
#include "update/Signature.h"
#include "update/Version.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>

#include <sodium.h>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Prints the message to standard error after a "molt: " prefix and returns 1, so each command can
// pass its result straight back from main as the exit status.
int fail(const QString& message)
{
    std::fprintf(stderr, "molt: %s\n", qPrintable(message));
    return 1;
}

// Both halves of an Ed25519 key pair, sized by libsodium's constants; the public-key and feed
// commands wipe secretKey with sodium_memzero as soon as they no longer need it.
struct KeyPair {
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
};

// The file holds the key's 32-byte seed in base64 on one line.
bool readKeyPair(const QString& path, KeyPair& keys, QString& error)
{
    // Reads at most 256 bytes and trims the surrounding whitespace, which drops the newline that
    // keygen writes; strict decoding turns any stray character into a failure rather than into a
    // shorter seed.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = u"cannot read the secret key %1: %2"_s.arg(path, file.errorString());
        return false;
    }
    auto seed = QByteArray::fromBase64Encoding(file.read(256).trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    // The decode result converts to false on a base64 error; a seed that decodes but is not
    // exactly crypto_sign_SEEDBYTES long is refused too, so a 64-byte full secret key in the file
    // fails here.
    if (!seed || seed.decoded.size() != crypto_sign_SEEDBYTES) {
        error = path + u" is not a Molt secret key"_s;
        return false;
    }
    // The same seed always gives the same pair, so the file needs only the seed; the decoded copy
    // is wiped straight after the pair is derived.
    crypto_sign_seed_keypair(keys.publicKey, keys.secretKey, reinterpret_cast<const unsigned char*>(seed.decoded.constData()));
    sodium_memzero(seed.decoded.data(), size_t(seed.decoded.size()));
    return true;
}

QByteArray publicKeyText(const KeyPair& keys)
{
    return QByteArray(reinterpret_cast<const char*>(keys.publicKey), crypto_sign_PUBLICKEYBYTES).toBase64();
}

int keygen(const QString& path)
{
    unsigned char seed[crypto_sign_SEEDBYTES];
    // randombytes_buf relies on sodium_init, which main runs before any command.
    randombytes_buf(seed, sizeof seed);
    const QByteArray text = QByteArray(reinterpret_cast<const char*>(seed), sizeof seed).toBase64() + '\n';
    sodium_memzero(seed, sizeof seed);
    // Never overwrites a key: releases signed with it could no longer be matched.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return fail(u"cannot create %1 (it must not exist yet): %2"_s.arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    // The key counts as written only when a single write sent the whole text and fsync then
    // succeeded.
    const bool written = ::write(fd, text.constData(), size_t(text.size())) == text.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!written) return fail(u"cannot write "_s + path);
    KeyPair keys;
    QString error;
    // Reads the file back and derives the public key from what is on disk, so the printed key
    // always matches the stored seed.
    if (!readKeyPair(path, keys, error)) return fail(error);
    std::printf("%s\n", publicKeyText(keys).constData());
    return 0;
}

// Checks the four required options, then signs and hashes the archive, builds the feed JSON and
// parses and verifies that output before printing it; on any failure nothing reaches standard
// output.
int feed(const QMap<QString, QString>& options)
{
    for (const char* required : {"--key", "--archive", "--version", "--url"})
        if (!options.contains(QLatin1StringView(required))) return fail(u"missing "_s + QLatin1StringView(required));
    KeyPair keys;
    QString error;
    if (!readKeyPair(options[u"--key"_s], keys, error)) return fail(error);
    const auto version = qm::molt::Version::parse(options[u"--version"_s]);
    if (!version) return fail(u"not a version: "_s + options[u"--version"_s]);

    QFile archive(options[u"--archive"_s]);
    // An empty archive is refused here, before map is asked for a region of length zero.
    if (!archive.open(QIODevice::ReadOnly) || archive.size() == 0) return fail(u"cannot read the archive"_s);
    // The signature and the hash read the same mapped bytes without copying the archive into
    // memory; the mapping stays valid while archive remains open.
    const uchar* bytes = archive.map(0, archive.size());
    if (!bytes) return fail(u"cannot map the archive"_s);
    unsigned char signature[crypto_sign_BYTES];
    // The detached signature is just the crypto_sign_BYTES of signature, kept apart from the
    // archive; the secret key is wiped next because nothing after this point needs it.
    crypto_sign_detached(signature, nullptr, bytes, static_cast<unsigned long long>(archive.size()), keys.secretKey);
    sodium_memzero(keys.secretKey, sizeof keys.secretKey);
    const QByteArray sha256 = QCryptographicHash::hash(
        QByteArrayView(reinterpret_cast<const char*>(bytes), archive.size()), QCryptographicHash::Sha256);

    // The version is written in the canonical form from toString rather than as typed, size is a
    // JSON number, the hash is lowercase hex and the signature is base64.
    QJsonObject document{
        {u"version"_s, version->toString()},
        {u"url"_s, options[u"--url"_s]},
        {u"size"_s, archive.size()},
        {u"sha256"_s, QString::fromLatin1(sha256.toHex())},
        {u"signature"_s, QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(signature), sizeof signature).toBase64())},
    };
    if (options.contains(u"--minimum-version"_s)) {
        const auto minimum = qm::molt::Version::parse(options[u"--minimum-version"_s]);
        if (!minimum) return fail(u"not a version: "_s + options[u"--minimum-version"_s]);
        document.insert(u"minimumVersion"_s, minimum->toString());
    }
    if (options.contains(u"--notes-file"_s)) {
        QFile notes(options[u"--notes-file"_s]);
        if (!notes.open(QIODevice::ReadOnly)) return fail(u"cannot read the release notes"_s);
        // The notes are decoded as UTF-8 and trimmed of leading and trailing whitespace.
        document.insert(u"notes"_s, QString::fromUtf8(notes.readAll()).trimmed());
    }
    const QByteArray text = QJsonDocument(document).toJson(QJsonDocument::Indented);
    // What the program will do with it: parse it and verify the archive against the public key.
    const auto parsed = qm::molt::parseFeed(text, QUrl(u"https://feed.invalid/feed.json"_s));
    if (!parsed.item) return fail(u"the feed does not parse: "_s + parsed.error);
    // The check reads the file again by name and uses the public key, so it fails if the feed's
    // signature does not match both the archive and this key.
    if (!qm::molt::Signature::verifyFile(archive.fileName(), parsed.item->signature,
                                         QByteArrayView(reinterpret_cast<const char*>(keys.publicKey), crypto_sign_PUBLICKEYBYTES)))
        return fail(u"the signature does not verify"_s);
    std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // sodium_init returns a negative value only on failure, and it must succeed before any random
    // bytes are drawn or any signature is made.
    if (sodium_init() < 0) return fail(u"libsodium cannot start"_s);
    const QString command = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (command == "keygen"_L1 && argc == 3) return keygen(QString::fromLocal8Bit(argv[2]));
    if (command == "public-key"_L1 && argc == 3) {
        KeyPair keys;
        QString error;
        if (!readKeyPair(QString::fromLocal8Bit(argv[2]), keys, error)) return fail(error);
        sodium_memzero(keys.secretKey, sizeof keys.secretKey);
        std::printf("%s\n", publicKeyText(keys).constData());
        return 0;
    }
    // argv holds the program, "feed" and then name-value pairs, so a complete set makes argc even:
    // "molt feed --key k --archive a" gives 6. A name given twice keeps its last value, because
    // QMap::insert replaces the earlier one.
    if (command == "feed"_L1 && argc % 2 == 0) {
        QMap<QString, QString> options;
        for (int i = 2; i + 1 < argc; i += 2) options.insert(QString::fromLocal8Bit(argv[i]), QString::fromLocal8Bit(argv[i + 1]));
        return feed(options);
    }
    // Any other command or argument count ends here with status 2, which keeps usage errors apart
    // from the status 1 of a command that failed.
    std::fprintf(stderr,
                 "usage: molt keygen SECRET_KEY_FILE\n"
                 "       molt public-key SECRET_KEY_FILE\n"
                 "       molt feed --key SECRET_KEY_FILE --archive FILE --version VERSION --url URL\n"
                 "                 [--minimum-version VERSION] [--notes-file FILE]\n");
    return 2;
}
