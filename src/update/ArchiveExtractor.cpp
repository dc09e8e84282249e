/*
 * Unpacks a tar archive, plain or compressed with gzip, xz or zstd, into an existing folder, and
 * refuses any archive whose entries could reach outside it. `EntryPathRules` checks each entry
 * name and link target as text. `openFolder` then walks down from a descriptor on the target with
 * `O_NOFOLLOW`, so no write passes through a link. Only folders, symbolic links and regular files
 * are accepted, each name once, and the entry count and unpacked bytes are capped. Cancellation
 * and every error return at once, leaving whatever was already written.
 */
#include "update/ArchiveExtractor.h"

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace qm::molt {

using namespace Qt::Literals::StringLiterals;

std::optional<QStringList> EntryPathRules::components(const QString& entryPath)
{
    // Splits a relative entry path into its names, dropping empty and "." pieces. For example
    // "a//./b/" gives ["a", "b"]. Absolute paths, NUL, any ".." or nothing left (as in "./") give
    // nullopt.
    if (entryPath.isEmpty() || entryPath.startsWith(u'/') || entryPath.contains(QChar(0))) return std::nullopt;
    QStringList parts;
    for (const QString& piece : entryPath.split(u'/')) {
        if (piece.isEmpty() || piece == "."_L1) continue;
        if (piece == ".."_L1) return std::nullopt;
        parts << piece;
    }
    if (parts.isEmpty()) return std::nullopt;
    return parts;
}

bool EntryPathRules::linkStaysInside(const QStringList& linkComponents, const QString& target)
{
    // Example: for a link at "a/b/l", depth is 2. The target "../../x" is accepted, "../../../x"
    // climbs 3 > 2 and is refused, and "x/../y" is refused for its ".." after a name.
    if (target.isEmpty() || target.startsWith(u'/') || target.contains(QChar(0)) || linkComponents.isEmpty())
        return false;
    const qsizetype depth = linkComponents.size() - 1; // folders above the link inside the target
    qsizetype climbs = 0;
    // Every folder a write or a leading ".." passes is a real folder (writes never follow links), and by
    // the same rule every link named later resolves inside, so plain names can never lead out.
    bool names = false;
    for (const QString& piece : target.split(u'/')) {
        if (piece.isEmpty() || piece == "."_L1) continue;
        if (piece == ".."_L1) {
            // After a name, ".." could climb out of wherever a link of that name leads.
            if (names) return false;
            if (++climbs > depth) return false;
        } else {
            names = true;
        }
    }
    return true;
}

namespace {

struct FdCloser {
    // -1 means nothing is held; the destructor closes any real descriptor, so every early return
    // releases it.
    int fd = -1;
    ~FdCloser()
    {
        if (fd >= 0) ::close(fd);
    }
};

struct ArchiveFree {
    void operator()(archive* a) const { archive_read_free(a); }
};

// 8 << 30 bytes caps the data of all regular files together, counted before it is written.
constexpr qint64 maximumUnpackedBytes = qint64(8) << 30;
constexpr int maximumEntries = 200'000;

ExtractOutcome outcome(ExtractOutcome::Status status, QString detail)
{
    return ExtractOutcome{status, std::move(detail)};
}

ExtractOutcome writeFailure(int error, const QString& path)
{
    // A full disk or quota gives `noSpace` with only the path. Other errors give `failed` with the
    // system's message.
    if (error == ENOSPC || error == EDQUOT) return outcome(ExtractOutcome::Status::noSpace, path);
    return outcome(ExtractOutcome::Status::failed, path + u": "_s + QString::fromLocal8Bit(std::strerror(error)));
}

// Opens (creating when absent) the folder below `root` named by `parts`, never through a link.
int openFolder(int root, const QStringList& parts, qsizetype count, int& error)
{
    // Works on a duplicate so each step can close the folder it leaves without ever closing
    // `root`. With `count` 0 it returns that duplicate of the target.
    int fd = ::dup(root);
    for (qsizetype i = 0; i < count && fd >= 0; ++i) {
        const QByteArray name = parts[i].toUtf8();
        // A link at this name fails with ELOOP and a non-folder fails with ENOTDIR.
        // `extractArchive` refuses the entry on both.
        int next = ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT) {
            // EEXIST is tolerated here; the second `openat` then decides whether the name really
            // is a folder.
            if (::mkdirat(fd, name.constData(), 0755) != 0 && errno != EEXIST) {
                error = errno;
                ::close(fd);
                return -1;
            }
            next = ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        // On failure `next` is -1, which ends the loop and is returned with `error` set.
        if (next < 0) error = errno;
        ::close(fd);
        fd = next;
    }
    return fd;
}

} // namespace

ExtractOutcome extractArchive(const QString& archivePath, const QString& targetDir, const std::atomic<bool>& cancel)
{
    using Status = ExtractOutcome::Status;
    // The target itself may be reached through a link; only the names below it are opened without
    // following links.
    FdCloser root{::open(targetDir.toLocal8Bit().constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (root.fd < 0) return writeFailure(errno, targetDir);

    std::unique_ptr<archive, ArchiveFree> reader(archive_read_new());
    archive_read_support_format_tar(reader.get());
    archive_read_support_format_gnutar(reader.get());
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_filter_xz(reader.get());
    archive_read_support_filter_zstd(reader.get());
    // Reads the file in 64 KiB blocks.
    if (archive_read_open_filename(reader.get(), archivePath.toLocal8Bit().constData(), 1 << 16) != ARCHIVE_OK)
        return outcome(Status::refused, QString::fromUtf8(archive_error_string(reader.get())));

    qint64 unpacked = 0;
    int entries = 0;
    archive_entry* entry = nullptr;
    for (;;) {
        // Cancellation is checked before each header here and before each data block below.
        if (cancel.load()) return outcome(Status::cancelled, {});
        const int next = archive_read_next_header(reader.get(), &entry);
        if (next == ARCHIVE_EOF) break;
        // Warnings count as success; any other non-OK status refuses the archive.
        if (next != ARCHIVE_OK && next != ARCHIVE_WARN)
            return outcome(Status::refused, QString::fromUtf8(archive_error_string(reader.get())));
        // Every entry counts, folders included, so entry 200,001 is refused.
        if (++entries > maximumEntries) return outcome(Status::refused, u"too many entries"_s);

        const char* rawPath = archive_entry_pathname_utf8(entry);
        // Falls back to the raw name when no UTF-8 form is available. A null name becomes empty,
        // which `components` refuses.
        if (!rawPath) rawPath = archive_entry_pathname(entry);
        const QString path = rawPath ? QString::fromUtf8(rawPath) : QString();
        const auto parts = EntryPathRules::components(path);
        if (!parts) return outcome(Status::refused, u"an entry lands outside the folder: "_s + path);
        if (archive_entry_hardlink(entry)) return outcome(Status::refused, u"a hard link: "_s + path);

        const mode_t type = archive_entry_filetype(entry);
        int error = 0;
        // Opens, or creates, every folder above the entry's last name.
        FdCloser folder{openFolder(root.fd, *parts, parts->size() - 1, error)};
        if (folder.fd < 0) {
            if (error == ELOOP || error == ENOTDIR) return outcome(Status::refused, u"an entry goes through a link: "_s + path);
            return writeFailure(error, path);
        }
        const QByteArray leaf = parts->last().toUtf8();

        if (type == AE_IFDIR) {
            // An existing folder is accepted, such as a parent made earlier for another entry. Any
            // other existing kind is refused as a duplicate.
            if (::mkdirat(folder.fd, leaf.constData(), 0755) != 0) {
                struct stat existing {};
                if (errno != EEXIST || ::fstatat(folder.fd, leaf.constData(), &existing, AT_SYMLINK_NOFOLLOW) != 0
                    || !S_ISDIR(existing.st_mode))
                    return errno == EEXIST ? outcome(Status::refused, u"an entry appears twice: "_s + path)
                                           : writeFailure(errno, path);
            }
        } else if (type == AE_IFLNK) {
            const char* rawTarget = archive_entry_symlink_utf8(entry);
            if (!rawTarget) rawTarget = archive_entry_symlink(entry);
            const QString target = rawTarget ? QString::fromUtf8(rawTarget) : QString();
            if (!EntryPathRules::linkStaysInside(*parts, target))
                return outcome(Status::refused, u"a link points outside the folder: "_s + path);
            if (::symlinkat(target.toUtf8().constData(), folder.fd, leaf.constData()) != 0)
                return errno == EEXIST ? outcome(Status::refused, u"an entry appears twice: "_s + path)
                                       : writeFailure(errno, path);
        } else if (type == AE_IFREG) {
            // Drops set-id bits and group or other write, and always grants the owner read and
            // write. For example 0777 becomes 0755 and 0444 becomes 0644.
            const mode_t mode = (archive_entry_perm(entry) & 0755) | 0600;
            // O_EXCL refuses a name written by an earlier entry, and O_NOFOLLOW refuses a link
            // left at it.
            FdCloser file{::openat(folder.fd, leaf.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode)};
            if (file.fd < 0)
                return errno == EEXIST ? outcome(Status::refused, u"an entry appears twice: "_s + path)
                                       : writeFailure(errno, path);
            const void* block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            for (;;) {
                if (cancel.load()) return outcome(Status::cancelled, {});
                const int read = archive_read_data_block(reader.get(), &block, &size, &offset);
                if (read == ARCHIVE_EOF) break;
                if (read != ARCHIVE_OK && read != ARCHIVE_WARN)
                    return outcome(Status::refused, QString::fromUtf8(archive_error_string(reader.get())));
                // The block is counted before it is written, so the cap stops extraction before
                // any bytes beyond it reach the disk.
                unpacked += qint64(size);
                if (unpacked > maximumUnpackedBytes) return outcome(Status::refused, u"the archive unpacks too large"_s);
                const char* bytes = static_cast<const char*>(block);
                while (size > 0) {
                    // Writes at the archive's offset so that sparse holes are skipped. The loop
                    // retries on EINTR and continues after partial writes.
                    const ssize_t written = ::pwrite(file.fd, bytes, size, offset);
                    if (written < 0) {
                        if (errno == EINTR) continue;
                        return writeFailure(errno, path);
                    }
                    bytes += written;
                    size -= size_t(written);
                    offset += written;
                }
            }
            // Sparse entries end in a hole that pwrite never reached.
            const la_int64_t declared = archive_entry_size(entry);
            // A declared size of 0 skips the truncate.
            if (declared > 0 && ::ftruncate(file.fd, declared) != 0) return writeFailure(errno, path);
            // The create mode can be narrowed by the umask, so the mode is set again explicitly.
            if (::fchmod(file.fd, mode) != 0) return writeFailure(errno, path);
            // Each file is flushed to disk before the next entry is read.
            if (::fsync(file.fd) != 0) return writeFailure(errno, path);
        } else {
            return outcome(Status::refused, u"not a file, folder or link: "_s + path);
        }
    }
    // Success is reported only after the archive ends normally.
    return outcome(Status::unpacked, {});
}

} // namespace qm::molt
