/*
 * Table-driven tests for rules that read an information dictionary and for the onboarding policy.
 * They cover how the default backend URL, build channel and version line are taken from string
 * keys, with trimming and fallbacks for blank, missing or non-string values. They check that the
 * real build's dictionary carries the configured values. They also cover how shortcut descriptions
 * or stored key combinations become lists of key caps and a hint sentence. Each row pairs an input
 * with its expected output, so a changed rule shows up as a named failing row.
 */
#include "core/InformationDictionary.h"
#include "settings/AppRuntimeConfiguration.h"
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
    // Surrounding whitespace is trimmed; a blank, non-string or missing value falls back to the
    // built-in default.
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
    // The channel matches after trimming and ignoring case, so "DeV" is dev, while an unknown word
    // such as "production" is unspecified. Only dev adds the suffix, and a blank or non-string
    // version reads Unknown.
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
    // QM_TEST_VERSION and QM_TEST_CHANNEL are macros supplied by the test build, so these rows
    // follow however the build is configured.
    EXPECT_EQ(info.value("CFBundleShortVersionString"_L1), QM_TEST_VERSION);
    EXPECT_EQ(info.value("QLTEBuildChannel"_L1), QM_TEST_CHANNEL);
    EXPECT_TRUE(info.value("QLTEDefaultBackendURL"_L1).isString());
    // The suffix is checked only in a dev build, since other channels show the plain version line.
    if (BuildIdentity::channelFromRawValue(QString::fromLatin1(QM_TEST_CHANNEL)) == BuildIdentity::Channel::dev) {
        EXPECT_EQ(BuildIdentity::fromInfoDictionary(info).versionDisplayString(),
                  u"Version "_s + QString::fromLatin1(QM_TEST_VERSION) + u" (Dev)"_s);
    }
}

TEST(SettingsOnboardingPolicy, TranslationPickerOptions)
{
    const QStringList& options = SettingsOnboardingPolicy::translationPickerOptions();
    // 32 entries: the keep-language choice first, then 30 languages, then Other.
    ASSERT_EQ(options.size(), 32);
    EXPECT_EQ(options.first(), "Preserve original language");
    EXPECT_EQ(options.last(), "Other");
    EXPECT_EQ(options.at(18), "Mandarin Chinese");
    // Only the 30 languages between the fixed first and last entries must be in sorted order.
    QStringList languages = options.mid(1, 30);
    QStringList sorted = languages;
    sorted.sort();
    EXPECT_EQ(languages, sorted);
    // The same address on a second call shows the list is one shared instance, not rebuilt per
    // call.
    EXPECT_EQ(&options, &SettingsOnboardingPolicy::translationPickerOptions()); // built once
}

