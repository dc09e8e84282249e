#pragma once

#include <QString>
#include <QStringList>

#include <atomic>
#include <optional>

namespace qm::molt {

// Where archive entries may land: every entry stays inside the folder it is unpacked into.
struct EntryPathRules {
    EntryPathRules() = delete;

    // The entry's path as folder names below the target, or nothing when it is absolute, climbs out
    // ("..") or names nothing. "./" pieces and repeated or trailing slashes are dropped.
    static std::optional<QStringList> components(const QString& entryPath);
    // Whether a symbolic link at `linkComponents` with this target resolves inside the folder, whatever
    // the other links of the archive are: a relative target of leading ".." pieces no deeper than the
    // link's own folder, then plain names only.
    static bool linkStaysInside(const QStringList& linkComponents, const QString& target);
};

struct ExtractOutcome {
    enum class Status { unpacked, refused, noSpace, failed, cancelled };
    Status status = Status::failed;
    QString detail;
};

// Unpacks a tar archive (plain, gzip, xz or zstd) into `targetDir`, which must exist: directories, regular
// files and links that stay inside only. Writes never follow a link, never replace an existing file,
// and keep no set-id bits. Stops between blocks when `cancel` is set.
ExtractOutcome extractArchive(const QString& archivePath, const QString& targetDir, const std::atomic<bool>& cancel);

} // namespace qm::molt
