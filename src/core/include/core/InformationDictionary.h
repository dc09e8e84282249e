#pragma once

#include <QJsonObject>

namespace qm {

// The program's information dictionary: build facts compiled in (version, channel, default backend,
// update feed and key), read like a property list with typed values.
struct InformationDictionary {
    InformationDictionary() = delete;

    static constexpr const char* bundleIdentifierKey = "CFBundleIdentifier";
    static constexpr const char* shortVersionKey = "CFBundleShortVersionString";
    static constexpr const char* buildChannelKey = "QLTEBuildChannel";
    static constexpr const char* defaultBackendURLKey = "QLTEDefaultBackendURL";
    static constexpr const char* updateFeedURLKey = "MoltFeedURL";
    static constexpr const char* updatePublicKeyKey = "MoltPublicEDKey";

    // This build's dictionary; an empty value of the build is left out.
    static const QJsonObject& main();
};

} // namespace qm
