// Randomised desktops: programs that copy late, never or in other formats, refuse or ignore writes,
// and clipboards of several items and types. The engine's promises must hold on every one of them,
// also when presses, Applies and resets come while others are still under way.
#include "EngineFixture.h"

#include "capture/ClipboardMarker.h"
#include "capture/TriggerSequence.h"

#include <random>

namespace qm {
namespace {

constexpr int desktops = 1000;

class Generator {
public:
    explicit Generator(unsigned seed) : m_rng(seed) {}

    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_rng); }
    bool chance(int percent) { return below(100) < percent; }
    template <typename T>
    T pick(std::initializer_list<T> options) { return *(options.begin() + below(int(options.size()))); }

    QString words()
    {
        static const QString pieces[] = {u"alpha"_qs, u"beta"_qs, u"gamma"_qs, u"\U0001F600"_qs, u"e\u0301t\u00E9"_qs,
                                         u"  "_qs, u"\n"_qs, u"delta"_qs, u"x"_qs};
        QString text;
        const int count = 1 + below(6);
        for (int i = 0; i < count; ++i) text += pieces[below(9)] + QLatin1Char(' ');
        return text;
    }

    std::vector<ClipboardItem> clipboard()
    {
        static const QString types[] = {ClipboardType::plainText, ClipboardType::html, ClipboardType::rtf,
                                        ClipboardType::png, u"application/x-private"_qs};
        std::vector<ClipboardItem> items(below(4));
        for (auto& item : items) {
            const int representations = below(4); // an item with no readable data keeps its place
            for (int r = 0; r < representations; ++r) {
                QByteArray bytes(below(12), '\0');
                for (auto& b : bytes) b = char(below(256));
                item.representations.emplace_back(types[below(5)], bytes);
            }
        }
        return items;
    }

    sim::CopyBehavior copy()
    {
        sim::CopyBehavior copy;
        copy.never = chance(20);
        copy.landsFromAttempt = 1 + below(4);
        // Late, but within the selection probe's 600 ms: a copy slower than that is one the probe
        // cannot tell from no selection at all, and its text may land after the guard's last check.
        copy.delay = Milliseconds(pick({0, 50, 130, 300, 550}));
        switch (below(3)) {
        case 0:
            break;
        case 1:
            copy.format = [](const QString& s) {
                return std::vector<ClipboardItem>{ClipboardItem{{{ClipboardType::html, s.toHtmlEscaped().toUtf8()}}}};
            };
            break;
        default:
            copy.format = [](const QString& s) {
                return std::vector<ClipboardItem>{ClipboardItem{
                    {{ClipboardType::plainText, s.toUtf8()}, {ClipboardType::png, QByteArray("\x89PNG", 4)}}}};
            };
        }
        return copy;
    }

    sim::WriteBehavior write()
    {
        return pick({sim::WriteBehavior::accepted, sim::WriteBehavior::refused, sim::WriteBehavior::acceptedIgnored});
    }

private:
    std::mt19937 m_rng;
};

// One program with a text field, set up at random.
struct RandomDesktop {
    sim::SimDesktop d;
    AccessibilityManager m{d.platform()};
    ProcessId pid = 0;
    NodeId field = 0;

    explicit RandomDesktop(Generator& g)
    {
        pid = d.addApplication({u"Target"_qs, g.pick<std::optional<QString>>({std::nullopt, u"org.example.Editor"_qs,
                                                                              u"com.google.chrome"_qs, u"notion.id"_qs})});
        const ProcessId other = d.addApplication({u"Other"_qs, u"org.example.Other"_qs});
        d.bringToFront(g.chance(70) ? pid : other);
        const QString value = g.words();
        std::optional<TextRange> selection;
        if (g.chance(85)) {
            const qsizetype start = g.below(int(value.size()) + 1);
            selection = TextRange{start, g.below(int(value.size() - start) + 1)};
        }
        field = d.addTextField(pid, value, selection);
        sim::SimNode& n = d.node(field);
        n.reportsSelectedText = g.chance(50);
        n.reportsValue = g.chance(50);
        n.reportsRange = g.chance(50);
        n.reportsStringForRange = g.chance(50);
        n.valueWrite = g.write();
        n.selectedTextWrite = g.write();
        // A program that undoes a write it refused by setting its whole text again, caret at the end.
        if (g.chance(25))
            n.onWrite = [this](WritableAttribute attribute) {
                sim::SimNode& n = d.node(field);
                const auto behavior = attribute == WritableAttribute::Value ? n.valueWrite : n.selectedTextWrite;
                if (behavior == sim::WriteBehavior::refused && n.value) n.selection = TextRange{n.value->size(), 0};
            };
        sim::SimApp& a = d.app(pid);
        a.copy = g.copy();
        a.acceptsActivation = g.chance(90);
        a.becomesActive = g.chance(90);
        a.pastes = g.chance(80);
        a.extendsSelection = g.chance(80);
        if (g.chance(60)) {
            d.addEditMenu(pid);
            if (g.chance(20)) d.node(d.node(d.node(*a.menuBar).children[0]).children[1]).pressAccepted = false;
        }
        d.clipboardItems() = g.clipboard();
        d.tellsClipboardOwners = g.chance(50);
    }
};

