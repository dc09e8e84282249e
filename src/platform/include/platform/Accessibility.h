#pragma once

#include "platform/Element.h"

#include <QCoroTask>
#include <QString>

#include <optional>
#include <vector>

namespace qm {

enum class ElementAttribute { FocusedUIElement, Parent, MenuBar };
enum class StringAttribute { SelectedText, Value, Title, MenuItemCmdChar };
enum class RangeAttribute { SelectedTextRange };
enum class BoolAttribute { Enabled, Terminal /* the element is a terminal's screen */ };
enum class IntegerAttribute { MenuItemCmdModifiers };
enum class WritableAttribute { Value, SelectedText };

// Modifier bits of a menu item's shortcut, in the encoding the menu scoring uses.
namespace MenuModifierBits {
inline constexpr std::int64_t command = 256; // the primary modifier (Ctrl on Linux)
inline constexpr std::int64_t shift = 512;
inline constexpr std::int64_t option = 2048; // Alt
inline constexpr std::int64_t control = 4096; // a secondary Control, never the primary one
} // namespace MenuModifierBits

// Reads, writes and presses on other programs' accessibility elements.
// Every read that fails, or yields a value of another type, is an empty optional.
class Accessibility {
public:
    virtual ~Accessibility() = default;

    virtual std::optional<AXElement> applicationElement(ProcessId pid) = 0;
    virtual std::optional<AXElement> systemWideElement() = 0;
    // The process that owns the element.
    virtual std::optional<ProcessId> processId(const AXElement& element) = 0;

    virtual std::optional<AXElement> readElement(const AXElement& element, ElementAttribute attribute) = 0;
    virtual std::optional<QString> readString(const AXElement& element, StringAttribute attribute) = 0;
    // Offsets in UTF-16 code units, as reported; not yet checked against any text.
    virtual std::optional<TextRange> readRange(const AXElement& element, RangeAttribute attribute) = 0;
    virtual std::optional<bool> readBool(const AXElement& element, BoolAttribute attribute) = 0;
    virtual std::optional<std::int64_t> readInteger(const AXElement& element, IntegerAttribute attribute) = 0;
    virtual std::optional<std::vector<AXElement>> readChildren(const AXElement& element) = 0;
    // The text a range covers ("string for range"), untrimmed.
    virtual std::optional<QString> readStringForRange(const AXElement& element, TextRange range) = 0;

    // True only when the program accepted the write; whether it took effect is for the caller to verify.
    virtual bool write(const AXElement& element, WritableAttribute attribute, const QString& text) = 0;
    // Replaces the text a range covers (UTF-16 units of the value) and leaves the caret after the new
    // text; true only when the program accepted it. Where the platform can, only the range and the new
    // text cross to the program, not the whole value.
    virtual bool writeRange(const AXElement& element, TextRange range, const QString& text) = 0;
    // Selects a range (UTF-16 units of the value); one of length 0 is a caret. True when the program took it.
    virtual bool setSelection(const AXElement& element, TextRange range) = 0;
    // Presses a menu item; true when the press was accepted. Suspends while the program answers, which
    // may take a while (a program that asks us for the clipboard first is served meanwhile).
    virtual QCoro::Task<bool> press(AXElement element) = 0;
};

} // namespace qm
