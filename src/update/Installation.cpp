/*
 * Decides whether the running program lives in a version folder under a root whose "current" link
 * points at it, and updates such an install. The update unpacks the archive, checks it, renames
 * the new version folder beside the old one and swaps the link. Before swapping, installArchive
 * writes a state file naming the previous and the installed folders. On the next start,
 * finishPendingUpdate, run from the new version, uses that file to delete the previous folder and
 * any leftover staging folders. Both act only on an install that detect classed as self-contained.
 */
#include "update/Installation.h"

#include "update/ArchiveExtractor.h"
#include "update/Molt.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace qm::molt {

using namespace Qt::Literals::StringLiterals;

namespace {

using Status = InstallOutcome::Status;

InstallOutcome outcome(Status status, QString detail)
{
    return InstallOutcome{status, std::move(detail), {}};
}

std::optional<Version> markedVersion(const QString& versionDir)
{
    // This is the same marker file detect looks for. A file over 4096 bytes, or one that is not
    // JSON with a string "version", yields no version.
    QFile marker(versionDir + u'/' + QLatin1StringView(installMarkerFileName));
    if (!marker.open(QIODevice::ReadOnly) || marker.size() > 4096) return std::nullopt;
    const QJsonObject object = QJsonDocument::fromJson(marker.readAll()).object();
    const QJsonValue version = object.value("version"_L1);
    return version.isString() ? Version::parse(version.toString()) : std::nullopt;
}

// A folder name of ours below the install root: never a path, never the link, never hidden.
bool isPlainFolderName(const QString& name)
{
    return !name.isEmpty() && !name.contains(u'/') && !name.startsWith(u'.') && name != QLatin1StringView(currentLinkName);
}

bool isBelowSystemPrefix(const QString& path)
{
    // Paths under /usr (except /usr/local), /opt or /snap count as system-managed. The prefixes
    // end in '/', so "/optx" does not match; that is why detect appends '/' to the root.
    return (path.startsWith("/usr/"_L1) && !path.startsWith("/usr/local/"_L1)) || path.startsWith("/opt/"_L1)
        || path.startsWith("/snap/"_L1);
}

QString currentTarget(const QString& root)
{
    // Only the last part of the link target is kept, so "1.2.0" and "/root/1.2.0" both give
    // "1.2.0". A missing link gives an empty string.
    const QString target = QFileInfo(root + u'/' + QLatin1StringView(currentLinkName)).symLinkTarget();
    return target.isEmpty() ? QString() : QFileInfo(target).fileName();
}

} // namespace

Installation Installation::detect(const QString& executablePath)
{
    Installation installation;
    // canonicalFilePath resolves links, so an executable reached through "current" lands in its
    // real version folder. A missing file gives an empty path and the default Installation.
    const QString exe = QFileInfo(executablePath).canonicalFilePath();
    if (exe.isEmpty()) return installation;

    QDir dir = QFileInfo(exe).absoluteDir();
    // Walks up at most four folders from the executable looking for the marker. The first marker
    // found decides: if it fails the checks, the search stops instead of looking higher.
    for (int level = 0; level < 4; ++level) {
        if (QFileInfo::exists(dir.filePath(QLatin1StringView(installMarkerFileName)))) {
            const QString versionDir = dir.absolutePath();
            const QString root = QFileInfo(versionDir).absolutePath();
            const QFileInfo current(root + u'/' + QLatin1StringView(currentLinkName));
            // Self-contained requires all four conditions: "current" is a link resolving to this
            // version folder, the root is writable, the root is not under a system prefix, and the
            // marker was found.
            if (current.isSymLink() && current.canonicalFilePath() == versionDir && QFileInfo(root).isWritable()
                && !isBelowSystemPrefix(root + u'/')) {
                installation.kind = InstallationKind::selfContained;
                installation.root = root;
                installation.versionFolder = dir.dirName();
                // Stored relative to the version folder, e.g. "bin/app", so the same path can be
                // looked up inside the new version.
                installation.executable = dir.relativeFilePath(exe);
                return installation;
            }
            break;
        }
        if (!dir.cdUp()) break;
    }
    const bool writable = QFileInfo(QFileInfo(exe).absolutePath()).isWritable();
    // Outside a self-contained layout, a system path or a read-only program folder is classed as
    // package-managed; anything else is an unmanaged copy.
    installation.kind = isBelowSystemPrefix(exe) || !writable ? InstallationKind::distributionPackage
                                                              : InstallationKind::unmanaged;
    return installation;
}

