#include "settings/AppRuntimeConfiguration.h"
#include "settings/InformationDictionary.h"
#include "settings/SettingsOnboardingPolicy.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

using namespace Qt::Literals::StringLiterals;

TEST(AppRuntimeConfiguration, DefaultBackendURL)
{
    struct Case {
        QJsonObject info;
        const char* expected;
    };
    const Case cases[] = {
        {{{"QLTEDefaultBackendURL", " http://127.0.0.1:8787\n"}}, "http://127.0.0.1:8787"},
        {{{"QLTEDefaultBackendURL", "   "}}, "https://api.quillmate.example"},
        {{{"QLTEDefaultBackendURL", 8787}}, "https://api.quillmate.example"},
        {{}, "https://api.quillmate.example"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AppRuntimeConfiguration::fromInfoDictionary(c.info).defaultBackendURL, c.expected);
}

TEST(BuildIdentity, VersionLine)
{
    struct Case {
        QJsonObject info;
        BuildIdentity::Channel channel;
        const char* line;
    };
    using Channel = BuildIdentity::Channel;
    const Case cases[] = {
        {{{"CFBundleShortVersionString", " 1.4.2 "}, {"QLTEBuildChannel", "  DeV \n"}}, Channel::dev, "Version 1.4.2 (Dev)"},
        {{{"CFBundleShortVersionString", "1.4.2"}, {"QLTEBuildChannel", "prod"}}, Channel::prod, "Version 1.4.2"},
        {{{"CFBundleShortVersionString", "1.4.2"}, {"QLTEBuildChannel", "production"}}, Channel::unspecified,
         "Version 1.4.2"},
        {{{"CFBundleShortVersionString", "  "}, {"QLTEBuildChannel", true}}, Channel::unspecified, "Version Unknown"},
        {{}, Channel::unspecified, "Version Unknown"},
    };
    for (const Case& c : cases) {
        const BuildIdentity identity = BuildIdentity::fromInfoDictionary(c.info);
        EXPECT_EQ(identity.channel, c.channel) << c.line;
        EXPECT_EQ(identity.versionDisplayString(), c.line);
    }
}

TEST(InformationDictionary, CarriesTheBuildConfiguration)
{
    const QJsonObject& info = InformationDictionary::main();
    EXPECT_EQ(info.value("CFBundleIdentifier"_L1), "org.quillmate.Quillmate");
    EXPECT_EQ(info.value("CFBundleShortVersionString"_L1), QM_TEST_VERSION);
    EXPECT_EQ(info.value("QLTEBuildChannel"_L1), QM_TEST_CHANNEL);
    EXPECT_TRUE(info.value("QLTEDefaultBackendURL"_L1).isString());
    if (BuildIdentity::channelFromRawValue(QString::fromLatin1(QM_TEST_CHANNEL)) == BuildIdentity::Channel::dev) {
        EXPECT_EQ(BuildIdentity::fromInfoDictionary(info).versionDisplayString(),
                  u"Version "_s + QString::fromLatin1(QM_TEST_VERSION) + u" (Dev)"_s);
    }
}

TEST(SettingsOnboardingPolicy, TranslationPickerOptions)
{
    const QStringList& options = SettingsOnboardingPolicy::translationPickerOptions();
    ASSERT_EQ(options.size(), 32);
    EXPECT_EQ(options.first(), "Preserve original language");
    EXPECT_EQ(options.last(), "Other");
    EXPECT_EQ(options.at(18), "Mandarin Chinese");
    QStringList languages = options.mid(1, 30);
    QStringList sorted = languages;
    sorted.sort();
    EXPECT_EQ(languages, sorted);
    EXPECT_EQ(&options, &SettingsOnboardingPolicy::translationPickerOptions()); // built once
}

} // namespace
} // namespace qm
