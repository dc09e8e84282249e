/*
 * Builds what the update tests set up: a fresh signing key pair per object, gzip tar archives
 * assembled in memory from entry lists, a 0.1.0 install in a temporary folder, and a loopback
 * server that serves one feed and one archive. A test usually makes a ReleaseKey and an
 * InstalledCopy, builds an archive with releaseEntries and tarArchive, describes it with feedFor,
 * and passes both to UpdateServer::serve. It then waits with waitUntil while the event loop
 * delivers replies. AnsweringDriver answers the updater's questions without windows and counts
 * them, and snapshot hashes a whole tree so before and after can be compared.
 */
#pragma once

// What the update tests share: a release key made for the run, tar archives written with libarchive,
// a self-contained install in a temporary folder, a feed served by a real HTTP server on loopback, a
// user driver that answers for the user, and a snapshot of every file to prove nothing changed.
#include "ScriptedServer.h"

#include "update/Feed.h"
#include "update/Installation.h"
#include "update/Updater.h"

#include "sim/SimDesktop.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>

#include <gtest/gtest.h>

#include <map>
#include <ostream>

// Readable strings in failure messages.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace qm::test {

using namespace Qt::Literals::StringLiterals;

// One archive member. kind decides which fields matter: content holds a file's bytes or the target
// path of either link kind. mode becomes the entry's permission bits, set-id bits included when
// given.
struct Entry {
    enum Kind { file, folder, symlink, hardlink };
    std::string path;
    Kind kind = file;
    std::string content; // file: its bytes; links: the target
    int mode = 0644;
};

// A tar.gz archive of these entries, written exactly as given (nothing is checked on the way in).
inline QByteArray tarArchive(const std::vector<Entry>& entries)
{
    // Writes gzip-compressed, pax-restricted tar into a fixed in-memory buffer. used receives the
    // number of bytes written.
    archive* writer = archive_write_new();
    archive_write_add_filter_gzip(writer);
    archive_write_set_format_pax_restricted(writer);
    // The buffer is 16 << 20 = 16,777,216 bytes. The result is copied out at the end, so the
    // buffer only needs to outlive the writer.
    std::vector<char> buffer(16 << 20);
    size_t used = 0;
    archive_write_open_memory(writer, buffer.data(), buffer.size(), &used);
    for (const Entry& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.path.c_str());
        // The whole mode goes in, so a value like 06755 reaches the archive with its set-id bits
        // for the extraction tests.
        archive_entry_set_perm(entry, mode_t(e.mode));
        switch (e.kind) {
        case Entry::file:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_size(entry, la_int64_t(e.content.size()));
            break;
        case Entry::folder: archive_entry_set_filetype(entry, AE_IFDIR); break;
        case Entry::symlink:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, e.content.c_str());
            break;
        // A hard link is a regular-file header whose hardlink field names an earlier member. No
        // data follows it.
        case Entry::hardlink:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_hardlink(entry, e.content.c_str());
            break;
        }
        archive_write_header(writer, entry);
        // Only plain files carry data. Folders and both link kinds are header only.
        if (e.kind == Entry::file) archive_write_data(writer, e.content.data(), e.content.size());
        archive_entry_free(entry);
    }
    // Closing finishes the gzip stream in the buffer before used is read.
    archive_write_close(writer);
    archive_write_free(writer);
    return QByteArray(buffer.data(), qsizetype(used));
}

