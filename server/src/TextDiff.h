#pragma once

#include <QString>
#include <QStringView>

#include <vector>

namespace qm::server {

struct Token {
  enum class Kind { Word, Space, Punct, Other };
  Kind kind;
  QString text;
};

// Words (letters, digits, marks, apostrophes inside a word), runs of white space, single
// punctuation marks, and anything else one user-perceived character at a time, so an emoji
// sequence is never split.
std::vector<Token> tokenize(QStringView text);

qsizetype graphemeCount(QStringView text);

struct ChangeAnnotation {
  QString kind;  // spelling, grammar, punctuation, style
  qint64 originalStartUtf16 = 0;
  qint64 originalEndUtf16 = 0;
  qint64 correctedStartUtf16 = 0;
  qint64 correctedEndUtf16 = 0;
  QString originalText;
  QString correctedText;
  bool operator==(const ChangeAnnotation&) const = default;
};

namespace ChangeAnnotator {
// Token-level diff of the two texts. Touching edits, and edits separated only by punctuation,
// become one annotation.
std::vector<ChangeAnnotation> annotate(const QString& original, const QString& corrected);
// What kind of change turns `before` into `after`; `next` is the character that follows the
// change in the corrected text (a removed space before a comma is punctuation, not style).
QString classify(QStringView before, QStringView after, QChar next);
}  // namespace ChangeAnnotator

}  // namespace qm::server
