/*
 * Tests how menu items are scored and chosen when the engine looks for a Copy or Paste command,
 * and the shape of clipboard markers. A candidate has a title, a shortcut character, a modifier
 * mask and an enabled flag, and any of them may be absent. chooseBest picks among scored
 * candidates and returns the winner with the integer paired to it. pressable separately decides
 * whether an item whose mask carries extra modifiers may be pressed at all.
 */
#include "capture/ClipboardMarker.h"
#include "capture/MenuCandidateSelector.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

namespace qm {
namespace {

// The score of an unusable candidate. The chooseBest checks below show that a candidate with it is
// not chosen.
constexpr std::int64_t rejected = std::numeric_limits<std::int64_t>::min();

// Absent modifiers and enabled stand for a menu that does not report them. In the table, a missing
// mask scores like 256 (both Copy/c rows give 1180), and a missing flag scores like true.
MenuCopyCandidate item(std::optional<QString> title, std::optional<QString> cmdChar,
                       std::optional<std::int64_t> modifiers = std::nullopt, std::optional<bool> enabled = std::nullopt)
{
    return MenuCopyCandidate{std::move(title), std::move(cmdChar), modifiers, enabled};
}

TEST(MenuCopyCandidateSelector, ScoresByShortcutModifiersAndTitle)
{
    // Worked from the rows: with no title, mask 0 gives 100, and the 256 bit lifts Duplicate or a
    // blank title to 1100. An exact Copy adds 80, a title starting with it 30, and one only
    // containing it 10. Each of 512 and 4096 costs 200 and 2048 costs 300, and with any of them
    // the 256 bonus is gone, so 256|512 gives 100 - 200 = -100. Title and key are trimmed and
    // compared without case.
    const std::pair<MenuCopyCandidate, std::int64_t> cases[] = {
        {item(u"Copy"_qs, u"c"_qs, 256), 1180},
        {item(u"Copy"_qs, u"c"_qs), 1180},
        {item(u"  COPY \n"_qs, u" C "_qs), 1180},
        {item(u"Copy Link"_qs, u"c"_qs, 256), 1130},
        {item(u"Edit Copy"_qs, u"c"_qs, 256), 1110},
        {item(u"Duplicate"_qs, u"c"_qs, 256), 1100},
        {item(u"   "_qs, u"c"_qs, 256), 1100},
        {item(std::nullopt, u"c"_qs, 0), 100},
        {item(std::nullopt, u"c"_qs, 256 | 512), -100},
        {item(std::nullopt, u"c"_qs, 256 | 4096), -100},
        {item(std::nullopt, u"c"_qs, 512 | 4096), -300},
        {item(std::nullopt, u"c"_qs, 2048), -200},
        {item(std::nullopt, u"c"_qs, 2048 | 512), -400},
        {item(std::nullopt, u"c"_qs, 2048 | 4096), -400},
        {item(u"Copy"_qs, u"c"_qs, 2048 | 512 | 4096), -520},
        {item(std::nullopt, u"c"_qs, 1 | 8 | 1024), 100}, // bits outside the table do not count
        {item(u"Copy"_qs, u"c"_qs, 256, true), 1180},
        {item(u"Copy"_qs, u"c"_qs, 256, false), rejected},
        {item(u"Copy"_qs, std::nullopt, 256), rejected},
        {item(u"Copy"_qs, u"cc"_qs, 256), rejected},
        {item(u"Copy"_qs, u""_qs, 256), rejected},
        {item(u"Copy"_qs, u"x"_qs, 256), rejected},
        {item(u"Copy"_qs, u"c\u0301"_qs, 256), rejected}, // one character, but not the key
    };
    for (const auto& [candidate, expected] : cases)
        EXPECT_EQ(MenuCopyCandidateSelector::score(candidate), expected)
            << candidate.title.value_or(u"-"_qs).toStdString() << " / " << candidate.cmdChar.value_or(u"-"_qs).toStdString()
            << " / " << candidate.cmdModifiers.value_or(-1);
}

TEST(MenuPasteCandidateSelector, UsesItsOwnKeyAndWord)
{
    EXPECT_EQ(MenuPasteCandidateSelector::score(item(u"Paste"_qs, u"V"_qs, 256)), 1180);
    // 100 - 200 - 300, plus 30 for a title starting with Paste, gives -370.
    EXPECT_EQ(MenuPasteCandidateSelector::score(item(u"Paste and Match Style"_qs, u"v"_qs, 256 | 512 | 2048)), -370);
    EXPECT_EQ(MenuPasteCandidateSelector::score(item(u"Copy"_qs, u"c"_qs, 256)), rejected);
    EXPECT_EQ(MenuCopyCandidateSelector::score(item(u"Paste"_qs, u"v"_qs, 256)), rejected);
}

TEST(MenuCopyCandidateSelector, ChoosesTheFirstOfTheHighestScores)
{
    const auto copy = item(u"Copy"_qs, u"c"_qs, 256);
    const auto copyLink = item(u"Copy Link"_qs, u"c"_qs, 256);
    const auto disabled = item(u"Copy"_qs, u"c"_qs, 256, false);
    const auto negative = item(u"Copy as Plain Text"_qs, u"c"_qs, 2048 | 512 | 4096);

    // An empty list and a list of only rejected candidates both give nothing.
    EXPECT_EQ(MenuCopyCandidateSelector::chooseBest({}), std::nullopt);
    EXPECT_EQ(MenuCopyCandidateSelector::chooseBest({{disabled, 0}}), std::nullopt);
    // A later equal score never replaces the first; a strictly higher one does.
    EXPECT_EQ(MenuCopyCandidateSelector::chooseBest({{copyLink, 0}, {copy, 1}, {copy, 2}})->second, 1);
    // The disabled item is skipped, and the first of the two equal Copy Link rows, paired with 1,
    // wins.
    EXPECT_EQ(MenuCopyCandidateSelector::chooseBest({{disabled, 0}, {copyLink, 1}, {copyLink, 2}})->second, 1);
    // Negative scores still win over nothing.
    const auto chosen = MenuCopyCandidateSelector::chooseBest({{disabled, 0}, {negative, 7}});
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->first, negative);
    EXPECT_EQ(chosen->second, 7);
}

TEST(MenuShortcutScoring, PressesAnItemWithMoreThanThePrimaryModifierOnlyWhenItsTitleNamesTheCommand)
{
    struct Case {
        MenuCopyCandidate candidate;
        bool pressable;
    };
    // Extra modifiers make an item pressable only when its title names the command word, here
    // copy. A missing or zero mask is pressable whatever the title.
    const Case cases[] = {
        {item(u"Insert Column Break"_qs, u"c"_qs, 256 | 512), false}, // LibreOffice Writer's Shift+Ctrl+C
        {item(std::nullopt, u"c"_qs, 256 | 512), false},
        {item(u"Center"_qs, u"c"_qs, 2048), false},
        {item(u"Comment"_qs, u"c"_qs, 256 | 4096), false},
        {item(u"Copy"_qs, u"c"_qs, 256 | 512), true}, // a terminal's Copy is Shift+Ctrl+C
        {item(u"Copy as HTML"_qs, u"c"_qs, 256 | 2048), true},
        {item(u"Clone"_qs, u"c"_qs, 256), true},
        {item(std::nullopt, u"c"_qs), true},
        {item(std::nullopt, u"c"_qs, 0), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MenuShortcutScoring::pressable(c.candidate, u"copy"), c.pressable)
            << c.candidate.title.value_or(u"-"_qs).toStdString() << " / " << c.candidate.cmdModifiers.value_or(-1);

    // Writer with nothing selected: Copy is disabled and only the column break is left.
    const auto disabledCopy = item(u"Copy"_qs, u"c"_qs, 256, false);
    const auto columnBreak = item(u"Insert Column Break"_qs, u"c"_qs, 256 | 512, true);
    // Copy is rejected as disabled and the column break is not pressable, so nothing is chosen.
    EXPECT_EQ(MenuCopyCandidateSelector::chooseBest({{disabledCopy, 0}, {columnBreak, 1}}), std::nullopt);
    const auto pasteSpecial = item(u"Paste Special"_qs, u"v"_qs, 256 | 512, true);
    const auto pasteUnformatted = item(u"Paste Unformatted Text"_qs, u"v"_qs, 256 | 512 | 2048, true);
    // Both titles name Paste. Paste Special scores 100 - 200 + 30 = -70 against -370, so its index
    // 1 wins.
    EXPECT_EQ(MenuPasteCandidateSelector::chooseBest({{pasteUnformatted, 0}, {pasteSpecial, 1}})->second, 1);
}

TEST(ClipboardMarker, IsThePrefixAndAnUpperCaseUuid)
{
    const QString a = ClipboardMarker::make(ClipboardMarker::capturePrefix);
    const QString b = ClipboardMarker::make(ClipboardMarker::capturePrefix);
    // The capture prefix followed by an upper-case UUID in 8-4-4-4-12 groups. Two calls give
    // different markers.
    const QRegularExpression shape(u"^QLTE_COPY_MARKER_[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"_qs);
    EXPECT_TRUE(shape.match(a).hasMatch()) << a.toStdString();
    EXPECT_NE(a, b);
    EXPECT_TRUE(ClipboardMarker::make(ClipboardMarker::selectionProbePrefix).startsWith(u"QLTE_SELECTION_CHECK_"_qs));
}

} // namespace
} // namespace qm
