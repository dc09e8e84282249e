// The panel's pure rules: state flags, heights, placement, highlighting, recovery and the
// no-improvement line, as tables of cases.
#include "correction/ChangeHighlightBuilder.h"
#include "correction/CorrectionErrorPresentationPolicy.h"
#include "correction/CorrectionPanelLayout.h"
#include "correction/CorrectionPanelPlacement.h"
#include "correction/CorrectionPanelState.h"
#include "correction/NoImprovementMessage.h"
#include "platform/TextMeasurement.h"
#include "sim/SimDesktop.h"

#include <QTextCursor>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <map>

namespace qm {
namespace {

using namespace Qt::Literals::StringLiterals;

// Heights the test chooses: a text listed here measures its value, any other text one line of 22.
struct ChosenHeights final : TextMeasurement {
    std::map<QString, double> heights;
    // Every measurement must ask at pixel size 17 and width 356, so each layout path measures text
    // the same way.
    double textHeight(const QString& text, double pixelSize, double width) override
    {
        EXPECT_EQ(pixelSize, 17);
        EXPECT_EQ(width, 356);
        auto it = heights.find(text);
        // Unlisted texts get 21.4, which the figures below treat as one 22 line.
        return it == heights.end() ? 21.4 : it->second;
    }
};

// A key in the heights map whose measurement is far past any pane limit.
const QString longText = u"long"_s;
// A key that measures 100, between one line and the caps.
const QString tall = u"tall"_s;

// Takes original before corrected, the reverse of make's order, and passes no annotations.
CorrectionPanelState state(QString original, QString corrected, bool processing = false,
                           std::optional<QString> error = std::nullopt, bool showChanges = false)
{
    return CorrectionPanelState::make(std::move(corrected), std::move(original), processing, std::move(error), {},
                                      showChanges);
}

// Comparing after normalisation: doubled spaces, line-break style with a trailing space, a
// non-breaking space and composed against decomposed letters all count as no improvement.
TEST(CorrectionPanelState, FlagsFollowTheNormalisedTexts)
{
    struct Case {
        const char* name;
        QString original, corrected;
        bool showChanges;
        bool noImprovement, apply, comparison;
    };
    // A blank result still differs from the original, so it offers Apply and a comparison; an
    // empty one offers nothing, and an empty original allows Apply but no comparison.
    const Case cases[] = {
        {"empty", u""_s, u""_s, true, false, false, false},
        {"differs", u"teh"_s, u"the"_s, true, false, true, true},
        {"differs, changes off", u"teh"_s, u"the"_s, false, false, true, false},
        {"doubled spaces only", u"a  b"_s, u"a b"_s, true, true, false, false},
        {"line-break style only", u"one\r\ntwo"_s, u"one\ntwo "_s, true, true, false, false},
        {"non-breaking space only", u"a\u00A0b"_s, u"a b"_s, true, true, false, false},
        {"composition only", u"caf\u00E9"_s, u"cafe\u0301"_s, true, true, false, false},
        {"no original yet", u""_s, u"the"_s, true, false, true, false},
        {"no result yet", u"teh"_s, u""_s, true, false, false, false},
        {"blank result", u"teh"_s, u"  "_s, true, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto s = state(c.original, c.corrected, false, std::nullopt, c.showChanges);
        EXPECT_EQ(s.showsNoImprovementMessage(), c.noImprovement);
        EXPECT_EQ(s.showsApplySuggestion(), c.apply);
        EXPECT_EQ(s.showsChangeComparison, c.comparison);
        // Visible text is judged on the raw texts: either one non-empty is enough.
        EXPECT_EQ(s.hasVisibleText(), !c.original.isEmpty() || !c.corrected.isEmpty());
    }
}

// Content height is what the panel holds; the panel height adds 40, as in 256 for empty giving 296
// below.
TEST(CorrectionPanelLayout, HeightsByState)
{
    ChosenHeights m;
    m.heights = {{longText, 900}, {tall, 100}, {u"long error"_s, 400}};
    struct Case {
        const char* name;
        CorrectionPanelState state;
        double body, content;
    };
    // Processing caps the original: one line gives 72, 100 stays 100, 900 is capped at 104.
    const Case cases[] = {
        {"empty", state(u""_s, u""_s), 112, 256},
        {"processing, one line", state(u"one line"_s, u""_s, true), 72, 232},
        {"processing, tall", state(tall, u""_s, true), 100, 244},
        {"processing, long: capped", state(longText, u""_s, true), 104, 248},
        {"processing, blank original", state(u"  "_s, u""_s, true), 72, 232},
        {"long result, changes off", state(u"x"_s, longText), 160, 344},
        {"one-line result", state(u"x"_s, u"y"_s), 88, 272},
        {"blank result", state(u"x"_s, u" \n"_s), 88, 272},
        {"comparison, one line and a long text", state(longText + u"!"_s, longText, false, std::nullopt, true),
         76 + 132 + 42, 92 + 92 + 250},
        {"no improvement, tall", state(tall, tall + u" "_s), 116 + 50, 52 + 92 + 166},
        {"no improvement, blank", state(u"  "_s, u" "_s), 138, 52 + 92 + 138},
        {"error only, empty message", state(u""_s, u""_s, false, u""_s), 112, 256},
        {"error only, white space", state(u""_s, u""_s, false, u" \n "_s), 112, 52 + 122 + 112},
        {"error with an original", state(u"x"_s, u""_s, false, u"Oops"_s), 72, 52 + 22 + 30 + 92 + 72},
        {"long error", state(u"x"_s, u"y"_s, false, u"long error"_s), 88, 380},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CorrectionPanelLayout::bodyHeight(c.state, m), c.body);
        EXPECT_EQ(CorrectionPanelLayout::contentHeight(c.state, m), c.content);
    }

    // The figures of the two long comparisons, with texts that reach the pane limit.
    m.heights[longText + u"!"_s] = 900;
    const auto comparison = state(longText + u"!"_s, longText, false, std::nullopt, true);
    EXPECT_EQ(CorrectionPanelLayout::bodyHeight(comparison, m), 306);
    EXPECT_EQ(CorrectionPanelLayout::panelHeight(comparison, m), 530);
    // The long result's content of 344 plus 40 gives 384; the long error case's 380 plus 40 gives
    // 420.
    EXPECT_EQ(CorrectionPanelLayout::panelHeight(state(u"x"_s, longText), m), 384);
    EXPECT_EQ(CorrectionPanelLayout::panelHeight(state(u""_s, u""_s), m), 296);
    auto withError = comparison;
    withError.errorMessage = u"long error"_s;
    EXPECT_EQ(CorrectionPanelLayout::panelHeight(withError, m), 600);
    EXPECT_EQ(CorrectionPanelLayout::panelHeight(state(u"x"_s, u"y"_s, false, u"long error"_s), m), 420);
}

TEST(CorrectionPanelPlacement, SavedCenterNeedsBothNumbers)
{
    sim::SimDesktop desktop;
    DefaultsStore& defaults = desktop.platform().defaults;
    using P = CorrectionPanelPlacement;
    // Only a pair of numbers counts: x alone, or y stored as a string, still give no centre.
    EXPECT_EQ(P::savedCenter(defaults), std::nullopt);
    defaults.setObject(P::savedCenterXKey(), 300.5);
    EXPECT_EQ(P::savedCenter(defaults), std::nullopt);
    defaults.setObject(P::savedCenterYKey(), u"200"_s);
    EXPECT_EQ(P::savedCenter(defaults), std::nullopt);
    // Saving writes both coordinates as numbers; y reads back as the JSON number 200.0 under its
    // key.
    P::saveCenter(defaults, QPointF(300.5, 200));
    EXPECT_EQ(P::savedCenter(defaults), QPointF(300.5, 200));
    EXPECT_EQ(desktop.defaults().value(u"correction_panel_saved_center_y"_s), QJsonValue(200.0));
}

TEST(CorrectionPanelPlacement, VisibleFrameAndRestoredFrame)
{
    using P = CorrectionPanelPlacement;
    const std::vector<ScreenInfo> screens{
        {u"primary"_s, QRect(0, 0, 1920, 1080), QRect(0, 32, 1920, 1048)},
        {u"right"_s, QRect(1920, 0, 1280, 1024), QRect(1920, 0, 1280, 984)},
    };
    struct FrameCase {
        const char* name;
        std::optional<QPointF> point;
        std::vector<ScreenInfo> screens;
        std::optional<QRectF> expected;
        std::optional<QPointF> mainPoint = std::nullopt; // where the user works
    };
    // The point picks the screen that holds it, the right one winning at x 1920; with no point or
    // a point on no screen, the screen holding the work point is used, else the primary; no
    // screens gives nothing.
    const FrameCase frames[] = {
        {"on the second screen", QPointF(2000, 500), screens, QRectF(1920, 0, 1280, 984)},
        {"on the edge between them: the right one", QPointF(1920, 10), screens, QRectF(1920, 0, 1280, 984)},
        {"on no screen: the primary", QPointF(-50, 500), screens, QRectF(0, 32, 1920, 1048)},
        {"no point: the primary", std::nullopt, screens, QRectF(0, 32, 1920, 1048)},
        {"no screens", QPointF(10, 10), {}, std::nullopt},
        {"no point: the screen the user works on", std::nullopt, screens, QRectF(1920, 0, 1280, 984), QPointF(2500, 10)},
        {"on no screen: the screen the user works on", QPointF(-50, 500), screens, QRectF(1920, 0, 1280, 984),
         QPointF(2500, 10)},
        {"the point wins over where the user works", QPointF(10, 500), screens, QRectF(0, 32, 1920, 1048), QPointF(2500, 10)},
        {"the user works on no known screen: the primary", std::nullopt, screens, QRectF(0, 32, 1920, 1048),
         QPointF(9000, 10)},
    };
    for (const FrameCase& c : frames) EXPECT_EQ(P::visibleFrame(c.point, c.screens, c.mainPoint), c.expected) << c.name;

    const QRectF visible(0, 32, 1920, 1048);
    struct RestoreCase {
        const char* name;
        QSizeF size;
        std::optional<QPointF> center;
        std::optional<QRectF> expected;
    };
    // The size is centred on the point and clamped into the frame: (500, 400) with 460 by 300
    // gives 270, 250; (1900, 1070) is pulled back to 1920 − 460 = 1460 and 1080 − 300 = 780.
    const RestoreCase restores[] = {
        {"no centre", QSizeF(460, 300), std::nullopt, std::nullopt},
        {"inside", QSizeF(460, 300), QPointF(500, 400), QRectF(270, 250, 460, 300)},
        {"past the right and bottom", QSizeF(460, 300), QPointF(1900, 1070), QRectF(1460, 780, 460, 300)},
        {"past the left and top", QSizeF(460, 300), QPointF(0, 0), QRectF(0, 32, 460, 300)},
        {"larger than the frame: left and top edges", QSizeF(2000, 1200), QPointF(900, 500),
         QRectF(0, 32, 2000, 1200)},
    };
    for (const RestoreCase& c : restores) EXPECT_EQ(P::restoredFrame(c.size, c.center, visible), c.expected) << c.name;
}

// Original start and end come first, then corrected start and end, then the two passages, all
// under the kind "grammar".
ChangeAnnotation annotation(qint64 oStart, qint64 oEnd, QString oText, qint64 cStart, qint64 cEnd, QString cText)
{
    return ChangeAnnotation{u"grammar"_s, oStart, oEnd, cStart, cEnd, std::move(oText), std::move(cText)};
}

TEST(ChangeHighlightBuilder, MarksOnlyFittingMatchingRangesPerSide)
{
    using B = ChangeHighlightBuilder;
    using Runs = QList<HighlightRun>;
    const QString seven = u"abcdefg"_s;
    struct Case {
        const char* name;
        QString text;
        QList<ChangeAnnotation> annotations;
        Runs original;
    };
    // A run is kept only when its range lies within the text and the text there matches the
    // passage; bad annotations are skipped one by one and the rest are still checked.
    const Case cases[] = {
        {"no annotations", seven, {}, {}},
        {"first three", seven, {annotation(0, 3, u"abc"_s, 0, 0, u""_s)}, {{0, 3}}},
        {"passage differs", seven, {annotation(0, 3, u"abd"_s, 0, 0, u""_s)}, {}},
        {"ends at the length", seven, {annotation(4, 7, u"efg"_s, 0, 0, u""_s)}, {{4, 3}}},
        {"one beyond", seven, {annotation(5, 8, u"fg"_s, 0, 0, u""_s)}, {}},
        {"start past the end", seven, {annotation(8, 8, u""_s, 0, 0, u""_s)}, {}},
        {"negative start, then a good one", seven,
         {annotation(-1, 2, u"ab"_s, 0, 0, u""_s), annotation(1, 2, u"b"_s, 0, 0, u""_s)}, {{1, 1}}},
        {"end before start", seven, {annotation(3, 2, u""_s, 0, 0, u""_s), annotation(6, 7, u"g"_s, 0, 0, u""_s)},
         {{6, 1}}},
        {"huge end", seven, {annotation(1, std::numeric_limits<qint64>::max(), u"b"_s, 0, 0, u""_s)}, {}},
        // An emoji is two units: the word after it and a space starts at 3.
        {"UTF-16 offsets", u"\U0001F600 word"_s, {annotation(3, 7, u"word"_s, 0, 0, u""_s)}, {{3, 4}}},
        {"canonically equal passage", u"Cafe\u0301 au lait"_s, {annotation(0, 5, u"Café"_s, 0, 0, u""_s)}, {{0, 5}}},
        {"overlaps stay", seven, {annotation(0, 3, u"abc"_s, 0, 0, u""_s), annotation(2, 4, u"cd"_s, 0, 0, u""_s)},
         {{0, 3}, {2, 2}}},
    };
    for (const Case& c : cases) EXPECT_EQ(B::originalRuns(c.text, c.annotations), c.original) << c.name;

    // The sides are independent: a pure insertion marks nothing on the original, a bad corrected
    // range only skips the corrected side.
    const QList<ChangeAnnotation> both{annotation(3, 3, u""_s, 3, 5, u"XY"_s), annotation(0, 1, u"a"_s, 0, 9, u"zz"_s)};
    // The pure insertion yields a zero-length run at 3 on the original; the second annotation's
    // corrected side is dropped because the text at 0 to 9 is not "zz".
    EXPECT_EQ(B::originalRuns(seven, both), (Runs{{3, 0}, {0, 1}}));
    EXPECT_EQ(B::correctedRuns(u"abcXYdefg"_s, both), (Runs{{3, 2}}));
}

TEST(ChangeHighlightBuilder, DocumentCarriesTheRunsAsBackgrounds)
{
    QTextDocument document;
    const QColor text(20, 20, 20);
    // The original text is filled in unchanged; only the annotated range "Ths" gets the removed
    // colour.
    ChangeHighlightBuilder::fillOriginal(document, u"Ths is\nok"_s, {annotation(0, 3, u"Ths"_s, 0, 4, u"This"_s)}, text);
    EXPECT_EQ(document.toPlainText(), u"Ths is\nok"_s);
    auto formatAt = [&](int position) {
        QTextCursor cursor(&document);
        // The cursor reports the format of the character before it, hence position + 1.
        cursor.setPosition(position + 1); // the format of the character before the cursor
        return cursor.charFormat();
    };
    EXPECT_EQ(formatAt(0).background().color(), ChangeHighlightBuilder::removedColor());
    EXPECT_EQ(formatAt(2).background().color(), ChangeHighlightBuilder::removedColor());
    // The space after "Ths" has no background brush at all, not just a clear colour.
    EXPECT_EQ(formatAt(3).background().style(), Qt::NoBrush);
    EXPECT_EQ(formatAt(8).foreground().color(), text);
    // Both highlight colours are translucent at about 0.18, so the text under them stays readable.
    EXPECT_NEAR(ChangeHighlightBuilder::removedColor().alphaF(), 0.18, 0.01);
    EXPECT_NEAR(ChangeHighlightBuilder::insertedColor().alphaF(), 0.18, 0.01);
}

TEST(CorrectionErrorPresentationPolicy, RecoveryActionByMessageAndStatus)
{
    using A = CorrectionRecoveryAction;
    using S = SubscriptionStatus;
    struct Case {
        QString message;
        SubscriptionStatus status;
        std::optional<A> expected;
    };
    // Matching ignores case; when a message names both, accessibility wins over sign-in.
    const Case cases[] = {
        {u"Accessibility access is required to capture selected text."_s, S::active, A::requestAccessibilityAccess},
        {u"Sign in required. Open Quillmate Settings and link your account."_s, S::active, A::signIn},
        {u"SIGN IN REQUIRED"_s, S::unknown, A::signIn},
        {u"accessibility access is required; sign in required"_s, S::active, A::requestAccessibilityAccess},
        {u"Your Subscription has ended."_s, S::pastDue, A::manageBilling},
        {u"Billing problem."_s, S::unpaid, A::manageBilling},
        {u"No entitlement for this feature."_s, S::active, A::subscribe},
        {u"Your subscription has ended."_s, S::unknown, A::subscribe},
        {u"Your subscription has ended."_s, S::expired, A::subscribe},
        {u"Rate limit reached."_s, S::pastDue, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CorrectionErrorPresentationPolicy::recoveryAction(c.message, c.status), c.expected)
            << c.message.toStdString();
}

TEST(NoImprovementMessage, SameResultKeepsItsLineANewOneDrawsAgain)
{
    const auto same = state(u"Fine text."_s, u"Fine  text."_s);
    const QString key = NoImprovementMessage::key(same);
    // The key joins original and corrected with the unit separator U+001F; a result that really
    // differs has an empty key.
    EXPECT_EQ(key, u"Fine text.\u001FFine  text."_s);
    EXPECT_EQ(NoImprovementMessage::key(state(u"teh"_s, u"the"_s)), QString());

    // A seeded source: the same seed gives the same lines.
    NoImprovementMessage a(7), b(7);
    EXPECT_EQ(a.message(), b.message());
    a.refresh(key);
    const QString first = a.message();
    // Refreshing with the key already held keeps the current line.
    for (int i = 0; i < 5; ++i) {
        a.refresh(key);
        EXPECT_EQ(a.message(), first);
    }
    // Different results draw again; over a few draws more than one line appears, all from the list.
    QSet<QString> seen;
    // Each new key draws again; over 40 draws more than one line must turn up, every one from the
    // fixed list.
    for (int i = 0; i < 40; ++i) {
        a.refresh(key + QString::number(i));
        EXPECT_TRUE(NoImprovementMessage::messages().contains(a.message()));
        seen.insert(a.message());
    }
    EXPECT_GT(seen.size(), 1);
    // An empty key forgets the last one, so the same result draws afresh when it returns.
    a.refresh(QString()); // leaving the state forgets the key: the same result draws anew next time
    b.refresh(key);
    b.refresh(QString());
    b.refresh(key);
    EXPECT_EQ(NoImprovementMessage::messages().size(), 5);
}

} // namespace
} // namespace qm
