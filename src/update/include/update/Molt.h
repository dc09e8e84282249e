#pragma once

#include "core/InformationDictionary.h"

#include <chrono>

// Molt: Quillmate's update framework. A JSON feed names the newest version and its archive; the archive
// is installed only after its size, SHA-256 and Ed25519 signature check out.
namespace qm::molt {

inline constexpr const char* frameworkName = "Molt";
// The information-dictionary keys the framework reads its feed and its signing key from.
inline constexpr const char* feedURLKey = InformationDictionary::updateFeedURLKey;
inline constexpr const char* publicEDKeyKey = InformationDictionary::updatePublicKeyKey;
// What unfilled build templates carry in place of real values.
inline constexpr const char* placeholderToken = "__MOLT_";
// The user defaults key of the version the user chose to skip.
inline constexpr const char* skippedVersionKey = "molt_skipped_version";

// The marker in every version folder of a self-contained install, and the install folder's own state.
inline constexpr const char* installMarkerFileName = "molt-install.json";
inline constexpr const char* currentLinkName = "current";
inline constexpr const char* stateFileName = ".molt-state.json";
inline constexpr const char* stagingPrefix = ".molt-staging-";

inline constexpr std::chrono::milliseconds firstCheckDelay{20'000};
inline constexpr std::chrono::milliseconds checkInterval{24 * 60 * 60 * 1000};
inline constexpr qint64 maximumFeedBytes = 1 << 20;
inline constexpr qint64 maximumArchiveBytes = qint64(2) << 30;

} // namespace qm::molt
