/*
 * Shared setup for the capture engine's tests. The PrintTo overloads let GoogleTest print
 * QStrings, replacement results and key presses in failure messages. Two fixtures each build a
 * simulated desktop with an AccessibilityManager on its platform: Scene serves table cases with
 * one named program and one text field, and EngineTest keeps an editor in front and reads back the
 * clock's sleeps, the key log and the clipboard. Every engine call is a coroutine that the
 * simulated clock's run drives to its end.
 */
#pragma once

#include "capture/AccessibilityManager.h"
#include "sim/SimDesktop.h"

#include <gtest/gtest.h>

#include <numeric>
#include <ostream>

inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace qm {
inline void PrintTo(const ReplacementResult& r, std::ostream* os)
{
    // Both tables are indexed by the enum's integer value, so their entries must keep the enums'
    // declaration order. The message is cut to 40 characters, or shown as "-" when absent.
    static const char* strategies[] = {"axValueRange", "axSelectedText", "paste", "none"};
    static const char* outcomes[] = {"verified", "unverified", "failed"};
    *os << "{" << strategies[int(r.strategy)] << ", " << outcomes[int(r.outcome)] << ", "
        << (r.message ? r.message->left(40).toStdString() : std::string("-")) << "}";
}
inline void PrintTo(KeyPress key, std::ostream* os)
{
    // Indexed by the KeyPress value, so the names follow the enum's order.
    static const char* names[] = {"Copy", "Paste", "ExtendSelectionLeft", "TerminalCopy", "TerminalPaste"};
    *os << names[int(key)];
}
} // namespace qm

namespace qm {

using namespace std::chrono_literals;
using sim::NodeId;

inline ClipboardItem textItem(const QString& text)
{
    return ClipboardItem{{{ClipboardType::plainText, text.toUtf8()}}};
}

// An element whose selection accessibility cannot read (only a copy reveals it).
inline void hideSelection(sim::SimNode& node)
{
    node.reportsSelectedText = node.reportsValue = node.reportsStringForRange = false;
}

// A fresh desktop with one program in front and a text field in it, for the cases of a table.
struct Scene {
    // Members initialise in declaration order, and the constructor relies on it: the manager needs
    // the desktop's platform, pid needs name and id, and field needs pid.
    sim::SimDesktop d;
    AccessibilityManager m{d.platform()};
    QString name;
    std::optional<QString> id;
    ProcessId pid;
    NodeId field;

    Scene(const QString& appName, std::optional<QString> bundleIdentifier, const QString& value,
          std::optional<TextRange> selection, bool focus = true)
        : name(appName), id(std::move(bundleIdentifier)), pid(d.addApplication({name, id})),
          field(d.addTextField(pid, value, selection, std::nullopt, focus))
    {
        d.bringToFront(pid);
    }
    sim::SimNode& node() { return d.node(field); }
    CaptureTarget target(const QString& selected, std::optional<TextRange> range) const
    {
        return CaptureTarget{d.element(field), name, pid, id, selected, range};
    }
    // Asks for a capture with no preferred application. The clock runs the coroutine to its end
    // and returns its result.
    std::optional<CaptureTarget> capture() { return d.clock().run(m.captureSelectedText(std::nullopt)); }
    ReplacementResult replace(const CaptureTarget& target, const QString& corrected)
    {
        return d.clock().run(m.replaceText(target, corrected));
    }
};

// A simulated desktop with one editor in front and an engine on it.
class EngineTest : public ::testing::Test {
protected:
    sim::SimDesktop desktop;
    AccessibilityManager manager{desktop.platform()};
    // Added while the fixture's fields initialise, so it exists before SetUp brings it to the
    // front.
    ProcessId editor = desktop.addApplication({QStringLiteral("Editor"), QStringLiteral("org.example.Editor")});

    void SetUp() override { desktop.bringToFront(editor); }

    sim::SimClock& clock() { return desktop.clock(); }
    std::optional<RunningApplication> app(ProcessId pid) { return desktop.platform().workspace.runningApplication(pid); }

    std::optional<CaptureTarget> capture(std::optional<RunningApplication> preferred)
    {
        return clock().run(manager.captureSelectedText(std::move(preferred)));
    }
    std::optional<CaptureTarget> capture() { return capture(app(editor)); }

    ReplacementResult replace(const CaptureTarget& target, const QString& corrected)
    {
        return clock().run(manager.replaceText(target, corrected));
    }

    // clock() is non-const, hence the const_cast that lets the const readers reach the recorded
    // sleeps.
    std::vector<Milliseconds> sleeps() const { return const_cast<EngineTest*>(this)->clock().sleeps(); }
    Milliseconds totalSleep() const
    {
        const auto s = sleeps();
        // Sums from zero, so a run with no sleeps gives 0 ms.
        return std::accumulate(s.begin(), s.end(), Milliseconds{0});
    }
    std::vector<KeyPress> keys() const
    {
        std::vector<KeyPress> list;
        // Keeps only the key of each logged press, in log order.
        for (const auto& entry : desktop.keyLog()) list.push_back(entry.key);
        return list;
    }
    std::optional<QString> clipboardText() { return desktop.platform().clipboard.string(); }
};

} // namespace qm
