#pragma once

#include <QString>

#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace qm {

// What is known of one menu item.
struct MenuCopyCandidate {
    std::optional<QString> title;
    std::optional<QString> cmdChar;
    std::optional<std::int64_t> cmdModifiers;
    std::optional<bool> enabled;

    friend bool operator==(const MenuCopyCandidate&, const MenuCopyCandidate&) = default;
};

// A candidate and its position in collection order.
using IndexedMenuCandidate = std::pair<MenuCopyCandidate, std::int64_t>;

// Scores menu items as the one command bound to a key: the plain primary shortcut wins, extra
// modifiers cost, and a title naming the command breaks ties.
struct MenuShortcutScoring {
    MenuShortcutScoring() = delete;
    static constexpr std::int64_t rejected = std::numeric_limits<std::int64_t>::min();

    static std::int64_t score(const MenuCopyCandidate& candidate, QStringView key, QStringView word);
    // Whether the item may be pressed at all: one whose modifiers go beyond the primary one only when
    // its title contains the word.
    static bool pressable(const MenuCopyCandidate& candidate, QStringView word);
    // The first pressable candidate with the highest score; rejected ones never win.
    static std::optional<IndexedMenuCandidate> chooseBest(const std::vector<IndexedMenuCandidate>& candidates,
                                                          QStringView key, QStringView word);
};

struct MenuCopyCandidateSelector {
    MenuCopyCandidateSelector() = delete;
    static std::int64_t score(const MenuCopyCandidate& candidate);
    static std::optional<IndexedMenuCandidate> chooseBest(const std::vector<IndexedMenuCandidate>& candidates);
};

struct MenuPasteCandidateSelector {
    MenuPasteCandidateSelector() = delete;
    static std::int64_t score(const MenuCopyCandidate& candidate);
    static std::optional<IndexedMenuCandidate> chooseBest(const std::vector<IndexedMenuCandidate>& candidates);
};

} // namespace qm
