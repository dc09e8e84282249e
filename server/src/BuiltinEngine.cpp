#include "BuiltinEngine.h"

#include <hunspell/hunspell.hxx>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>
#include <stdexcept>

namespace qm::server {

namespace {

constexpr qsizetype kCacheLimit = 50000;

using Kind = Token::Kind;

bool isWord(const std::vector<Token>& t, size_t k) { return k < t.size() && t[k].kind == Kind::Word; }
bool isPunct(const std::vector<Token>& t, size_t k, QStringView set) {
  return k < t.size() && t[k].kind == Kind::Punct && t[k].text.size() == 1 && set.contains(t[k].text[0]);
}
bool isInlineSpace(const Token& t) { return t.kind == Kind::Space && !t.text.contains(u'\n') && !t.text.contains(u'\r'); }

bool isLowercaseWord(const QString& w) {
  for (QChar c : w) {
    if (c.isUpper() || c.isDigit()) return false;
  }
  return w.size() > 0 && w[0].isLetter();
}

bool isCapitalisedWord(const QString& w) { return w.size() > 1 && w[0].isUpper() && isLowercaseWord(w.mid(1)); }

// Part of an address, a path, a handle or a file name rather than prose.
bool looksTechnical(const std::vector<Token>& t, size_t k) {
  if (k > 0 && isPunct(t, k - 1, u"@#/\\_")) return true;
  if (k > 1 && isPunct(t, k - 1, u".") && isWord(t, k - 2)) return true;
  if (isPunct(t, k + 1, u"@/\\_")) return true;
  if (isPunct(t, k + 1, u".") && isWord(t, k + 2)) return true;
  return false;
}

bool isLoneI(const std::vector<Token>& t, size_t k) {
  const QString& w = t[k].text;
  if (w.isEmpty() || w[0] != u'i') return false;
  QString normal = w;
  normal.replace(u'\u2019', u'\'');
  static const QStringList forms = {QStringLiteral("i"), QStringLiteral("i'm"), QStringLiteral("i've"), QStringLiteral("i'll"), QStringLiteral("i'd")};
  if (!forms.contains(normal)) return false;
  if (k > 0 && isPunct(t, k - 1, u"-@#/\\_.")) return false;
  if (isPunct(t, k + 1, u".-/_@") && k + 2 < t.size() && t[k + 2].kind != Kind::Space) return false;  // "i.e."
  return true;
}

bool shouldSpellCheck(const std::vector<Token>& t, size_t k) {
  const QString& w = t[k].text;
  if (w.size() < 2) return false;
  for (QChar c : w) {
    if (c.unicode() >= 0x250) return false;  // only Latin script goes to an English dictionary
    if (!c.isLetter() && c != u'\'' && c != u'\u2019') return false;
  }
  if (!isLowercaseWord(w) && !isCapitalisedWord(w)) return false;  // acronyms, camelCase, brand names
  return !looksTechnical(t, k);
}

QString withCaseOf(const QString& original, QString suggestion) {
  if (!original.isEmpty() && original[0].isUpper() && !suggestion.isEmpty()) suggestion[0] = suggestion[0].toUpper();
  return suggestion;
}

bool isAbbreviation(const QString& word) {
  static const QStringList known = {QStringLiteral("mr"),  QStringLiteral("mrs"), QStringLiteral("ms"),  QStringLiteral("dr"),  QStringLiteral("prof"), QStringLiteral("st"),
                                    QStringLiteral("vs"),  QStringLiteral("etc"), QStringLiteral("inc"), QStringLiteral("ltd"), QStringLiteral("jr"),   QStringLiteral("sr"),
                                    QStringLiteral("no"),  QStringLiteral("fig"), QStringLiteral("cf"),  QStringLiteral("approx"), QStringLiteral("e.g"), QStringLiteral("i.e")};
  return word.size() == 1 || known.contains(word.toLower());
}

void capitaliseFirst(QString& w) {
  if (w[0].isHighSurrogate()) return;
  w[0] = w[0].toUpper();
}

}  // namespace

Speller::Speller(std::string dictionary) : aff_(dictionary + ".aff"), dic_(dictionary + ".dic") {
  if (!std::filesystem::exists(aff_) || !std::filesystem::exists(dic_)) {
    throw std::runtime_error("dictionary not found: " + dictionary + ".aff/.dic");
  }
  // N-gram, compound and word-splitting suggestions take almost all of the suggester's time and
  // rarely come first; the replacement table and the edit-based suggestions still run.
  std::ifstream in(aff_, std::ios::binary);
  std::string affix((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  affix += "\nMAXNGRAMSUGS 0\nMAXCPDSUGS 0\nNOSPLITSUGS\n";
  std::string path = (std::filesystem::temp_directory_path() / "quillmate-server-XXXXXX.aff").string();
  const int fd = mkstemps(path.data(), 4);
  if (fd < 0) throw std::runtime_error("cannot create a temporary affix file");
  const bool written = ::write(fd, affix.data(), affix.size()) == static_cast<ssize_t>(affix.size());
  ::close(fd);
  tunedAff_ = path;
  if (!written) {
    std::filesystem::remove(tunedAff_);
    throw std::runtime_error("cannot write a temporary affix file");
  }
  release(acquire());
}

Speller::~Speller() {
  std::error_code ignored;
  std::filesystem::remove(tunedAff_, ignored);
}

std::unique_ptr<Hunspell> Speller::acquire() {
  {
    std::lock_guard lock(poolMutex_);
    if (!pool_.empty()) {
      auto h = std::move(pool_.back());
      pool_.pop_back();
      return h;
    }
  }
  return std::make_unique<Hunspell>(tunedAff_.c_str(), dic_.c_str());
}

void Speller::release(std::unique_ptr<Hunspell> h) {
  std::lock_guard lock(poolMutex_);
  pool_.push_back(std::move(h));
}

std::optional<QString> Speller::correction(const QString& word, bool maySuggest) {
  {
    std::lock_guard lock(cacheMutex_);
    if (auto it = cache_.constFind(word); it != cache_.constEnd()) return *it;
  }
  const std::string utf8 = word.toStdString();
  std::optional<QString> result;
  auto h = acquire();
  const bool known = h->spell(utf8);
  if (!known && !maySuggest) {
    release(std::move(h));
    return std::nullopt;
  }
  if (!known) {
    // A capitalised word is asked for in lower case ("Teh" suggests "Te", "teh" suggests "the");
    // the caller puts the capital back.
    const bool capitalised = word.size() > 1 && word[0].isUpper();
    const std::vector<std::string> suggestions = h->suggest(capitalised ? word.toLower().toStdString() : utf8);
    if (!suggestions.empty()) {
      QString s = QString::fromStdString(suggestions.front());
      if (capitalised) s[0] = s[0].toUpper();
      // Splitting a longer word ("onboarding" -> "on boarding") mostly undoes a compound the
      // dictionary does not know yet; short ones ("alot") are real mistakes.
      QString joined = s;
      joined.remove(u' ').remove(u'-');
      const bool split = joined.compare(word, Qt::CaseInsensitive) == 0 && word.size() > 5;
      if (s != word && !split) result = s;
    }
  }
  release(std::move(h));
  std::lock_guard lock(cacheMutex_);
  if (cache_.size() >= kCacheLimit) cache_.clear();
  cache_.insert(word, result);
  return result;
}

BuiltinEngine::BuiltinEngine(std::string dictionary, int suggestionBudgetMs)
    : speller_(std::move(dictionary)), suggestionBudgetMs_(suggestionBudgetMs) {}

RewriteOutcome BuiltinEngine::rewrite(const RewriteJob& job) {
  if (job.targetLanguage) {
    return EngineError{422,
                       "Translation is not available: this Quillmate server has no language model configured. "
                       "Choose \"Preserve original language\" in Settings, or ask the server's administrator to "
                       "configure one.",
                       "translation_unavailable"};
  }
  return correct(job.text);
}

QString BuiltinEngine::correct(const QString& text) {
  std::vector<Token> t = tokenize(text);

  const auto suggestionDeadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(suggestionBudgetMs_);
  for (size_t k = 0; k < t.size(); ++k) {
    if (t[k].kind != Kind::Word) continue;
    if (isLoneI(t, k)) {
      t[k].text[0] = u'I';
    } else if (shouldSpellCheck(t, k)) {
      const bool maySuggest = std::chrono::steady_clock::now() < suggestionDeadline;
      if (auto fix = speller_.correction(t[k].text, maySuggest)) t[k].text = withCaseOf(t[k].text, *fix);
    }
  }

  // Repeated words; "had had" and "that that" are often meant.
  std::vector<Token> r;
  r.reserve(t.size());
  for (Token& tok : t) {
    if (tok.kind == Kind::Word && r.size() >= 2 && isInlineSpace(r.back()) && r[r.size() - 2].kind == Kind::Word &&
        r[r.size() - 2].text.compare(tok.text, Qt::CaseInsensitive) == 0 && tok.text[0].isLetter()) {
      const QString lower = tok.text.toLower();
      if (lower != QStringLiteral("had") && lower != QStringLiteral("that")) {
        r.pop_back();
        continue;
      }
    }
    r.push_back(std::move(tok));
  }

  // Spaces before punctuation, and doubled spaces between words.
  std::vector<Token> s;
  s.reserve(r.size());
  for (size_t k = 0; k < r.size(); ++k) {
    Token& tok = r[k];
    if (isInlineSpace(tok) && !s.empty() && s.back().kind != Kind::Space) {
      if (isPunct(r, k + 1, u",.;:!?")) {
        const bool emoticon = isPunct(r, k + 1, u":;") && (isPunct(r, k + 2, u"()") ||
                                                          (isWord(r, k + 2) && r[k + 2].text.size() == 1));
        const bool leadingDot = isPunct(r, k + 1, u".") && (isWord(r, k + 2) || isPunct(r, k + 2, u"."));
        if (!emoticon && !leadingDot) continue;
      }
      if (k + 1 < r.size() && tok.text.size() > 1 && tok.text.count(u' ') == tok.text.size()) tok.text = QStringLiteral(" ");
    }
    s.push_back(std::move(tok));
  }

  // A capital at the start of each sentence.
  bool sentenceStart = true;
  for (size_t k = 0; k < s.size(); ++k) {
    Token& tok = s[k];
    switch (tok.kind) {
      case Kind::Word:
        if (sentenceStart && isLowercaseWord(tok.text) && !looksTechnical(s, k)) capitaliseFirst(tok.text);
        sentenceStart = false;
        break;
      case Kind::Punct:
        if (isPunct(s, k, u".!?")) {
          const bool ellipsis = k > 0 && isPunct(s, k - 1, u".");
          const bool abbreviation = tok.text == QStringLiteral(".") && k > 0 && isWord(s, k - 1) && isAbbreviation(s[k - 1].text);
          const bool followedBySpace = k + 1 < s.size() && s[k + 1].kind == Kind::Space;
          sentenceStart = followedBySpace && !ellipsis && !abbreviation;
        } else if (!isPunct(s, k, u"\"'\u201C\u2018([")) {
          sentenceStart = false;
        }
        break;
      case Kind::Space:
      case Kind::Other:
        break;
    }
  }

  QString out;
  out.reserve(text.size());
  for (const Token& tok : s) out += tok.text;
  return out;
}

}  // namespace qm::server
