// The pure rules of updating, as tables: configuration, versions, the feed, where archive entries may land.
#include "UpdateFixture.h"

#include "update/AppUpdaterConfiguration.h"
#include "update/ArchiveExtractor.h"
#include "update/Molt.h"
#include "update/Version.h"

#include <QJsonArray>

namespace qm::molt {
namespace {

using namespace Qt::Literals::StringLiterals;

// Each case sets or leaves out the two keys. A configured build needs both values to be strings
// that are non-blank after trimming and are not the build placeholder. feedURLString takes any
// string feed value, trimmed, even when the key fails.
TEST(AppUpdaterConfigurationTest, NeedsBothValuesRealAndTrimmed)
{
    const QString url = u"https://updates.quillmate.example/feed.json"_s;
    const QString key = u"LeZDvbQ0xQLmhGSM3vH3v0k3pWXm1qb+zGeS2UoFYwg="_s;
    struct Case {
        const char* name;
        QJsonValue feed;
        QJsonValue publicKey;
        bool configured;
        QString feedString;
    };
    // U+2028 is a Unicode line separator; a key made only of line breaks must count as blank.
    const Case cases[] = {
        {"both real", url, key, true, url},
        {"feed missing", QJsonValue::Undefined, key, false, u""_s},
        {"key missing", url, QJsonValue::Undefined, false, url},
        {"feed blank", u" \n\t "_s, key, false, u""_s},
        {"key only line breaks", url, u"\r\n\u2028"_s, false, url},
        {"feed not a string", 42, key, false, u""_s},
        {"key not a string", url, QJsonArray{key}, false, url},
        {"feed placeholder", u"https://x.example/__MOLT_FEED_URL__"_s, key, false, u"https://x.example/__MOLT_FEED_URL__"_s},
        {"key placeholder", url, u"__MOLT_PUBLIC_KEY__"_s, false, url},
        {"padded values", u"  "_s + url + u"\n"_s, u"\t"_s + key, true, url},
    };
    for (const Case& c : cases) {
        QJsonObject info{{u"CFBundleShortVersionString"_s, u"0.1.0"_s}};
        // Undefined means the key is left out entirely, which differs from inserting a wrong-typed
        // value.
        if (!c.feed.isUndefined()) info.insert(QLatin1StringView(feedURLKey), c.feed);
        if (!c.publicKey.isUndefined()) info.insert(QLatin1StringView(publicEDKeyKey), c.publicKey);
        const AppUpdaterConfiguration configuration(info);
        EXPECT_EQ(configuration.isConfigured(), c.configured) << c.name;
        EXPECT_EQ(configuration.feedURLString, c.feedString) << c.name;
    }
}

TEST(VersionTest, ParsesAndOrdersNumerically)
{
    // One to four dot-separated decimal parts parse. Five parts, an empty part, a suffix, a
    // leading v or space, and the part 1234567890 do not.
    const std::pair<const char*, bool> parses[] = {{"1", true}, {"0.2.0", true}, {"1.2.3.4", true}, {"10.0.0.0.1", false},
                                                   {"", false}, {"1..2", false}, {"1.2-beta", false}, {"v1", false},
                                                   {" 1", false}, {"1234567890", false}};
    for (auto [text, ok] : parses) EXPECT_EQ(Version::parse(QString::fromLatin1(text)).has_value(), ok) << text;
    auto v = [](const char* text) { return *Version::parse(QString::fromLatin1(text)); };
    // Each part is compared as a number, so 0.10 is above 0.9. Missing parts count as zero, so 1.2
    // equals 1.2.0.0. toString drops leading zeros.
    EXPECT_LT(v("0.9"), v("0.10"));
    EXPECT_LT(v("1.2.9"), v("1.10"));
    EXPECT_EQ(v("1.2"), v("1.2.0.0"));
    EXPECT_GT(v("2"), v("1.99.99"));
    EXPECT_EQ(v("01.2").toString(), u"1.2"_s);
}

// Starts from one complete feed and changes a single key per case. The relative url resolves
// against the feed URL's folder, giving .../linux/archive.tar.gz. size is 13, the length of
// "archive bytes".
TEST(FeedTest, AcceptsOnlyCompleteFeedsOverSafeTransport)
{
    const QUrl feedURL(u"https://updates.quillmate.example/linux/feed.json"_s);
    test::ReleaseKey key;
    const QJsonObject good = test::feedFor(u"0.2.0"_s, "archive bytes", key);
    const FeedParseResult parsed = parseFeed(QJsonDocument(good).toJson(), feedURL);
    ASSERT_TRUE(parsed.item) << parsed.error.toStdString();
    EXPECT_EQ(parsed.item->archiveURL, QUrl(u"https://updates.quillmate.example/linux/archive.tar.gz"_s));
    EXPECT_EQ(parsed.item->size, 13);
    EXPECT_EQ(parsed.item->minimumVersion, std::nullopt);

    struct Case {
        const char* name;
        const char* key;
        QJsonValue value; // Undefined removes the key
        bool accepted;
    };
    // Plain http is accepted here only for a loopback host, and file URLs are refused. size must
    // be a positive whole JSON number no larger than maximumArchiveBytes, so 0, 12.5, the text 13
    // and the maximum plus one all fail.
    const Case cases[] = {
        {"no version", "version", QJsonValue::Undefined, false},
        {"version not a number", "version", u"latest"_s, false},
        {"minimum version", "minimumVersion", u"0.1"_s, true},
        {"bad minimum version", "minimumVersion", 1, false},
        {"absolute https url", "url", u"https://cdn.example.org/q.tar.gz"_s, true},
        {"plain http elsewhere", "url", u"http://cdn.example.org/q.tar.gz"_s, false},
        {"plain http on loopback", "url", u"http://127.0.0.1:9/q.tar.gz"_s, true},
        {"file url", "url", u"file:///etc/passwd"_s, false},
        {"size zero", "size", 0, false},
        {"size fractional", "size", 12.5, false},
        {"size as text", "size", u"13"_s, false},
        {"size too large", "size", double(maximumArchiveBytes) + 1, false},
        {"short hash", "sha256", u"abcd"_s, false},
        {"hash not hex", "sha256", QString(64, u'g'), false},
        {"short signature", "signature", u"AAAA"_s, false},
        {"signature not base64", "signature", QString(88, u'*'), false},
        {"notes not text", "notes", QJsonArray{}, false},
        {"no notes", "notes", QJsonValue::Undefined, true},
    };
    for (const Case& c : cases) {
        QJsonObject feed = good;
        if (c.value.isUndefined()) feed.remove(QLatin1StringView(c.key));
        else feed.insert(QLatin1StringView(c.key), c.value);
        const FeedParseResult result = parseFeed(QJsonDocument(feed).toJson(), feedURL);
        EXPECT_EQ(result.item.has_value(), c.accepted) << c.name;
        // An accepted feed carries no error text and a refused one carries some, so item and error
        // are checked as a pair.
        EXPECT_EQ(result.error.isEmpty(), c.accepted) << c.name;
    }
    // A top-level JSON array is refused, and so is a body one byte over maximumFeedBytes, even if
    // it is only spaces.
    EXPECT_FALSE(parseFeed("[]", feedURL).item);
    EXPECT_FALSE(parseFeed(QByteArray(maximumFeedBytes + 1, ' '), feedURL).item);
}

TEST(EntryPathRulesTest, EntriesAndLinksStayInside)
{
    // components drops empty and "." parts, so ./a//b/ gives a/b. It refuses the absolute path,
    // ".." alone, a/../../b, "." and the empty string. Names that only start or end with dots are
    // kept.
    const std::pair<const char*, const char*> paths[] = {
        {"a/b", "a/b"}, {"./a//b/", "a/b"}, {"/etc/passwd", nullptr}, {"a/../../b", nullptr},
        {"..", nullptr}, {".", nullptr}, {"", nullptr}, {"a/./b", "a/b"}, {"..a/b..", "..a/b.."},
    };
    for (auto [path, expected] : paths) {
        const auto parts = EntryPathRules::components(QString::fromLatin1(path));
        // Joining is compared with expected, and has_value is checked on its own, so a refused
        // path cannot pass by joining to an empty string.
        EXPECT_EQ(parts ? parts->join(u'/') : QString(), QString::fromLatin1(expected)) << path;
        EXPECT_EQ(parts.has_value(), expected != nullptr) << path;
    }
    struct Link {
        const char* at;
        const char* target;
        bool inside;
    };
    // Targets resolve from the link's own folder. From q/0.2/bin, ../../../x lands at the top and
    // stays inside, while one more .. leaves. c/.. is refused because c could itself be a link.
    // Absolute and empty targets are refused; "." is allowed.
    const Link links[] = {
        {"lib/libq.so", "libq.so.1", true},
        {"q/current", "0.2.0", true},
        {"q/quillmate", "current/bin/quillmate", true},
        {"q/0.2/bin/tool", "../lib/tool", true},
        {"q/0.2/bin/tool", "../../../x", true},
        {"q/0.2/bin/tool", "../../../../x", false},
        {"top", "..", false},
        {"a/b", "/usr/lib", false},
        {"a/b", "c/../../..", false},
        {"a/b", "c/..", false}, // c may itself lead somewhere from which ".." climbs out
        {"a/b", "", false},
        {"a/b", ".", true},
        {"a/b/c", "../..", true},
    };
    for (const Link& l : links) {
        const auto at = EntryPathRules::components(QString::fromLatin1(l.at));
        // at is dereferenced unchecked because every at path here is one that components accepts.
        EXPECT_EQ(EntryPathRules::linkStaysInside(*at, QString::fromLatin1(l.target)), l.inside) << l.at << " -> " << l.target;
    }
}

// Each case unpacks into its own target folder beside an empty outside folder. Whatever the
// status, outside must stay empty and the absolute path must not appear.
TEST(ArchiveExtractorTest, RefusesEntriesThatWouldLeaveTheFolder)
{
    using test::Entry;
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        ExtractOutcome::Status status;
    };
    // Writing through a link is refused even when the link points inside the target. Hard links,
    // and a path repeated in one archive, are refused too.
    const std::vector<Case> cases = {
        {"plain tree", {{"d/", Entry::folder}, {"d/f", Entry::file, "x", 04755}, {"d/l", Entry::symlink, "f"}},
         ExtractOutcome::Status::unpacked},
        {"absolute path", {{"/tmp/molt-evil", Entry::file, "x"}}, ExtractOutcome::Status::refused},
        {"climbs out", {{"d/../../evil", Entry::file, "x"}}, ExtractOutcome::Status::refused},
        {"link out, then write through it", {{"l", Entry::symlink, "../outside"}, {"l/evil", Entry::file, "x"}},
         ExtractOutcome::Status::refused},
        {"write through a link inside", {{"d/", Entry::folder}, {"l", Entry::symlink, "d"}, {"l/f", Entry::file, "x"}},
         ExtractOutcome::Status::refused},
        {"absolute link", {{"l", Entry::symlink, "/etc"}}, ExtractOutcome::Status::refused},
        {"hard link", {{"f", Entry::file, "x"}, {"h", Entry::hardlink, "f"}}, ExtractOutcome::Status::refused},
        {"same file twice", {{"f", Entry::file, "x"}, {"f", Entry::file, "y"}}, ExtractOutcome::Status::refused},
    };
    for (const Case& c : cases) {
        QTemporaryDir sandbox;
        const QString target = sandbox.filePath(u"target"_s);
        QDir().mkpath(target);
        QDir().mkpath(sandbox.filePath(u"outside"_s));
        const QString archive = sandbox.filePath(u"a.tar.gz"_s);
        test::InstalledCopy::write(archive, test::tarArchive(c.entries));
        // Passed as false, so no case is cut short by cancellation.
        std::atomic<bool> cancel = false;
        const ExtractOutcome outcome = extractArchive(archive, target, cancel);
        EXPECT_EQ(outcome.status, c.status) << c.name << ": " << outcome.detail.toStdString();
        EXPECT_TRUE(QDir(sandbox.filePath(u"outside"_s)).isEmpty()) << c.name;
        EXPECT_FALSE(QFileInfo::exists(u"/tmp/molt-evil"_s)) << c.name;
    }
    // Set-id bits never survive unpacking.
    QTemporaryDir sandbox;
    // 06755 is 0755 plus setuid and setgid. After unpacking only 0755 may remain.
    test::InstalledCopy::write(sandbox.filePath(u"a.tar"_s), test::tarArchive({{"f", Entry::file, "x", 06755}}));
    std::atomic<bool> cancel = false;
    ASSERT_EQ(extractArchive(sandbox.filePath(u"a.tar"_s), sandbox.path(), cancel).status, ExtractOutcome::Status::unpacked);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(sandbox.filePath(u"f"_s)).constData(), &info), 0);
    // The 07777 mask keeps the permission and set-id bits and drops the file-type bits of st_mode.
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    // Not an archive at all.
    test::InstalledCopy::write(sandbox.filePath(u"b.tar"_s), "plain text, not a tar archive");
    // Bytes that are not an archive are refused rather than unpacked as an empty tree.
    EXPECT_EQ(extractArchive(sandbox.filePath(u"b.tar"_s), sandbox.path(), cancel).status, ExtractOutcome::Status::refused);
}

} // namespace
} // namespace qm::molt