InstallOutcome installArchive(const Installation& installation, const QString& archivePath, const Version& version,
                              const QString& stagingDir, const std::atomic<bool>& cancel)
{
    if (installation.kind != InstallationKind::selfContained) return outcome(Status::failed, u"not a self-contained install"_s);

    // Unpacking happens inside the staging folder, which Updater creates in the install root, so
    // the later rename stays on one file system.
    const QString unpackDir = stagingDir + u"/unpacked"_s;
    if (!QDir().mkpath(unpackDir)) return outcome(Status::failed, u"cannot create "_s + unpackDir);
    const ExtractOutcome extracted = extractArchive(archivePath, unpackDir, cancel);
    switch (extracted.status) {
    case ExtractOutcome::Status::unpacked: break;
    case ExtractOutcome::Status::refused: return outcome(Status::refused, extracted.detail);
    case ExtractOutcome::Status::noSpace: return outcome(Status::noSpace, extracted.detail);
    case ExtractOutcome::Status::cancelled: return outcome(Status::cancelled, {});
    case ExtractOutcome::Status::failed: return outcome(Status::failed, extracted.detail);
    }

    // The archive must hold exactly one top-level entry, and it must be a real folder. Hidden and
    // system entries are listed too, so a stray dot-file also fails this check.
    const QStringList top = QDir(unpackDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    if (top.size() != 1 || !QFileInfo(unpackDir + u'/' + top.first()).isDir()
        || QFileInfo(unpackDir + u'/' + top.first()).isSymLink())
        return outcome(Status::refused, u"the archive does not hold one install folder"_s);
    const QString versionName = version.toString();
    // The expected layout is <top>/<version>/…; for version 2.1.0 with executable "bin/app", that
    // means "app/2.1.0/bin/app".
    const QString newDir = unpackDir + u'/' + top.first() + u'/' + versionName;
    const QFileInfo newDirInfo(newDir);
    if (!newDirInfo.isDir() || newDirInfo.isSymLink())
        return outcome(Status::refused, u"the archive holds no folder for version "_s + versionName);
    // The signed archive says which version it is, so an older signed archive cannot pass for a newer one.
    if (markedVersion(newDir) != version) return outcome(Status::refused, u"the archive holds another version"_s);
    // The new version needs a real executable file at the same relative path as the running
    // program, because that path is what gets relaunched.
    const QFileInfo program(newDir + u'/' + installation.executable);
    if (!program.isFile() || program.isSymLink() || !program.isExecutable())
        return outcome(Status::refused, u"the archive holds no program at "_s + installation.executable);

    // Links were checked against the archive's own folder; what moves is the version folder, so they
    // must stay inside that.
    QDirIterator links(newDir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                       QDirIterator::Subdirectories);
    while (links.hasNext()) {
        const QFileInfo link = links.nextFileInfo();
        if (!link.isSymLink()) continue;
        // Each link's position is split into components relative to the version folder. The raw
        // target from readlink is then passed, together with those components, to linkStaysInside.
        // A position that components rejects, or an unreadable link, refuses the archive.
        const auto parts = EntryPathRules::components(QDir(newDir).relativeFilePath(link.absoluteFilePath()));
        const QByteArray target = QFile::encodeName(link.absoluteFilePath());
        char buffer[4096];
        // readlink does not terminate the buffer, so the returned length is what bounds the target
        // text.
        const ssize_t length = ::readlink(target.constData(), buffer, sizeof buffer);
        if (!parts || length <= 0
            || !EntryPathRules::linkStaysInside(*parts, QFile::decodeName(QByteArray(buffer, length))))
            return outcome(Status::refused, u"a link points outside the version folder"_s);
    }
    // This is the last cancellation point; every step after it changes the live install root.
    if (cancel.load()) return outcome(Status::cancelled, {});

    const QString root = installation.root;
    const QString target = root + u'/' + versionName;
    // Refuses to install the version the link already names, or the version that is running.
    if (currentTarget(root) == versionName || versionName == installation.versionFolder)
        return outcome(Status::refused, u"version "_s + versionName + u" is already installed"_s);
    // isSymLink is tested separately because exists() follows links and returns false for a
    // dangling one.
    if (QFileInfo::exists(target) || QFileInfo(target).isSymLink()) {
        // A folder left by an earlier attempt that never became current.
        if (QFileInfo(target).isSymLink() ? !QFile::remove(target) : !QDir(target).removeRecursively())
            return outcome(Status::failed, u"cannot remove "_s + target);
    }
    // rename moves the folder in one step and fails rather than copying across devices. ENOSPC is
    // reported as noSpace.
    if (std::rename(QFile::encodeName(newDir).constData(), QFile::encodeName(target).constData()) != 0)
        return outcome(errno == ENOSPC ? Status::noSpace : Status::failed, u"cannot move the new version into place"_s);

    // The state is written before the switch. If the link swap then fails, the file names a
    // version that is not running, and finishPendingUpdate leaves it alone until that version is
    // the one running.
    QSaveFile state(root + u'/' + QLatin1StringView(stateFileName));
    if (!state.open(QIODevice::WriteOnly)) return outcome(Status::failed, u"cannot write the install state"_s);
    state.write(QJsonDocument(QJsonObject{{"previous"_L1, installation.versionFolder}, {"installed"_L1, versionName}})
                    .toJson(QJsonDocument::Compact));
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write keeps any earlier state file.
    if (!state.commit()) return outcome(Status::noSpace, u"cannot write the install state"_s);

    // The one step that switches versions: a new link renamed over "current".
    const QString newLink = stagingDir + u"/current"_s;
    // A fresh link is made in staging and renamed over "current", so rename replaces the old link
    // in one step. The link target is the bare folder name, which resolves relative to the root.
    if (::symlink(QFile::encodeName(versionName).constData(), QFile::encodeName(newLink).constData()) != 0
        || std::rename(QFile::encodeName(newLink).constData(),
                       QFile::encodeName(root + u'/' + QLatin1StringView(currentLinkName)).constData())
            != 0)
        return outcome(Status::failed, u"cannot switch to the new version"_s);

    InstallOutcome done = outcome(Status::installed, {});
    // The new executable path goes through the version folder itself, not through "current".
    done.newExecutable = target + u'/' + installation.executable;
    return done;
}

void finishPendingUpdate(const Installation& installation)
{
    if (installation.kind != InstallationKind::selfContained) return;
    const QString root = installation.root;
    const QDir rootDir(root);
    // Every folder named with the staging prefix is deleted. Links are excluded, so an entry with
    // a matching name cannot steer the recursive delete elsewhere.
    for (const QString& stale : rootDir.entryList({QLatin1StringView(stagingPrefix) + u'*'},
                                                  QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks))
        QDir(rootDir.filePath(stale)).removeRecursively();

    QFile stateFile(rootDir.filePath(QLatin1StringView(stateFileName)));
    if (!stateFile.open(QIODevice::ReadOnly)) return;
    const QJsonObject state = QJsonDocument::fromJson(stateFile.read(4096)).object();
    stateFile.close();
    // The previous version is removed only once the installed version is the one running.
    if (state.value("installed"_L1).toString() != installation.versionFolder) return; // not started yet
    const QString previous = state.value("previous"_L1).toString();
    // The previous folder must be a plain name, and neither the running version nor the link's
    // target. This keeps a corrupt state file from deleting the live install or reaching outside
    // the root.
    if (isPlainFolderName(previous) && previous != installation.versionFolder && previous != currentTarget(root)) {
        const QFileInfo info(rootDir.filePath(previous));
        if (info.isDir() && !info.isSymLink()) QDir(info.absoluteFilePath()).removeRecursively();
    }
    // The state file is removed even when the previous folder was kept, so this cleanup happens
    // only once.
    stateFile.remove();
}

} // namespace qm::molt
