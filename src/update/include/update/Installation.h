#pragma once

#include "update/Version.h"

#include <QString>

#include <atomic>

namespace qm::molt {

// How this copy of the program was installed, which decides whether it may replace itself.
enum class InstallationKind {
    // Unpacked from a release archive into a folder the user owns:
    //   <root>/current -> <version>, <root>/<version>/molt-install.json, <root>/<version>/bin/...
    selfContained,
    // Installed by the system's package manager (/usr, /opt or a folder the user cannot write).
    distributionPackage,
    // Anything else, such as a build folder.
    unmanaged,
};

struct Installation {
    InstallationKind kind = InstallationKind::unmanaged;
    QString root;          // the install folder (self-contained only)
    QString versionFolder; // the running version's folder name below root (self-contained only)
    QString executable;    // the running executable, relative to its version folder (self-contained only)

    static Installation detect(const QString& executablePath);
};

struct InstallOutcome {
    enum class Status { installed, refused, noSpace, failed, cancelled };
    Status status = Status::failed;
    QString detail;
    QString newExecutable; // the new version's program, once installed
};

// Unpacks an archive whose signature and hash have been verified into `stagingDir` (inside the install
// folder), checks that it holds exactly `version` with the same program, moves that version's folder
// beside the running one and swaps it in by renaming one link over "current". The running version stays
// until the new one has started once (finishPendingUpdate).
InstallOutcome installArchive(const Installation& installation, const QString& archivePath, const Version& version,
                              const QString& stagingDir, const std::atomic<bool>& cancel);

// At start: once the newly installed version runs, the previous one goes; leftovers of interrupted
// updates go too.
void finishPendingUpdate(const Installation& installation);

} // namespace qm::molt
