/*
 * Turns a downloaded update feed, which must be a JSON object, into a FeedItem. Fields are checked
 * one at a time, and the first one that is missing or malformed refuses the feed with a readable
 * reason. The archive URL is resolved against the feed's own URL and must then pass
 * isAllowedUpdateURL, the same test Updater applies to every redirect. Size, digest and signature
 * are only checked for shape here; the download is compared against them later.
 */
#include "update/Feed.h"

#include "update/Molt.h"

#include "backend/BackendConfiguration.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace qm::molt {

using namespace Qt::Literals::StringLiterals;

namespace {

// Release notes longer than this are cut to this many characters rather than refused.
constexpr qsizetype maximumNotesLength = 100'000;

FeedParseResult refused(QString why)
{
    // A result with no item carries the reason; callers test the item, not the text.
    return FeedParseResult{std::nullopt, std::move(why)};
}

// Accepts exactly 64 hex digits in either case and returns the 32 decoded bytes. The character
// loop is needed because fromHex skips characters it cannot read instead of failing.
std::optional<QByteArray> hexDigest(const QJsonValue& value)
{
    if (!value.isString()) return std::nullopt;
    const QString text = value.toString();
    if (text.size() != 64) return std::nullopt;
    for (QChar c : text)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))) return std::nullopt;
    return QByteArray::fromHex(text.toLatin1());
}

std::optional<QByteArray> base64Bytes(const QJsonValue& value, qsizetype length)
{
    if (!value.isString()) return std::nullopt;
    // AbortOnBase64DecodingErrors makes malformed text fail rather than decode partly; the length
    // check then rejects, for example, a 63-byte result where 64 are required.
    auto decoded = QByteArray::fromBase64Encoding(value.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != length) return std::nullopt;
    return decoded.decoded;
}

} // namespace

bool isAllowedUpdateURL(const QUrl& url)
{
    // A URL without a host, such as a bare file path, is never allowed.
    if (!url.isValid() || url.host().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    // The scheme is lowercased first, so "HTTPS" passes; plain http is accepted only for a host
    // that isLoopbackHost accepts.
    return scheme == "https"_L1 || (scheme == "http"_L1 && isLoopbackHost(url.host()));
}

FeedParseResult parseFeed(const QByteArray& document, const QUrl& feedURL)
{
    // Checked before parsing, so an oversized document never reaches the JSON parser.
    if (document.size() > maximumFeedBytes) return refused(u"the feed is too large"_s);
    QJsonParseError error;
    const QJsonDocument json = QJsonDocument::fromJson(document, &error);
    if (error.error != QJsonParseError::NoError || !json.isObject()) return refused(u"the feed is not a JSON object"_s);
    const QJsonObject feed = json.object();

    FeedItem item;
    const QJsonValue version = feed.value("version"_L1);
    if (!version.isString()) return refused(u"the feed has no version"_s);
    auto parsedVersion = Version::parse(version.toString());
    if (!parsedVersion) return refused(u"the feed's version is not a version number"_s);
    item.version = *parsedVersion;

    // minimumVersion is optional, but if present it must be a parseable version string or the
    // whole feed is refused.
    if (const QJsonValue minimum = feed.value("minimumVersion"_L1); !minimum.isUndefined()) {
        if (!minimum.isString()) return refused(u"the feed's minimum version is not a string"_s);
        item.minimumVersion = Version::parse(minimum.toString());
        if (!item.minimumVersion) return refused(u"the feed's minimum version is not a version number"_s);
    }

    const QJsonValue url = feed.value("url"_L1);
    if (!url.isString() || url.toString().isEmpty()) return refused(u"the feed has no archive URL"_s);
    // StrictMode makes malformed input fail isValid instead of being quietly repaired.
    const QUrl relative(url.toString(), QUrl::StrictMode);
    if (!relative.isValid()) return refused(u"the feed's archive URL is not valid"_s);
    item.archiveURL = feedURL.resolved(relative);
    if (!isAllowedUpdateURL(item.archiveURL)) return refused(u"the archive URL is neither https nor on this computer"_s);

    // toInteger(-1) turns a missing, non-numeric or fractional value into -1, so all of these fall
    // into the refusal below.
    const qint64 size = feed.value("size"_L1).toInteger(-1);
    if (size <= 0 || size > maximumArchiveBytes) return refused(u"the feed's archive size is missing or out of range"_s);
    item.size = size;

    auto sha256 = hexDigest(feed.value("sha256"_L1));
    if (!sha256) return refused(u"the feed's SHA-256 is not 64 hexadecimal digits"_s);
    item.sha256 = *sha256;

    auto signature = base64Bytes(feed.value("signature"_L1), 64);
    if (!signature) return refused(u"the feed's signature is not a base64 Ed25519 signature"_s);
    item.signature = *signature;

    if (const QJsonValue notes = feed.value("notes"_L1); !notes.isUndefined()) {
        if (!notes.isString()) return refused(u"the feed's release notes are not a string"_s);
        item.notes = notes.toString().left(maximumNotesLength);
    }
    return FeedParseResult{std::move(item), {}};
}

} // namespace qm::molt
