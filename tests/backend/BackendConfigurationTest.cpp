/*
 * Table-driven tests of backend settings and rewrite-request rules. They check how a base URL
 * setting is cleaned or rejected, how web links are derived from the API host, which hosts count
 * as loopback, and the target language. They also cover the character limit counted in
 * user-perceived characters, the app version read from an information object, and the OS version
 * string. SCOPED_TRACE names the failing row of each table.
 */
#include "backend/BackendConfiguration.h"
#include "backend/QuillmateAPIClient.h"
#include "backend/QuillmateAPIError.h"

#include <QFile>

#include <gtest/gtest.h>

namespace qm {
namespace {
using namespace Qt::Literals::StringLiterals;

TEST(BackendConfiguration, ValidatesTheBaseURLSetting)
{
    struct Case {
        const char* setting;
        const char* expected; // nullptr: rejected
    };
    const Case cases[] = {
        {"  https://api.quillmate.example/ \n", "https://api.quillmate.example"},
        {"https://api.quillmate.example", "https://api.quillmate.example"},
        {"http://127.0.0.1:8787", "http://127.0.0.1:8787"},
        {"https://example.com/base/", "https://example.com/base"},
        {"https://example.com//", "https://example.com/"}, // only one "/" is dropped
        {"ftp://files.example", "ftp://files.example"},    // any scheme is a valid setting
        {"api.quillmate.example", nullptr},                 // no scheme
        {"https://", nullptr},                              // scheme, no host
        {"localhost:8787", nullptr},
        {"", nullptr},
        {"   ", nullptr},
        {"https://exa mple.com", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        if (c.expected) {
            EXPECT_EQ(BackendConfiguration::fromBaseURLString(QString::fromUtf8(c.setting)).baseURL,
                      QUrl(QString::fromUtf8(c.expected)));
        } else {
            // No throw is a failure, and any other exception type escapes the test.
            try {
                BackendConfiguration::fromBaseURLString(QString::fromUtf8(c.setting));
                ADD_FAILURE() << "accepted";
            } catch (const QuillmateAPIError& e) {
                EXPECT_EQ(e.kind(), QuillmateAPIError::Kind::invalidConfiguration);
                EXPECT_EQ(e.errorDescription(), "Set a valid backend URL in Settings before linking your account.");
            }
        }
    }
}

// The cases expect a leading "api." or "api-" label to be dropped, with "api-dev" becoming "dev",
// while "apixample" stays. The base's path, query and fragment are replaced, but user info and
// port are kept.
TEST(BackendConfiguration, WebLinksDropTheAPIPrefixOfTheHost)
{
    struct Case {
        const char* base;
        const char* path;
        const char* expected;
    };
    const Case cases[] = {
        {"https://api.quillmate.example", "/pricing", "https://quillmate.example/pricing"},
        {"https://api-dev.quillmate.example", "/account", "https://dev.quillmate.example/account"},
        {"http://localhost:8787", "/account", "http://localhost:8787/account"},
        {"http://127.0.0.1:8787/base?x=1#f", "/pricing", "http://127.0.0.1:8787/pricing"},
        {"https://user@api.example.org:8443", "/pricing", "https://user@example.org:8443/pricing"},
        {"https://apixample.org", "/pricing", "https://apixample.org/pricing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base);
        const auto config = BackendConfiguration::fromBaseURLString(QString::fromUtf8(c.base));
        EXPECT_EQ(config.webURL(QString::fromUtf8(c.path), u"https://quillmate.example/pricing"_s).toString(),
                  QString::fromUtf8(c.expected));
    }
}

TEST(BackendConfiguration, LoopbackHosts)
{
    for (const char* host : {"localhost", "LOCALHOST", "127.0.0.1", "127.8.9.10", "::1"})
        EXPECT_TRUE(isLoopbackHost(QString::fromUtf8(host))) << host;
    for (const char* host : {"example.com", "128.0.0.1", "10.0.0.1", "localhost.example", "::2", ""})
        EXPECT_FALSE(isLoopbackHost(QString::fromUtf8(host))) << host;
}

// With annotations on, no language is sent. Otherwise the setting is trimmed, and blank, absent or
// exactly "Preserve original language" gives none, while the lower-case spelling is sent as it is.
TEST(RewriteRequestRules, TargetLanguage)
{
    struct Case {
        std::optional<QString> setting;
        bool annotations;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {u"French"_s, true, std::nullopt},
        {u"  French \n"_s, false, u"French"_s},
        {u"  Preserve original language  "_s, false, std::nullopt},
        {u"Preserve original language"_s, false, std::nullopt},
        {u"preserve original language"_s, false, u"preserve original language"_s},
        {u"   "_s, false, std::nullopt},
        {std::nullopt, false, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QuillmateAPIClient::effectiveTargetLanguage(c.setting, c.annotations), c.expected)
            << c.setting.value_or(u"(none)"_s).toStdString();
}

// Each unit counts as one character however many UTF-16 units it takes. The flag is 4 units, so
// 16000 flags are 64000 units and still within the limit, while 16001 of any unit exceed it.
TEST(RewriteRequestRules, UserPerceivedCharacterLimit)
{
    const QString flag = QString::fromUtf8("\U0001F1EB\U0001F1F7");            // two regional indicators
    const QString thumbs = QString::fromUtf8("\U0001F44D\U0001F3FD");          // with a skin tone
    const QString family = QString::fromUtf8("\U0001F469\u200D\U0001F467");    // joined by ZWJ
    const QString accent = QString::fromUtf8("e\u0301");                        // combining mark
    for (const QString& unit : {u"a"_s, flag, thumbs, family, accent, u"\r\n"_s}) {
        SCOPED_TRACE(unit.toStdString());
        EXPECT_FALSE(QuillmateAPIClient::exceedsCharacterLimit(unit.repeated(16000)));
        EXPECT_TRUE(QuillmateAPIClient::exceedsCharacterLimit(unit.repeated(16001)));
    }
    EXPECT_FALSE(QuillmateAPIClient::exceedsCharacterLimit(QString()));
}

TEST(RewriteRequestRules, AppVersionFromTheInformationDictionary)
{
    // The version string is returned untrimmed. A non-string value or a missing key gives "0.0.0".
    EXPECT_EQ(QuillmateAPIClient::appVersion(QJsonObject{{"CFBundleShortVersionString", " 1.2 "}}), " 1.2 ");
    EXPECT_EQ(QuillmateAPIClient::appVersion(QJsonObject{{"CFBundleShortVersionString", 3}}), "0.0.0");
    EXPECT_EQ(QuillmateAPIClient::appVersion(QJsonObject{}), "0.0.0");
}

TEST(RewriteRequestRules, OperatingSystemVersionIsThePrettyName)
{
    // Takes the text after "PRETTY_NAME=" with every double quote removed; a later matching line
    // overwrites an earlier one. The test is skipped when the file can't be read.
    QFile osRelease(u"/etc/os-release"_s);
    if (!osRelease.open(QIODevice::ReadOnly)) GTEST_SKIP() << "no /etc/os-release";
    QString prettyName;
    for (const QByteArray& line : osRelease.readAll().split('\n'))
        if (line.startsWith("PRETTY_NAME="))
            prettyName = QString::fromUtf8(line.mid(12)).remove(u'"');
    EXPECT_FALSE(prettyName.isEmpty());
    EXPECT_EQ(QuillmateAPIClient::operatingSystemVersionString(), prettyName);
}

} // namespace
} // namespace qm