// The release archive of one version, laid out as scripts/release lays it out.
inline std::vector<Entry> releaseEntries(const std::string& version, const std::string& markerVersion = {})
{
    const std::string v = "quillmate/" + version;
    // The top level follows the install layout. current points at the version folder, the top
    // executable goes through current, and the library has a versioned symlink. markerVersion puts
    // a different version in the marker file than the folder name; for example, folder 0.2.0 with
    // marker 0.0.9.
    return {
        {"quillmate/", Entry::folder},
        {"quillmate/current", Entry::symlink, version},
        {"quillmate/quillmate", Entry::symlink, "current/bin/quillmate"},
        {v + "/", Entry::folder},
        {v + "/molt-install.json", Entry::file,
         R"({"version": ")" + (markerVersion.empty() ? version : markerVersion) + R"("})"},
        {v + "/bin/quillmate", Entry::file, "#!/bin/sh\necho quillmate " + version + "\n", 0755},
        {v + "/share/quillmate/notes.txt", Entry::file, "version " + version},
        {v + "/lib/libquill.so", Entry::symlink, "libquill.so.1"},
        {v + "/lib/libquill.so.1", Entry::file, "library"},
    };
}

// An Ed25519 key pair made through libsodium for each object, so no two tests share a signing key.
struct ReleaseKey {
    QByteArray publicKey = QByteArray(crypto_sign_PUBLICKEYBYTES, '\0');
    QByteArray secretKey = QByteArray(crypto_sign_SECRETKEYBYTES, '\0');

    ReleaseKey()
    {
        // sodium_init returns a negative value on failure and may be called more than once. The
        // throw aborts only the test that built the key.
        if (sodium_init() < 0) throw std::runtime_error("libsodium");
        crypto_sign_keypair(reinterpret_cast<unsigned char*>(publicKey.data()),
                            reinterpret_cast<unsigned char*>(secretKey.data()));
    }
    QByteArray sign(const QByteArray& message) const
    {
        // A detached signature of crypto_sign_BYTES bytes over the whole message. The length
        // out-parameter is null because that length is fixed.
        QByteArray signature(crypto_sign_BYTES, '\0');
        crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                             reinterpret_cast<const unsigned char*>(message.constData()),
                             static_cast<unsigned long long>(message.size()),
                             reinterpret_cast<const unsigned char*>(secretKey.constData()));
        return signature;
    }
};

// The feed entry for one archive. url is relative, so a parser resolves it against the feed's own
// URL. size, the SHA-256 hex and the base64 signature all describe the given bytes, so a test can
// change one field, or serve other bytes, to make them disagree.
inline QJsonObject feedFor(const QString& version, const QByteArray& archive, const ReleaseKey& key)
{
    return QJsonObject{
        {u"version"_s, version},
        {u"url"_s, u"archive.tar.gz"_s},
        {u"size"_s, archive.size()},
        {u"sha256"_s, QString::fromLatin1(QCryptographicHash::hash(archive, QCryptographicHash::Sha256).toHex())},
        {u"signature"_s, QString::fromLatin1(key.sign(archive).toBase64())},
        {u"notes"_s, u"Faster corrections."_s},
    };
}

// Runs the event loop until `done` holds or five seconds pass.
template <class Predicate>
bool waitUntil(Predicate done, int timeoutMs = 5000)
{
    // Polls done every 5 ms in a nested event loop, so timers, network replies and queued signals
    // keep running. The single-shot timer ends the loop after timeoutMs. done is checked first to
    // skip the loop when it already holds, and again at the end, so the result reflects the state
    // after a timeout too.
    QEventLoop loop;
    QTimer poll;
    poll.start(5);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    if (!done()) loop.exec();
    return done();
}

// Answers every question as told and records what was shown.
class AnsweringDriver final : public molt::UserDriver {
public:
    molt::UpdateChoice choice = molt::UpdateChoice::install;
    int upToDate = 0;
    int found = 0;
    int bringToFrontCount = 0;
    std::vector<molt::UpdatePhase> phases;
    std::vector<molt::UpdateFailure> failures;
    // With holdChoice set, the reply is stored in pending instead of being called. The session
    // then waits until the test calls pending itself.
    bool holdChoice = false;
    std::function<void(molt::UpdateChoice)> pending;