TEST(SettingsOnboardingPolicy, ShortcutSymbolsFollowTheTableOrder)
{
    using P = SettingsOnboardingPolicy;
    struct Case {
        const char* name;
        std::optional<QString> description;
        const P::ShortcutSymbolTable& table;
        QStringList expected;
    };
    // A description is split into known modifier symbols plus a remaining key, modifiers are
    // reordered by table position, and a repeat counts once. With no description the table's fixed
    // default list is returned, which is not in table order: the glyph table's default starts with
    // shift, while the same keys described give option first.
    const Case cases[] = {
        {"control-shift-K", u"⌃⇧K"_s, P::appleSymbols(), {u"⌃"_s, u"⇧"_s, u"K"_s}},
        {"cleared: the fixed list", std::nullopt, P::appleSymbols(), {u"⇧"_s, u"⌥"_s, u"⌘"_s, u"G"_s}},
        {"default stored: computed order", u"⌥⇧⌘G"_s, P::appleSymbols(), {u"⌥"_s, u"⇧"_s, u"⌘"_s, u"G"_s}},
        {"described in another order", u"⌘⇧⌥G"_s, P::appleSymbols(), {u"⌥"_s, u"⇧"_s, u"⌘"_s, u"G"_s}},
        {"modifiers only: no key", u"⌃⌥"_s, P::appleSymbols(), {u"⌃"_s, u"⌥"_s}},
        {"a repeated symbol counts once", u"⌘⌘K"_s, P::appleSymbols(), {u"⌘"_s, u"K"_s}},
        {"linux: cleared", std::nullopt, P::linuxSymbols(), {u"Ctrl"_s, u"Alt"_s, u"Shift"_s, u"G"_s}},
        {"linux: any order", u"ShiftSuperCtrlF5"_s, P::linuxSymbols(), {u"Ctrl"_s, u"Shift"_s, u"Super"_s, u"F5"_s}},
        {"linux: modifiers only", u"AltShift"_s, P::linuxSymbols(), {u"Alt"_s, u"Shift"_s}},
    };
    for (const Case& c : cases) EXPECT_EQ(P::shortcutSymbols(c.description, c.table), c.expected) << c.name;

    // From the stored combination: the command bit is Ctrl here, the control bit Super.
    const std::uint32_t command = CarbonModifier::command, option = CarbonModifier::option,
                        shift = CarbonModifier::shift, control = CarbonModifier::control;
    struct Stored {
        std::optional<KeyCombination> combination;
        QStringList linux, apple;
    };
    // Each row gets its caps two ways: directly from the stored bits, in the Linux names, and by
    // rendering a glyph description and parsing it back. Row two shows the Linux order puts Shift
    // before Super.
    const Stored stored[] = {
        {KeyCombination{0x05, command | option | shift}, {u"Ctrl"_s, u"Alt"_s, u"Shift"_s, u"G"_s},
         {u"⌥"_s, u"⇧"_s, u"⌘"_s, u"G"_s}},
        {KeyCombination{0x28, control | shift}, {u"Shift"_s, u"Super"_s, u"K"_s}, {u"⌃"_s, u"⇧"_s, u"K"_s}},
        {KeyCombination{0x31, command}, {u"Ctrl"_s, u"Space"_s}, {u"⌘"_s, u"Space"_s}},
        {KeyCombination{0x2A, option}, {u"Alt"_s, u"\\"_s}, {u"⌥"_s, u"\\"_s}},
        {KeyCombination{0x0A, command}, {u"Ctrl"_s}, {u"⌘"_s}}, // a code that names no key
    };
    // Both paths must agree on the key cap; a code that names no key leaves only the modifiers.
    for (const Stored& c : stored) {
        EXPECT_EQ(P::shortcutSymbols(c.combination), c.linux);
        EXPECT_EQ(P::shortcutSymbols(P::displayDescription(*c.combination, P::appleSymbols()), P::appleSymbols()),
                  c.apple);
    }
    // With no stored combination, the direct path falls back to the Linux table's fixed default.
    EXPECT_EQ(P::shortcutSymbols(std::optional<KeyCombination>()), P::linuxSymbols().fixedDefault);
}

TEST(SettingsOnboardingPolicy, TheHintShowsTheShortcutThatWorks)
{
    using P = SettingsOnboardingPolicy;
    using R = ShortcutRegistration;
    // This combination renders as the caps on the next line in the Linux names.
    const KeyCombination ctrlK{0x28, CarbonModifier::command};
    const QStringList caps{u"Ctrl"_s, u"K"_s};
    struct Case {
        const char* name;
        std::optional<KeyCombination> combination;
        R registration;
        P::ShortcutHint expected;
    };
    // Every registration state other than success keeps the caps but changes the leading sentence,
    // so the user still sees which keys are meant.
    const Case cases[] = {
        {"registered", ctrlK, R::registered, {u"Select text and press"_s, caps}},
        {"taken", ctrlK, R::taken, {u"Another program has taken this shortcut:"_s, caps}},
        {"not on this keyboard", ctrlK, R::unsupported, {u"This keyboard cannot press this shortcut:"_s, caps}},
        {"keys held by the desktop", ctrlK, R::heldByDesktop, {u"Another shortcut of the desktop uses this shortcut:"_s, caps}},
        // Cleared: never the default's caps, which would not work.
        {"cleared", std::nullopt, R::registered, {u"No shortcut is set. Choose one in Settings."_s, {}}},
    };
    for (const Case& c : cases) EXPECT_EQ(P::shortcutHint(c.combination, c.registration), c.expected) << c.name;
}

} // namespace
} // namespace qm
