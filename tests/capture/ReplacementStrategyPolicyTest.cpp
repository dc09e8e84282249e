/*
 * Checks which application identifiers may have a selected range replaced through the
 * accessibility value. A missing or blank identifier and ordinary editors are allowed. Listed
 * browsers and mail clients are refused after trimming and lower-casing, and so is any identifier
 * with mail in it. The refused list must hold twenty entries, all lower-case.
 */
#include "capture/ReplacementStrategyPolicy.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

TEST(ReplacementStrategyPolicy, RefusesAccessibilityWritesForRichWebEditors)
{
    // Each pair is an identifier and whether replacement is allowed. The beta Chrome identifier is
    // allowed while the plain one is refused, so matching is whole-identifier, not by prefix.
    const std::pair<std::optional<QString>, bool> cases[] = {
        {std::nullopt, true},
        {u""_qs, true},
        {u"  \n"_qs, true},
        {u"org.gnome.TextEditor"_qs, true},
        {u"com.google.Chrome"_qs, false},
        {u"  ORG.MOZILLA.FIREFOX \n"_qs, false},
        {u"company.thebrowser.browser"_qs, false},
        {u"com.example.GMailClient"_qs, false},
        {u"net.googlemail.reader"_qs, false},
        {u"com.google.chrome.beta"_qs, true}, // not in the list, and no mail in its name
        {u"org.chromium.Chromium"_qs, false},
        {u"firefox-esr"_qs, false},
        {u"Firefox"_qs, false},
        {u"org.mozilla.Thunderbird"_qs, false},
        {u"thunderbird"_qs, false},
        {u"chromium"_qs, false},
        {u"org.xfce.mousepad"_qs, true},
    };
    for (const auto& [id, allowed] : cases)
        EXPECT_EQ(ReplacementStrategyPolicy::allowsAXValueRangeReplacement(id), allowed) << id.value_or(u"<none>"_qs).toStdString();
    // The padded, upper-case Firefox case only matches if every stored entry is lower-case, which
    // the loop checks.
    EXPECT_EQ(ReplacementStrategyPolicy::richWebEditorBundleIdentifiers().size(), 20);
    for (const QString& id : ReplacementStrategyPolicy::richWebEditorBundleIdentifiers())
        EXPECT_EQ(id, id.toLower());
}

} // namespace
} // namespace qm
