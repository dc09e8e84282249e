// The stored form of the global shortcut and the language picker's rules, as tables.
#include "settings/CaptureHotkey.h"
#include "settings/TranslationLanguageRules.h"
#include "sim/SimDesktop.h"

#include <QJsonValue>

#include <gtest/gtest.h>

namespace qm {
namespace {

using namespace CarbonModifier;

// CaptureHotkey::current reads the stored value. A missing value gives the default, JSON text with
// a valid key and modifiers gives that combination, and false means cleared. Every other value,
// malformed or not, falls back to the default.
TEST(CaptureHotkeyTest, StoredFormReadsAsTheCombinationInForce)
{
    struct Case {
        const char* name;
        std::optional<QJsonValue> stored;
        std::optional<KeyCombination> expected;
    };
    // 0x28 is 40, and the "recorded" case expects modifiers 768 to read as command|shift.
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
        // A fresh desktop per case, so no stored value carries over between cases.
        sim::SimDesktop desktop;
        if (c.stored) desktop.defaults().insert(CaptureHotkey::defaultsKey(), *c.stored);
        EXPECT_EQ(CaptureHotkey::current(desktop.platform().defaults), c.expected);
    }
}

TEST(CaptureHotkeyTest, StoreAndReadBack)
{
    sim::SimDesktop desktop;
    DefaultsStore& defaults = desktop.platform().defaults;
    // On empty defaults this stores the default combination.
    CaptureHotkey::storeDefaultIfAbsent(defaults);
    EXPECT_EQ(CaptureHotkey::current(defaults), CaptureHotkey::defaultCombination);
    const KeyCombination f5{0x60, option | control};
    CaptureHotkey::store(defaults, f5);
    CaptureHotkey::storeDefaultIfAbsent(defaults); // a stored choice is kept
    EXPECT_EQ(CaptureHotkey::current(defaults), f5);
    CaptureHotkey::store(defaults, std::nullopt);
    // A stored clearing counts as present too, so storeDefaultIfAbsent writes nothing over it.
    CaptureHotkey::storeDefaultIfAbsent(defaults); // and so is a cleared one
    EXPECT_EQ(CaptureHotkey::current(defaults), std::nullopt);
}

// layoutSwitchIn returns the first listed switch whose modifiers all lie within the combination. A
// switch with its own key matches only when the key is the same as well. freeOfLayoutSwitches
// returns the combination itself when nothing collides, a suggested replacement otherwise, and
// nothing when every candidate collides.
TEST(CaptureHotkeyTest, ACombinationHoldingTheLayoutSwitchIsFoundAndAFreeOneSuggested)
{
    const LayoutSwitch altShift{option | shift, std::nullopt, QStringLiteral("Alt+Shift")};
    const LayoutSwitch ctrlShift{command | shift, std::nullopt, QStringLiteral("Ctrl+Shift")};
    const LayoutSwitch ctrlAlt{command | option, std::nullopt, QStringLiteral("Ctrl+Alt")};
    // The only switch here with a key of its own, so it collides only with combinations on that
    // same key.
    const LayoutSwitch altSpace{option, 0x31u, QStringLiteral("Alt+Space")};
    const LayoutSwitch leftCtrl{command, std::nullopt, QStringLiteral("Left Ctrl")};
    const KeyCombination ctrlAltShiftG = CaptureHotkey::defaultCombination;
    const KeyCombination ctrlAltG{0x05, command | option};
    const KeyCombination ctrlShiftSuperG{0x05, command | shift | control};
    const KeyCombination ctrlAltSpace{0x31, command | option};
    struct Case {
        const char* name;
        KeyCombination combination;
        std::vector<LayoutSwitch> switches;
        std::optional<LayoutSwitch> collision;
        std::optional<KeyCombination> free;
    };
    // In "two switches", Alt+Shift is reported because it is listed first, yet the suggestion
    // avoids both switches. Alt alone does not match Alt+Shift, as the "a part of the switch" case
    // shows.
    const std::vector<Case> cases{
        {"no switch", ctrlAltShiftG, {}, std::nullopt, ctrlAltShiftG},
        {"Alt+Shift", ctrlAltShiftG, {altShift}, altShift, ctrlAltG},
        {"Ctrl+Shift", ctrlAltShiftG, {ctrlShift}, ctrlShift, ctrlAltG},
        {"Ctrl+Alt", ctrlAltShiftG, {ctrlAlt}, ctrlAlt, ctrlShiftSuperG},
        {"two switches", ctrlAltShiftG, {altShift, ctrlAlt}, altShift, ctrlShiftSuperG},
        {"a part of the switch is not enough", ctrlAltG, {altShift, ctrlShift}, std::nullopt, ctrlAltG},
        {"the switch's key is another", ctrlAltShiftG, {altSpace}, std::nullopt, ctrlAltShiftG},
        {"the switch's key is ours", ctrlAltSpace, {altSpace}, altSpace, KeyCombination{0x31, command | shift | control}},
        {"Ctrl itself switches: nothing is free", ctrlAltShiftG, {leftCtrl}, leftCtrl, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CaptureHotkey::layoutSwitchIn(c.combination, c.switches), c.collision);
        EXPECT_EQ(CaptureHotkey::freeOfLayoutSwitches(c.combination, c.switches), c.free);
    }
}

TEST(CaptureHotkeyTest, TheFirstDefaultAvoidsTheLayoutSwitch)
{
    const LayoutSwitch altShift{option | shift, std::nullopt, QStringLiteral("Alt+Shift")};
    sim::SimDesktop fresh;
    // With nothing stored and a colliding default, the first stored default is Ctrl+Alt+G.
    CaptureHotkey::storeDefaultIfAbsent(fresh.platform().defaults, {altShift});
    EXPECT_EQ(CaptureHotkey::current(fresh.platform().defaults), (KeyCombination{0x05, command | option}));
    // What a user already has is theirs, default or cleared.
    sim::SimDesktop used;
    CaptureHotkey::storeDefaultIfAbsent(used.platform().defaults);
    // A value already stored wins, even when it holds the switch.
    CaptureHotkey::storeDefaultIfAbsent(used.platform().defaults, {altShift});
    EXPECT_EQ(CaptureHotkey::current(used.platform().defaults), CaptureHotkey::defaultCombination);
}

TEST(CaptureHotkeyTest, KeyCapsAndRecordedKeyPresses)
{
    // The display order puts Ctrl (command) before Alt (option), Shift, and Super (control).
    EXPECT_EQ(CaptureHotkey::displayText(CaptureHotkey::defaultCombination), QStringLiteral("Ctrl+Alt+Shift+G"));
    EXPECT_EQ(CaptureHotkey::displayText({0x60, control | option}), QStringLiteral("Alt+Super+F5"));
    struct Case {
        int key;
        unsigned modifiers;
        std::optional<KeyCombination> expected;
    };
    // Per these cases, the Qt Control modifier maps to command and Meta maps to control. No
    // modifier, Shift alone, a modifier key on its own or a key with no mapping all give nothing.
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

// pickerSelection shows Preserve while Show Changes is on. Otherwise a listed name selects itself,
// and anything else, including "", "Other" and a case variant, selects Other. The custom field
// shows only with Other selected and Show Changes off. Its text is the stored value, except
// "Other", which shows empty.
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

// Choosing Other keeps a custom language but drops a listed one to empty. Any listed choice is
// stored as chosen.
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