TEST(EngineInvariants, EveryCaptureLeavesTheClipboardAsItWas)
{
    int captured = 0;
    for (unsigned seed = 1; seed <= desktops; ++seed) {
        Generator g(seed);
        RandomDesktop r(g);
        const std::vector<ClipboardItem> before = r.d.clipboardItems();
        const auto target = r.d.clock().run(r.m.captureSelectedText(r.d.platform().workspace.runningApplication(r.pid)));
        captured += target.has_value();
        ASSERT_EQ(r.d.clipboardItems(), before) << "seed " << seed;
        r.d.clock().runUntilIdle(); // and no copy the capture asked for lands on it afterwards
        ASSERT_EQ(r.d.clipboardItems(), before) << "seed " << seed;
        if (target) {
            EXPECT_FALSE(target->selectedText.isEmpty()) << "seed " << seed;
            EXPECT_EQ(target->selectedText, target->selectedText.trimmed()) << "seed " << seed;
        }
    }
    // The generator must reach both endings.
    EXPECT_GT(captured, desktops / 4);
    EXPECT_LT(captured, desktops);
}

TEST(EngineInvariants, EveryApplyLeavesTheCorrectedTextOnTheClipboard)
{
    const QString corrected = u"Corrected text \U0001F44D"_qs;
    const QString usersCopy = u"something the user copied"_qs;
    std::map<std::pair<ReplacementStrategy, ReplacementOutcome>, int> endings;
    for (unsigned seed = 1; seed <= desktops; ++seed) {
        Generator g(seed);
        RandomDesktop r(g);
        const sim::SimNode& n = r.d.node(r.field);
        const QString selected = n.modelSelectedText().value_or(QString()).trimmed();
        const CaptureTarget target{r.d.element(r.field), u"Target"_qs, r.pid, r.d.app(r.pid).info.bundleIdentifier,
                                   selected.isEmpty() ? g.words().trimmed() + u"!"_qs : selected, n.selection};
        if (g.chance(10)) r.d.quit(r.pid);
        const bool userCopies = g.chance(30);
        if (userCopies) r.d.clock().schedule(Milliseconds(g.below(3000)), [&] { r.d.userCopies(usersCopy); });

        const std::optional<QString> valueBefore = n.value;
        const ReplacementResult result = r.d.clock().run(r.m.replaceText(target, corrected));
        r.d.clock().runUntilIdle();
        ++endings[{result.strategy, result.outcome}];
        // Verified means replaced: the correction in the selection's place, the text around it as it was,
        // wherever the program shows its text.
        if (result.outcome == ReplacementOutcome::verified && (n.reportsStringForRange || n.reportsValue)
            && !selected.isEmpty()
            && !target.bundleIdentifier.value_or(QString()).contains(u"notion"_qs)) {
            EXPECT_EQ(n.value, QString(*valueBefore).replace(target.selectedTextRange->location,
                                                             target.selectedTextRange->length, corrected))
                << "seed " << seed;
        }

        const auto text = r.d.platform().clipboard.string();
        if (userCopies)
            EXPECT_TRUE(text == corrected || text == usersCopy) << "seed " << seed;
        else
            EXPECT_EQ(text, corrected) << "seed " << seed;
        EXPECT_EQ(result.message.has_value(), result.outcome != ReplacementOutcome::verified) << "seed " << seed;
    }
    // Every strategy is reached by some desktop.
    std::set<ReplacementStrategy> strategies;
    for (const auto& [ending, count] : endings) strategies.insert(ending.first);
    EXPECT_EQ(strategies.size(), 4u);
}