    void showUpToDate(const QString&, const molt::Version&) override { ++upToDate; }
    void showUpdateFound(const QString&, const molt::FeedItem&, const molt::Version&, bool,
                         std::function<void(molt::UpdateChoice)> reply) override
    {
        ++found;
        if (holdChoice) pending = std::move(reply);
        else reply(choice);
    }
    void showProgress(molt::UpdatePhase phase, qint64, qint64, std::function<void()>) override { phases.push_back(phase); }
    void dismissProgress() override {}
    void showFailure(molt::UpdateFailure failure, const QString&) override { failures.push_back(failure); }
    void bringToFront() override { ++bringToFrontCount; }
};

// Every path under a folder with what it is: file contents by hash, link targets, folders.
inline std::map<QString, QString> snapshot(const QString& folder)
{
    std::map<QString, QString> tree;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info = it.nextFileInfo();
        const QString path = QDir(folder).relativeFilePath(info.absoluteFilePath());
        if (info.isSymLink()) tree[path] = u"-> "_s + info.symLinkTarget();
        else if (info.isDir()) tree[path] = u"dir"_s;
        else {
            QFile file(info.absoluteFilePath());
            file.open(QIODevice::ReadOnly);
            // Files are compared by the SHA-256 of their contents, so a single changed byte
            // changes the value.
            tree[path] = QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex());
        }
    }
    return tree;
}

// A self-contained install of 0.1.0 in <sandbox>/quillmate, with a sibling folder that must never change.
struct InstalledCopy {
    // sandbox is declared before root, so it already exists when root is built from its path.
    QTemporaryDir sandbox;
    QString root = sandbox.filePath(u"quillmate"_s);

    InstalledCopy()
    {
        // The layout is root/0.1.0, holding a marker file and an owner-executable script, plus an
        // empty outside folder beside root.
        QDir().mkpath(root + u"/0.1.0/bin"_s);
        QDir().mkpath(sandbox.filePath(u"outside"_s));
        write(root + u"/0.1.0/molt-install.json"_s, R"({"version": "0.1.0"})");
        write(root + u"/0.1.0/bin/quillmate"_s, "#!/bin/sh\necho quillmate 0.1.0\n");
        QFile::setPermissions(root + u"/0.1.0/bin/quillmate"_s, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // current is a relative link to 0.1.0, as the release archive's own current link is.
        QFile::link(u"0.1.0"_s, root + u"/current"_s);
    }
    static void write(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
    }
    QString executable(const QString& version = u"0.1.0"_s) const { return root + u'/' + version + u"/bin/quillmate"_s; }
    // The install is detected from the 0.1.0 executable path, so the updater starts from this
    // layout.
    molt::Installation installation() const { return molt::Installation::detect(executable()); }
    // symLinkTarget gives an absolute path, so its last component is the version folder name; for
    // example, 0.2.0 after a swap.
    QString current() const { return QFileInfo(QFileInfo(root + u"/current"_s).symLinkTarget()).fileName(); }
};

// Serves one feed and one archive body; the archive's bytes may differ from what the feed describes.
struct UpdateServer {
    QByteArray feed;
    QByteArray archive;
    // The handler reads feed and archive through this at request time, so serve can change them
    // between checks. Any other path gets a 404.
    ScriptedServer server{[this](const ReceivedRequest& request) {
        ScriptedAnswer answer;
        if (request.path == "/feed.json") answer.body = feed.toStdString();
        else if (request.path == "/archive.tar.gz") {
            answer.body = archive.toStdString();
            answer.contentType = "application/gzip";
        } else answer.status = 404;
        return answer;
    }};

    QUrl feedURL() const { return QUrl(QString::fromStdString(server.origin()) + u"/feed.json"_s); }
    void serve(const QJsonObject& feedObject, const QByteArray& archiveBytes)
    {
        feed = QJsonDocument(feedObject).toJson();
        archive = archiveBytes;
    }
    int requestsFor(const std::string& path) const
    {
        int n = 0;
        // Counts recorded requests whose path matches exactly, whatever their answer was.
        for (const auto& r : server.received()) n += r.path == path;
        return n;
    }
};

} // namespace qm::test
