/*
 * Splits text into word, space, punctuation and other tokens, then diffs an original and a
 * corrected text with dtl, using those tokens as the units. One pass over the edit script tracks
 * UTF-16 offsets in both texts. It groups neighbouring inserts and deletes into one annotation,
 * and classify labels each group from its before and after text. graphemeCount is a separate
 * helper that counts user-perceived characters.
 */
#include "TextDiff.h"

#include <QTextBoundaryFinder>

#include <dtl/dtl.hpp>

#include <algorithm>
#include <optional>

namespace qm::server {

namespace {

// Joins a valid surrogate pair into one code point and sets width to 2. A lone surrogate or any
// other unit is returned as it stands, with width 1.
char32_t codePointAt(QStringView s, qsizetype i, qsizetype* width) {
  const QChar c = s[i];
  if (c.isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) {
    *width = 2;
    return QChar::surrogateToUcs4(c, s[i + 1]);
  }
  *width = 1;
  return c.unicode();
}

bool isWordChar(char32_t c) { return QChar::isLetterOrNumber(c) || QChar::isMark(c); }
bool isApostrophe(char32_t c) { return c == U'\'' || c == U'\u2019'; }

}  // namespace

std::vector<Token> tokenize(QStringView text) {
  std::vector<Token> tokens;
  tokens.reserve(static_cast<size_t>(text.size() / 3 + 1));
  std::optional<QTextBoundaryFinder> graphemes;
  qsizetype i = 0;
  const qsizetype n = text.size();
  while (i < n) {
    qsizetype w = 0;
    const char32_t c = codePointAt(text, i, &w);
    qsizetype end = i + w;
    Token::Kind kind;
    if (QChar::isLetterOrNumber(c)) {
      kind = Token::Kind::Word;
      while (end < n) {
        qsizetype w2 = 0;
        const char32_t d = codePointAt(text, end, &w2);
        if (isWordChar(d)) {
          end += w2;
        } else if (isApostrophe(d) && end + w2 < n) {
          qsizetype w3 = 0;
          if (!QChar::isLetter(codePointAt(text, end + w2, &w3))) break;
          end += w2;
        } else {
          break;
        }
      }
    } else if (QChar::isSpace(c)) {
      kind = Token::Kind::Space;
      while (end < n) {
        qsizetype w2 = 0;
        if (!QChar::isSpace(codePointAt(text, end, &w2))) break;
        end += w2;
      }
    } else if (QChar::isPunct(c)) {
      kind = Token::Kind::Punct;
    } else {
      kind = Token::Kind::Other;
      // The boundary finder is built at most once per call, over the whole text, and only when a
      // character falls into this branch; for each such character it is then moved to i.
      if (!graphemes) graphemes.emplace(QTextBoundaryFinder::Grapheme, text.toString());
      graphemes->setPosition(i);
      const qsizetype next = graphemes->toNextBoundary();
      // end only ever grows, so every token covers at least one code point even when the finder
      // returns -1.
      if (next > end) end = next;
    }
    tokens.push_back({kind, text.mid(i, end - i).toString()});
    i = end;
  }
  return tokens;
}

qsizetype graphemeCount(QStringView text) {
  // Plain ASCII without CR has one character per unit; the finder is only needed otherwise.
  if (std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80 && c != u'\r'; })) {
    return text.size();
  }
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.toString());
  qsizetype count = 0;
  while (finder.toNextBoundary() != -1) ++count;
  return count;
}