// Presses, Applies and resets at random moments, overlapping whatever runs: the panel's side is
// played here as the program plays it (a press shows its capture when it is the newest; an Apply is
// wanted only while the panel still shows what it applies; a reset clears the panel).
class Session {
public:
    Session(RandomDesktop& desktop, QString corrected) : m_r(desktop), m_corrected(std::move(corrected)) {}

    void press()
    {
        m_overlaps += m_running > 0;
        const int press = ++m_presses;
        pressTask(press);
    }
    void apply()
    {
        if (!m_shown) return;
        m_overlaps += m_running > 0;
        applyTask(*m_shown);
    }
    void reset()
    {
        ++m_generation;
        m_shown.reset();
    }

    int presses() const { return m_presses; }
    const std::vector<int>& shownPresses() const { return m_shownPresses; }
    int appliesMade() const { return m_appliesMade; }
    int unfinished() const { return m_running; }
    // Presses and Applies that came while another was still running.
    int overlaps() const { return m_overlaps; }

private:
    QCoro::Task<> pressTask(int press)
    {
        ++m_running;
        TriggerSequence::Outcome outcome =
            co_await m_sequence.capture(m_r.d.platform().workspace.runningApplication(m_r.pid));
        --m_running;
        if (!outcome.newest) co_return;
        m_shownPresses.push_back(press);
        ++m_generation;
        m_shown = outcome.target;
    }
    QCoro::Task<> applyTask(CaptureTarget target)
    {
        ++m_running;
        const int generation = m_generation;
        const auto result = co_await m_r.m.replaceText(std::move(target), m_corrected,
                                                       [this, generation] { return m_generation == generation; });
        --m_running;
        m_appliesMade += result.has_value();
    }

    RandomDesktop& m_r;
    QString m_corrected;
    TriggerSequence m_sequence{m_r.m};
    int m_presses = 0;
    int m_generation = 0;
    int m_running = 0;
    int m_overlaps = 0;
    int m_appliesMade = 0;
    std::optional<CaptureTarget> m_shown;
    std::vector<int> m_shownPresses;
};

TEST(EngineInvariants, OverlappingPressesAppliesAndResetsNeverLoseTheClipboardOrPasteAMarker)
{
    const QString corrected = u"Corrected text \U0001F44D"_qs;
    int overlapping = 0;
    int applied = 0;
    for (unsigned seed = 1; seed <= desktops; ++seed) {
        Generator g(seed);
        RandomDesktop r(g);
        const std::vector<ClipboardItem> before = r.d.clipboardItems();
        Session session(r, corrected);
        sim::SimClock& clock = r.d.clock();

        // A burst of events, most of them while another is still running.
        Milliseconds at{0};
        const int events = 2 + g.below(5);
        for (int i = 0; i < events; ++i) {
            at += Milliseconds(g.pick({0, 10, 100, 300, 700, 1500, 3000}));
            const int kind = g.below(100);
            clock.schedule(at, [&session, kind] {
                if (kind < 55) session.press();
                else if (kind < 85) session.apply();
                else session.reset();
            });
        }
        // A marker in the document is a fault the moment it lands, whatever pastes over it later.
        bool markerPasted = false;
        for (Milliseconds t{0}; t < at + Milliseconds(10000); t += Milliseconds(20))
            clock.schedule(t, [&] {
                markerPasted = markerPasted
                    || r.d.node(r.field).value.value_or(QString()).contains(ClipboardMarker::commonPrefix);
            });
        clock.runUntilIdle();
        overlapping += session.overlaps() > 0;

        ASSERT_EQ(session.unfinished(), 0) << "seed " << seed;
        EXPECT_FALSE(markerPasted) << "seed " << seed;
        if (session.appliesMade() == 0)
            EXPECT_EQ(r.d.clipboardItems(), before) << "seed " << seed;
        else
            EXPECT_EQ(r.d.platform().clipboard.string(), corrected) << "seed " << seed;
        applied += session.appliesMade() > 0;

        // Each shown capture is newer than the one before, and the newest press is always shown.
        const std::vector<int>& shown = session.shownPresses();
        EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()) && std::adjacent_find(shown.begin(), shown.end()) == shown.end())
            << "seed " << seed;
        if (session.presses() > 0) {
            ASSERT_FALSE(shown.empty()) << "seed " << seed;
            EXPECT_EQ(shown.back(), session.presses()) << "seed " << seed;
        }
    }
    // The generator must reach overlaps and Applies.
    EXPECT_GT(overlapping, desktops / 10);
    EXPECT_GT(applied, desktops / 10);
}

} // namespace
} // namespace qm
