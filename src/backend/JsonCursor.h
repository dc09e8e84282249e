#pragma once

// A strict, allocation-light JSON reader (RFC 8259) that decodes records straight from the bytes,
// without building a document first. Private to the wire records.
// Kept over QJsonDocument: it decodes a whole rewrite answer in half the time Qt's reader takes to parse it.
#include <QString>

#include <cstdint>
#include <string>
#include <string_view>

namespace qm::detail {

class JsonCursor {
public:
    enum class Kind { object, array, string, number, boolean, null, invalid };
    static constexpr int maximumDepth = 512;

    JsonCursor(const char* begin, const char* end) : m_p(begin), m_end(end) {}

    bool failed() const { return m_failed; }
    // The whole input was one value followed only by white space.
    bool atEnd();

    Kind peek();

    // Objects: beginObject, then nextMember until it returns false (end of object or a fault).
    bool beginObject();
    bool nextMember(std::string_view& key);
    // Arrays: beginArray, then nextElement until it returns false.
    bool beginArray();
    bool nextElement();

    // Typed reads. Each consumes one value; a value of another kind is skipped and gives false.
    bool readString(QString& out);
    bool readInteger(qint64& out); // a whole number in the signed 64-bit range, exactly
    bool readBoolean(bool& out);
    bool readNull(); // true (and consumed) when the next value is null; nothing consumed otherwise
    void skipValue();

    int depth() const { return m_depth; }

private:
    void fail() { m_failed = true; }
    void skipWhitespace();
    bool scanString(QString* out, std::string* key);
    bool scanNumber(bool& isWhole, qint64& integer);
    void skipContainer();
    bool enter(Kind kind);
    bool advance(char close);

    const char* m_p;
    const char* m_end;
    bool m_failed = false;
    int m_depth = 0;
    bool m_firstMember = false;
    std::string m_keyBuffer;
};

} // namespace qm::detail
