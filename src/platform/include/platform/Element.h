#pragma once

#include <cstdint>
#include <memory>

namespace qm {

// What a platform keeps behind an element handle (an AT-SPI object, a node of the simulated desktop).
class ElementRef {
public:
    virtual ~ElementRef() = default;
    virtual bool sameAs(const ElementRef& other) const = 0;
};

// An accessibility element of another program: opaque, cheap to copy, compared by identity.
class AXElement {
public:
    AXElement() = default;
    explicit AXElement(std::shared_ptr<const ElementRef> ref) : m_ref(std::move(ref)) {}

    bool isValid() const { return m_ref != nullptr; }
    const ElementRef* ref() const { return m_ref.get(); }

    friend bool operator==(const AXElement& a, const AXElement& b)
    {
        if (a.m_ref == b.m_ref) return true;
        if (!a.m_ref || !b.m_ref) return false;
        return a.m_ref->sameAs(*b.m_ref);
    }

private:
    std::shared_ptr<const ElementRef> m_ref;
};

// A range of text in UTF-16 code units. Values come from other programs and are not trusted:
// callers check them (see fitsWithin) before using them.
struct TextRange {
    std::int64_t location = 0;
    std::int64_t length = 0;

    // True when the range lies inside a text of `size` units; never overflows.
    bool fitsWithin(std::int64_t size) const
    {
        return location >= 0 && length >= 0 && size >= 0 && location <= size && length <= size - location;
    }
    friend bool operator==(const TextRange&, const TextRange&) = default;
};

using ProcessId = std::int32_t;

} // namespace qm
