#pragma once

#include <QString>

#include <optional>

namespace qm {

struct TextNormalizer {
    TextNormalizer() = delete;
    // The form two texts are compared in: line endings unified, no-break spaces made spaces, every run
    // of white space (newlines included) one space, both ends trimmed. Case is kept.
    static QString normalizeForVerification(const QString& text);
    // The canonical composition (NFC) of a text, in time that grows with its length however its
    // marks are stacked. Canonically equivalent texts have equal forms.
    static QString canonical(const QString& text);
    // Whether two texts are the same once normalised, under canonical equivalence.
    static bool sameNormalized(const QString& a, const QString& b);
};

struct ReplacementVerifier {
    ReplacementVerifier() = delete;
    // Whether what the program reports after a write shows the corrected text arrived.
    static bool isVerified(const std::optional<QString>& selectedText, const std::optional<QString>& value,
                           const QString& correctedText);
};

} // namespace qm
