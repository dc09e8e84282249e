#pragma once

#include "platform/Accessibility.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace qm {

// Accessibility over AT-SPI 2. Offsets are converted between the toolkit's units (code points for
// GTK, UTF-16 units for Qt) and the UTF-16 units of the seam. Calls go over D-Bus with a short
// time-out, so a hung program costs a fraction of a second, not the default 25 s.
class AtspiAccessibility final : public Accessibility {
public:
    // `activePid` names the program that owns the active window, for the system-wide focused element.
    explicit AtspiAccessibility(std::function<std::optional<ProcessId>()> activePid);
    ~AtspiAccessibility() override;
    AtspiAccessibility(const AtspiAccessibility&) = delete;
    AtspiAccessibility& operator=(const AtspiAccessibility&) = delete;

    std::optional<AXElement> applicationElement(ProcessId pid) override;
    std::optional<AXElement> systemWideElement() override;
    std::optional<ProcessId> processId(const AXElement& element) override;
    std::optional<AXElement> readElement(const AXElement& element, ElementAttribute attribute) override;
    std::optional<QString> readString(const AXElement& element, StringAttribute attribute) override;
    std::optional<TextRange> readRange(const AXElement& element, RangeAttribute attribute) override;
    std::optional<bool> readBool(const AXElement& element, BoolAttribute attribute) override;
    std::optional<std::int64_t> readInteger(const AXElement& element, IntegerAttribute attribute) override;
    std::optional<std::vector<AXElement>> readChildren(const AXElement& element) override;
    std::optional<QString> readStringForRange(const AXElement& element, TextRange range) override;
    bool write(const AXElement& element, WritableAttribute attribute, const QString& text) override;
    bool writeRange(const AXElement& element, TextRange range, const QString& text) override;
    bool setSelection(const AXElement& element, TextRange range) override;
    QCoro::Task<bool> press(AXElement element) override;

    // The program that owns the focus, leaving out `ignored` (our own process), where no window
    // manager says which window is active: the newest element that took the focus and still has it;
    // else the program whose window the compositor made active; else the program of the newest
    // focused element that is still showing.
    std::optional<ProcessId> focusOwner(ProcessId ignored);
    // The programs on the accessibility bus, with the names they give themselves (ours without one).
    struct Program {
        ProcessId pid = 0;
        QString name;
    };
    std::vector<Program> programs();
    // The element of `pid` that holds the keyboard focus now: the newest of its elements that took the
    // focus, while it still has it, else the focused one in its active window. None while another
    // program (a dialog of the desktop) has it, or where the program does not tell.
    std::optional<AXElement> focusedElement(ProcessId pid);
    // Called on the main thread with the program of each element that takes the focus.
    void observeFocus(std::function<void(ProcessId)> observer);

    // How often an element's whole text crossed the bus, for tests: a long document costs that much.
    int wholeTextReads() const;
    // The AT-SPI role name ("text", "menu item"), for tests and diagnostics.
    std::optional<QString> roleName(const AXElement& element);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace qm