namespace ChangeAnnotator {

namespace {

// Drops white space and, unless keepPunct is set, punctuation too.
QString lettersOnly(QStringView s, bool keepPunct) {
  QString out;
  out.reserve(s.size());
  for (QChar c : s) {
    if (c.isSpace()) continue;
    if (!keepPunct && c.isPunct()) continue;
    out += c;
  }
  return out;
}

qsizetype wordCount(QStringView s) {
  qsizetype count = 0;
  for (const Token& t : tokenize(s)) count += t.kind == Token::Kind::Word;
  return count;
}

// Levenshtein distance kept in one row, comparing single UTF-16 units case-insensitively. diag
// holds the previous row's value at j-1 before it is overwritten. For "teh" against "the" it gives
// 2.
qsizetype editDistance(QStringView a, QStringView b) {
  std::vector<qsizetype> row(static_cast<size_t>(b.size()) + 1);
  for (qsizetype j = 0; j <= b.size(); ++j) row[static_cast<size_t>(j)] = j;
  for (qsizetype i = 1; i <= a.size(); ++i) {
    qsizetype diag = row[0];
    row[0] = i;
    for (qsizetype j = 1; j <= b.size(); ++j) {
      const qsizetype up = row[static_cast<size_t>(j)];
      const qsizetype cost = a[i - 1].toLower() == b[j - 1].toLower() ? 0 : 1;
      row[static_cast<size_t>(j)] = std::min({up + 1, row[static_cast<size_t>(j - 1)] + 1, diag + cost});
      diag = up;
    }
  }
  return row[static_cast<size_t>(b.size())];
}

}  // namespace

// The tests run in order, and the first match wins. Same text apart from spacing comes first; same
// letters apart from punctuation next; then a change of case only; then a different word count;
// and last, a single word with a small edit distance.
QString classify(QStringView before, QStringView after, QChar next) {
  const QString b = lettersOnly(before, true), a = lettersOnly(after, true);
  // Removing " " before "," leaves both sides empty. With next being ',' this case returns
  // punctuation; otherwise it returns style.
  if (b == a) return next.isPunct() && !after.trimmed().size() ? QStringLiteral("punctuation") : QStringLiteral("style");
  if (lettersOnly(before, false) == lettersOnly(after, false)) return QStringLiteral("punctuation");
  if (b.compare(a, Qt::CaseInsensitive) == 0) return QStringLiteral("grammar");
  const qsizetype wb = wordCount(before), wa = wordCount(after);
  if (wb != wa) return QStringLiteral("grammar");
  if (wb == 1) {
    const QString bw = lettersOnly(before, false), aw = lettersOnly(after, false);
    // The limit is the larger of 2 and a third of the longer word. "recieve" to "receive" gives
    // limit 2 and distance 2, so it counts as spelling.
    const qsizetype limit = std::max<qsizetype>(2, std::max(bw.size(), aw.size()) / 3);
    if (editDistance(bw, aw) <= limit) return QStringLiteral("spelling");
  }
  return QStringLiteral("style");
}

std::vector<ChangeAnnotation> annotate(const QString& original, const QString& corrected) {
  std::vector<ChangeAnnotation> out;
  // Identical texts give no annotations and skip tokenising altogether.
  if (original == corrected) return out;
  const std::vector<Token> a = tokenize(original), b = tokenize(corrected);
  std::vector<QStringView> av, bv;
  av.reserve(a.size());
  bv.reserve(b.size());
  for (const Token& t : a) av.emplace_back(t.text);
  for (const Token& t : b) bv.emplace_back(t.text);

  // The elements are views into the token strings of a and b, which stay alive until the function
  // returns.
  dtl::Diff<QStringView, std::vector<QStringView>> diff(av, bv);
  diff.compose();

  // o and c are UTF-16 offsets in the original and corrected text. groupO of -1 means no group is
  // open.
  qint64 o = 0, c = 0;
  qint64 groupO = -1, groupC = -1;
  auto flush = [&] {
    if (groupO < 0) return;
    ChangeAnnotation an;
    an.originalStartUtf16 = groupO;
    an.originalEndUtf16 = o;
    an.correctedStartUtf16 = groupC;
    an.correctedEndUtf16 = c;
    an.originalText = original.mid(groupO, o - groupO);
    an.correctedText = corrected.mid(groupC, c - groupC);
    // A null QChar stands for the end of the corrected text.
    const QChar next = c < corrected.size() ? corrected[c] : QChar();
    an.kind = classify(an.originalText, an.correctedText, next);
    out.push_back(std::move(an));
    groupO = groupC = -1;
  };
  const auto& ses = diff.getSes().getSequence();
  auto isPunctuation = [](QStringView t) { return t.size() == 1 && t[0].isPunct(); };
  for (size_t i = 0; i < ses.size(); ++i) {
    const auto& [elem, info] = ses[i];
    if (info.type == dtl::SES_COMMON) {
      // Punctuation alone between two edits ("a ,b" -> "a, b") reads as one change.
      size_t j = i;
      while (j < ses.size() && ses[j].second.type == dtl::SES_COMMON && isPunctuation(ses[j].first)) ++j;
      // Bridging needs an open group, at least one punctuation token, and an edit right after the
      // punctuation. Otherwise the group is closed here.
      const bool bridge = groupO >= 0 && j > i && j < ses.size() && ses[j].second.type != dtl::SES_COMMON;
      if (!bridge) {
        flush();
        // A common token has the same text on both sides, so both offsets move by its length.
        o += elem.size();
        c += elem.size();
        continue;
      }
      for (; i < j; ++i) {
        o += ses[i].first.size();
        c += ses[i].first.size();
      }
      // Steps i back so that the loop's own ++i lands on the edit after the punctuation. The group
      // stays open across the punctuation.
      --i;
      continue;
    }
    if (groupO < 0) {
      groupO = o;
      groupC = c;
    }
    // Only a delete moves o; an insert moves only c.
    if (info.type == dtl::SES_DELETE) o += elem.size();
    else c += elem.size();
  }
  flush();
  return out;
}

}  // namespace ChangeAnnotator

}  // namespace qm::server
