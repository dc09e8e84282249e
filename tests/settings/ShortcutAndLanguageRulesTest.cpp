// The stored form of the global shortcut and the language picker's rules, as tables.
#include "settings/CaptureHotkey.h"
#include "settings/TranslationLanguageRules.h"
#include "sim/SimDesktop.h"

#include <QJsonValue>

#include <gtest/gtest.h>

namespace qm {
namespace {

using namespace CarbonModifier;

TEST(CaptureHotkeyTest, StoredFormReadsAsTheCombinationInForce)
{
    struct Case {
        const char* name;
        std::optional<QJsonValue> stored;
        std::optional<KeyCombination> expected;
    };
    const KeyCombination ctrlShiftK{0x28, command | shift};
    const std::vector<Case> cases{
        {"nothing stored: the default", std::nullopt, CaptureHotkey::defaultCombination},
        {"recorded", QJsonValue(QStringLiteral(R"({"carbonKeyCode":40,"carbonModifiers":768})")), ctrlShiftK},
        {"cleared", QJsonValue(false), std::nullopt},
        {"true is not a combination", QJsonValue(true), CaptureHotkey::defaultCombination},
        {"not JSON", QJsonValue(QStringLiteral("Ctrl+K")), CaptureHotkey::defaultCombination},
        {"unknown modifier bits", QJsonValue(QStringLiteral(R"({"carbonKeyCode":40,"carbonModifiers":1})")),
         CaptureHotkey::defaultCombination},
        {"negative key", QJsonValue(QStringLiteral(R"({"carbonKeyCode":-1,"carbonModifiers":256})")),
         CaptureHotkey::defaultCombination},
        {"a number, not text", QJsonValue(5), CaptureHotkey::defaultCombination},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::SimDesktop desktop;
        if (c.stored) desktop.defaults().insert(CaptureHotkey::defaultsKey(), *c.stored);
        EXPECT_EQ(CaptureHotkey::current(desktop.platform().defaults), c.expected);
    }
}

TEST(CaptureHotkeyTest, StoreAndReadBack)
{
    sim::SimDesktop desktop;
    DefaultsStore& defaults = desktop.platform().defaults;
    CaptureHotkey::storeDefaultIfAbsent(defaults);
    EXPECT_EQ(CaptureHotkey::current(defaults), CaptureHotkey::defaultCombination);
    const KeyCombination f5{0x60, option | control};
    CaptureHotkey::store(defaults, f5);
    CaptureHotkey::storeDefaultIfAbsent(defaults); // a stored choice is kept
    EXPECT_EQ(CaptureHotkey::current(defaults), f5);
    CaptureHotkey::store(defaults, std::nullopt);
    CaptureHotkey::storeDefaultIfAbsent(defaults); // and so is a cleared one
    EXPECT_EQ(CaptureHotkey::current(defaults), std::nullopt);
}

TEST(CaptureHotkeyTest, KeyCapsAndRecordedKeyPresses)
{
    EXPECT_EQ(CaptureHotkey::displayText(CaptureHotkey::defaultCombination), QStringLiteral("Ctrl+Alt+Shift+G"));
    EXPECT_EQ(CaptureHotkey::displayText({0x60, control | option}), QStringLiteral("Alt+Super+F5"));
    struct Case {
        int key;
        unsigned modifiers;
        std::optional<KeyCombination> expected;
    };
    const std::vector<Case> cases{
        {Qt::Key_G, Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier, CaptureHotkey::defaultCombination},
        {Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier, KeyCombination{0x28, command | shift}},
        {Qt::Key_Space, Qt::MetaModifier, KeyCombination{0x31, control}},
        {Qt::Key_G, Qt::NoModifier, std::nullopt},   // a bare key would be taken from every program
        {Qt::Key_G, Qt::ShiftModifier, std::nullopt}, // so would a capital letter
        {Qt::Key_Control, Qt::ControlModifier, std::nullopt},
        {Qt::Key_Eacute, Qt::ControlModifier, std::nullopt}, // no equivalent we can register
    };
    for (const Case& c : cases) EXPECT_EQ(CaptureHotkey::fromQtKeyPress(c.key, c.modifiers), c.expected) << c.key;
}

TEST(TranslationLanguageRulesTest, PickerAndCustomField)
{
    struct Case {
        const char* stored;
        bool showChanges;
        const char* picker;
        bool custom;
        const char* field;
    };
    const std::vector<Case> cases{
        {"Preserve original language", false, "Preserve original language", false, "Preserve original language"},
        {"French", false, "French", false, "French"},
        {"French", true, "Preserve original language", false, "French"},
        {"Other", false, "Other", true, ""},
        {"", false, "Other", true, ""},
        {"Klingon", false, "Other", true, "Klingon"},
        {"Klingon", true, "Preserve original language", false, "Klingon"},
        {"french", false, "Other", true, "french"}, // the list is matched exactly
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        const QString stored = QString::fromUtf8(c.stored);
        EXPECT_EQ(TranslationLanguageRules::pickerSelection(stored, c.showChanges), QString::fromUtf8(c.picker));
        EXPECT_EQ(TranslationLanguageRules::showsCustomField(stored, c.showChanges), c.custom);
        EXPECT_EQ(TranslationLanguageRules::customFieldText(stored), QString::fromUtf8(c.field));
    }
}

TEST(TranslationLanguageRulesTest, ChoosingInThePicker)
{
    struct Case {
        const char* stored;
        const char* choice;
        const char* after;
    };
    const std::vector<Case> cases{
        {"French", "Other", ""},        // the custom field opens empty
        {"Klingon", "Other", "Klingon"}, // a custom language is kept
        {"", "Other", ""},
        {"Klingon", "German", "German"},
        {"French", "Preserve original language", "Preserve original language"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TranslationLanguageRules::storedAfterPickerChoice(QString::fromUtf8(c.stored), QString::fromUtf8(c.choice)),
                  QString::fromUtf8(c.after))
            << c.stored << " -> " << c.choice;
}

} // namespace
} // namespace qm
