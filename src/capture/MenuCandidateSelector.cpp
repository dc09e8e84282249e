/*
 * Picks which menu item to press for a shortcut action, by scoring each candidate against a key
 * letter and a title word. A candidate is rejected when it is disabled, has no command character,
 * or its character is not exactly one grapheme equal to the key once lowercased. Surviving
 * candidates score a modifier base plus a bonus for how well the lowercased title matches the
 * word. The copy and paste selectors are thin wrappers that fix the key and word.
 */
#include "capture/MenuCandidateSelector.h"

#include "core/TextTrim.h"

#include <QTextBoundaryFinder>

namespace qm {

namespace {
// Bit masks tested against a candidate's modifier value; commandOnly is compared for equality, not
// masked.
constexpr std::int64_t commandOnly = 256;
constexpr std::int64_t shiftBit = 512;
constexpr std::int64_t optionBit = 2048;
constexpr std::int64_t controlBit = 4096;
// Scores at or below this are treated as rejected.
constexpr std::int64_t floorScore = -(std::int64_t(1) << 62);

// True only when the whole text is one grapheme cluster: "c" passes, "cc" fails at the first
// boundary, and empty text fails.
bool isSingleCharacter(const QString& text)
{
    if (text.isEmpty()) return false;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    return finder.toNextBoundary() == text.size();
}

// With no modifiers, or exactly commandOnly, the base is 1100. Otherwise it starts at 100 and each
// extra modifier lowers it, so shift plus option gives 100 - 300 - 200 = -400. A value with none
// of the three bits that is not commandOnly still gets 100.
std::int64_t modifierBase(const std::optional<std::int64_t>& modifiers)
{
    if (!modifiers || *modifiers == commandOnly) return 1100;
    const bool shift = *modifiers & shiftBit;
    const bool option = *modifiers & optionBit;
    const bool control = *modifiers & controlBit;
    std::int64_t base = 100;
    if (option) base -= 300;
    if (shift) base -= 200;
    if (control) base -= 200;
    return base;
}
} // namespace

std::int64_t MenuShortcutScoring::score(const MenuCopyCandidate& candidate, QStringView key, QStringView word)
{
    if (candidate.enabled == false) return rejected;
    if (!candidate.cmdChar) return rejected;
    const QString shortcut = trimmedWhitespaceAndNewlines(*candidate.cmdChar);
    // The key and word are expected in lower case, because only the shortcut and title are
    // lowercased here.
    if (!isSingleCharacter(shortcut) || shortcut.toLower() != key) return rejected;

    // Example: a candidate with command only, shortcut "C" and title "Copy" against key "c" and
    // word "copy" scores 1100 + 80 = 1180.
    std::int64_t total = modifierBase(candidate.cmdModifiers);
    if (candidate.title) {
        const QString title = trimmedWhitespaceAndNewlines(*candidate.title).toLower();
        if (!title.isEmpty()) {
            if (title == word) total += 80;
            else if (title.startsWith(word)) total += 30;
            else if (title.contains(word)) total += 10;
        }
    }
    return total;
}

// A candidate with only the primary modifier, or with no modifier value, always passes. One
// holding shift, option or control passes only if its title contains the word.
bool MenuShortcutScoring::pressable(const MenuCopyCandidate& candidate, QStringView word)
{
    const bool beyondPrimary = candidate.cmdModifiers && (*candidate.cmdModifiers & (shiftBit | optionBit | controlBit));
    if (!beyondPrimary) return true;
    // Another command shares the key with more modifiers (LibreOffice's Shift+Ctrl+C inserts a
    // column break): only its title can tell that it is the one we want.
    return candidate.title && candidate.title->toLower().contains(word);
}

std::optional<IndexedMenuCandidate> MenuShortcutScoring::chooseBest(const std::vector<IndexedMenuCandidate>& candidates,
                                                                    QStringView key, QStringView word)
{
    std::optional<IndexedMenuCandidate> best;
    std::int64_t bestScore = floorScore;
    // The strict greater-than keeps the earliest candidate on a tie. Candidates that are
    // unpressable or score at or below the floor are never returned, so the result is empty when
    // none qualify.
    for (const auto& pair : candidates) {
        if (!pressable(pair.first, word)) continue;
        const std::int64_t s = score(pair.first, key, word);
        if (s <= floorScore) continue;
        if (!best || s > bestScore) {
            best = pair;
            bestScore = s;
        }
    }
    return best;
}

std::int64_t MenuCopyCandidateSelector::score(const MenuCopyCandidate& candidate)
{
    // Copy is the "c" key, with "copy" as the title word.
    return MenuShortcutScoring::score(candidate, u"c", u"copy");
}

std::optional<IndexedMenuCandidate> MenuCopyCandidateSelector::chooseBest(const std::vector<IndexedMenuCandidate>& candidates)
{
    return MenuShortcutScoring::chooseBest(candidates, u"c", u"copy");
}

std::int64_t MenuPasteCandidateSelector::score(const MenuCopyCandidate& candidate)
{
    // Paste is the "v" key, with "paste" as the title word.
    return MenuShortcutScoring::score(candidate, u"v", u"paste");
}

std::optional<IndexedMenuCandidate> MenuPasteCandidateSelector::chooseBest(const std::vector<IndexedMenuCandidate>& candidates)
{
    return MenuShortcutScoring::chooseBest(candidates, u"v", u"paste");
}

} // namespace qm
