#pragma once

#include "update/Version.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

namespace qm::molt {

// One feed: the newest version and its archive. The document is a JSON object:
//   {"version": "0.2.0", "minimumVersion": "0.1.0", "url": "quillmate-0.2.0.tar.gz",
//    "size": 31457280, "sha256": "<64 hex digits>", "signature": "<base64 Ed25519 signature of the archive>",
//    "notes": "plain-text release notes"}
// "minimumVersion" and "notes" may be left out; other keys are ignored. "url" may be relative to the feed.
struct FeedItem {
    Version version;
    std::optional<Version> minimumVersion;
    QUrl archiveURL;
    qint64 size = 0;
    QByteArray sha256;    // 32 bytes
    QByteArray signature; // 64 bytes
    QString notes;
};

struct FeedParseResult {
    std::optional<FeedItem> item;
    QString error; // why the document was refused, for the log
};

FeedParseResult parseFeed(const QByteArray& document, const QUrl& feedURL);

// Updates travel over https, or over plain http to this computer only.
bool isAllowedUpdateURL(const QUrl& url);

} // namespace qm::molt
