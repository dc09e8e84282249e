#include "Languages.h"

#include <hunspell/hunspell.hxx>

#include <QFile>
#include <QStringDecoder>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <unistd.h>

namespace qm::server {

namespace {

constexpr qsizetype kCacheLimit = 50000;

struct KnownLanguage {
  const char* code;
  std::vector<const char*> files;  // the first found is asked for suggestions first
  const char16_t* extraLetters;
  std::vector<const char*> keyboard;
  std::vector<const char16_t*> prefixes;
  std::vector<std::pair<const char16_t*, const char16_t*>> olderSpellings;
};

const std::vector<KnownLanguage>& knownLanguages() {
  static const std::vector<const char*> qwerty{"qwertyuiop", "asdfghjkl", "zxcvbnm"};
  static const std::vector<KnownLanguage> all{
      {"en", {"en_US", "en_GB"}, u"", qwerty, {u"un", u"re", u"pre", u"non", u"de", u"dis", u"co", u"multi", u"anti", u"auto"}},
      {"fr", {"fr", "fr_FR"}, u"àâæçéèêëîïôœùûüÿ", {"azertyuiop", "qsdfghjklm", "wxcvbn"}, {u"re", u"ré", u"pré", u"dé", u"multi", u"anti", u"auto"}},
      {"de", {"de_DE"}, u"äöüß", {"qwertzuiop", "asdfghjkl", "yxcvbnm"}, {u"un", u"vor", u"nach", u"aus", u"ein"}},
      {"es", {"es_ES"}, u"áéíñóúü", qwerty, {u"re", u"pre", u"des", u"multi", u"anti", u"auto"}},
      // Portugal wrote the silent c and p until the 1990 agreement, and much text still does.
      {"pt", {"pt_PT", "pt_BR"}, u"áâãàçéêíóôõúü", qwerty, {u"re", u"pré", u"pre", u"des", u"multi", u"anti", u"auto"},
       {{u"cç", u"ç"}, {u"ct", u"t"}, {u"pç", u"ç"}, {u"pt", u"t"}}},
      {"it", {"it_IT"}, u"àèéìíîòóùú", qwerty, {u"ri", u"pre", u"dis", u"multi", u"anti", u"auto"}},
  };
  return all;
}

QStringList texts(const std::vector<const char16_t*>& list) {
  QStringList out;
  for (const char16_t* s : list) out << QString::fromUtf16(s);
  return out;
}

QStringList rows(const std::vector<const char*>& keyboard) {
  QStringList out;
  for (const char* r : keyboard) out << QString::fromLatin1(r);
  return out;
}

bool isNeighbourKey(QChar a, QChar b, const QStringList& keyboard) {
  for (qsizetype r = 0; r < keyboard.size(); ++r) {
    const qsizetype c = keyboard[r].indexOf(a);
    if (c < 0) continue;
    auto at = [&](qsizetype row, qsizetype col) {
      return row >= 0 && row < keyboard.size() && col >= 0 && col < keyboard[row].size() && keyboard[row][col] == b;
    };
    // Each row sits half a key to the right of the one above it.
    return at(r, c - 1) || at(r, c + 1) || at(r - 1, c) || at(r - 1, c + 1) || at(r + 1, c - 1) || at(r + 1, c);
  }
  return false;
}

QChar baseLetter(QChar c) {
  if (c.unicode() < 0x80) return c;
  const QString d = QString(c).normalized(QString::NormalizationForm_D);
  return d.isEmpty() ? c : d[0];
}

bool isApostrophe(QChar c) { return c == u'\'' || c == u'\u2019'; }

// Typing an extra copy of a neighbouring letter, or leaving one out, is among the commonest slips.
double insertionCost(const QString& s, qsizetype i) {
  if (isApostrophe(s[i])) return 0.3;
  if ((i > 0 && s[i - 1] == s[i]) || (i + 1 < s.size() && s[i + 1] == s[i])) return 0.4;
  return 1.0;
}

// Writers seldom slip on a word's first letter, and a different last letter is mostly another form
// of the word (a plural, a tense: "standars" is not "standard"), which only the writer can choose. A
// swap of the two letters at either end is still a slip.
bool keepsEnds(const QString& word, const QString& candidate) {
  if (word.size() < 2 || candidate.size() < 2) return false;
  auto same = [](QChar a, QChar b) { return baseLetter(a) == baseLetter(b); };
  const bool first = same(word[0], candidate[0]) || (same(word[0], candidate[1]) && same(word[1], candidate[0]));
  const QChar w1 = word.back(), w2 = word[word.size() - 2], c1 = candidate.back(), c2 = candidate[candidate.size() - 2];
  const bool last = same(w1, c1) || (same(w1, c2) && same(w2, c1));
  return first && last;
}

}  // namespace

// ---- HunspellDictionary -----------------------------------------------------------------------

HunspellDictionary::HunspellDictionary(const std::filesystem::path& base) {
  const std::string aff = base.string() + ".aff";
  dic_ = base.string() + ".dic";
  if (!std::filesystem::exists(aff) || !std::filesystem::exists(dic_)) {
    throw std::runtime_error("dictionary not found: " + base.string() + ".aff/.dic");
  }
  std::ifstream in(aff, std::ios::binary);
  std::string affix((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (affix.rfind("\xEF\xBB\xBF", 0) == 0) affix.erase(0, 3);
  // Without SET Hunspell reads the file as Latin-1; a dictionary that is really UTF-8 (pt_BR) then
  // knows none of its accented words.
  const bool hasSet = affix.rfind("SET ", 0) == 0 || affix.find("\nSET ") != std::string::npos;
  if (!hasSet) {
    auto decoder = QStringDecoder(QStringDecoder::Utf8);
    (void)decoder.decode(QByteArrayView(affix.data(), static_cast<qsizetype>(affix.size())));
    if (!decoder.hasError()) affix = "SET UTF-8\n" + affix;
  }
  // N-gram, compound and word-splitting suggestions take almost all of the suggester's time and
  // are seldom the one a careful writer meant; the replacement table and edit-based ones still run.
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
  auto h = acquire();
  const std::string encoding = h->get_dict_encoding();
  release(std::move(h));
  if (encoding != "UTF-8") {
    std::filesystem::remove(tunedAff_);
    throw std::runtime_error("dictionary " + base.string() + " is not UTF-8 (" + encoding + ")");
  }
}

HunspellDictionary::~HunspellDictionary() {
  std::error_code ignored;
  std::filesystem::remove(tunedAff_, ignored);
}

std::unique_ptr<Hunspell> HunspellDictionary::acquire() {
  std::unique_lock lock(poolMutex_);
  poolFree_.wait(lock, [&] { return !pool_.empty() || created_ < kPoolSize; });
  if (!pool_.empty()) {
    auto h = std::move(pool_.back());
    pool_.pop_back();
    return h;
  }
  ++created_;
  lock.unlock();
  try {
    return std::make_unique<Hunspell>(tunedAff_.c_str(), dic_.c_str());
  } catch (...) {
    std::lock_guard relock(poolMutex_);
    --created_;
    poolFree_.notify_one();
    throw;
  }
}

void HunspellDictionary::release(std::unique_ptr<Hunspell> h) {
  {
    std::lock_guard lock(poolMutex_);
    pool_.push_back(std::move(h));
  }
  poolFree_.notify_one();
}

bool HunspellDictionary::accepts(const QString& word) {
  auto h = acquire();
  const bool ok = h->spell(word.toStdString());
  release(std::move(h));
  return ok;
}

QStringList HunspellDictionary::suggestions(const QString& word) {
  auto h = acquire();
  const std::vector<std::string> list = h->suggest(word.toStdString());
  release(std::move(h));
  QStringList out;
  for (const std::string& s : list) out << QString::fromStdString(s);
  return out;
}

// ---- Language ---------------------------------------------------------------------------------

Language::Language(QString code, QString extraLetters, QStringList keyboardRows, QStringList prefixes,
                   QList<std::pair<QString, QString>> olderSpellings)
    : code_(std::move(code)),
      extraLetters_(std::move(extraLetters)),
      keyboard_(std::move(keyboardRows)),
      prefixes_(std::move(prefixes)),
      olderSpellings_(std::move(olderSpellings)) {}

void Language::addDictionary(const std::filesystem::path& base) {
  dictionaries_.push_back(std::make_unique<HunspellDictionary>(base));
}

bool Language::accepts(const QString& word) {
  {
    std::lock_guard lock(cacheMutex_);
    if (auto it = accepted_.constFind(word); it != accepted_.constEnd()) return *it;
  }
  bool ok = false;
  for (auto& d : dictionaries_) {
    if ((ok = d->accepts(word))) break;
  }
  std::lock_guard lock(cacheMutex_);
  if (accepted_.size() >= kCacheLimit) accepted_.clear();
  accepted_.insert(word, ok);
  return ok;
}

bool Language::writes(const QString& word) const {
  for (QChar c : word) {
    const QChar l = c.toLower();
    if ((l >= u'a' && l <= u'z') || isApostrophe(c) || extraLetters_.contains(l)) continue;
    return false;
  }
  return true;
}

bool Language::isCoinage(const QString& word) {
  // Parts of three letters or more: shorter ones ("a", "to") join with almost anything.
  constexpr qsizetype kShortestPart = 3;
  for (const QString& prefix : prefixes_) {
    if (word.size() - prefix.size() > kShortestPart && word.startsWith(prefix) && accepts(word.mid(prefix.size()))) return true;
  }
  for (qsizetype at = kShortestPart; at + kShortestPart <= word.size(); ++at) {
    if (accepts(word.left(at)) && accepts(word.mid(at))) return true;
  }
  return false;
}

bool Language::isOlderSpelling(const QString& word) {
  for (const auto& [before, after] : olderSpellings_) {
    QString modern = word;
    if (modern.replace(before, after) != word && accepts(modern)) return true;
  }
  return false;
}

QStringList Language::suggestions(const QString& word) {
  QStringList out;
  for (auto& d : dictionaries_) {
    for (const QString& s : d->suggestions(word)) {
      if (!out.contains(s)) out << s;
    }
  }
  return out;
}

std::optional<QString> Language::correction(const QString& word, bool maySuggest) {
  {
    std::lock_guard lock(cacheMutex_);
    if (auto it = corrections_.constFind(word); it != corrections_.constEnd()) return *it;
  }
  if (!maySuggest) return std::nullopt;
  const std::optional<QString> best = clearBest(word, suggestions(word), keyboard_);
  std::lock_guard lock(cacheMutex_);
  if (corrections_.size() >= kCacheLimit) corrections_.clear();
  corrections_.insert(word, best);
  return best;
}

std::vector<std::unique_ptr<Language>> loadLanguages(const std::filesystem::path& path) {
  std::vector<std::unique_ptr<Language>> out;
  const bool folder = std::filesystem::is_directory(path);
  for (const KnownLanguage& known : knownLanguages()) {
    QList<std::pair<QString, QString>> older;
    for (const auto& [before, after] : known.olderSpellings) older.append({QString::fromUtf16(before), QString::fromUtf16(after)});
    auto language = std::make_unique<Language>(QString::fromLatin1(known.code), QString::fromUtf16(known.extraLetters),
                                               rows(known.keyboard), texts(known.prefixes), std::move(older));
    for (const char* file : known.files) {
      if (folder) {
        if (std::filesystem::exists(path / (std::string(file) + ".aff"))) language->addDictionary(path / file);
        if (language->dictionaryCount() > 0 && std::string_view(file).find('_') == std::string_view::npos) break;
      } else if (path.filename() == file) {
        language->addDictionary(path);
      }
    }
    if (language->dictionaryCount() > 0) out.push_back(std::move(language));
  }
  if (out.empty()) {
    // A single dictionary of a language we have no alphabet for is still checked, as plain a-z.
    if (!folder && std::filesystem::exists(path.string() + ".aff")) {
      auto language = std::make_unique<Language>(QString::fromStdString(path.filename().string().substr(0, 2)), QString(),
                                                 rows(knownLanguages().front().keyboard));
      language->addDictionary(path);
      out.push_back(std::move(language));
    } else {
      throw std::runtime_error("no Hunspell dictionary found at " + path.string());
    }
  }
  return out;
}

// ---- MisspellingList --------------------------------------------------------------------------

MisspellingList MisspellingList::load(const std::filesystem::path& folder) {
  MisspellingList list;
  // The names, informal ("gonna") and British-to-American lists would change correct prose; of
  // the list for code only the missing apostrophes ("dont") are prose. Rare-word entries are real
  // words, and those a dictionary accepts are never changed anyway.
  for (const char* name : {"dictionary.txt", "dictionary_rare.txt", "dictionary_code.txt"}) {
    const bool apostrophesOnly = std::string_view(name) == "dictionary_code.txt";
    QFile f(QString::fromStdString((folder / name).string()));
    if (!f.open(QIODevice::ReadOnly)) continue;
    while (!f.atEnd()) {
      const QString line = QString::fromUtf8(f.readLine()).trimmed();
      const qsizetype arrow = line.indexOf(QStringLiteral("->"));
      if (arrow <= 0) continue;
      const QString wrong = line.left(arrow);
      const QStringList fixes = line.mid(arrow + 2).split(u',', Qt::SkipEmptyParts);
      if (fixes.isEmpty()) continue;
      QString first = fixes.front().trimmed();
      // Of several candidates only a first one with the very same letters is certain: "doesnt"
      // -> "doesn't", "alot" -> "a lot"; "youre" -> "your"/"you're" is left to the writer.
      QString letters = first;
      letters.remove(u'\'').remove(u' ');
      const bool sameLetters = letters.compare(wrong, Qt::CaseInsensitive) == 0;
      if ((fixes.size() > 1 || apostrophesOnly) && !sameLetters) {
        if (!apostrophesOnly) list.ambiguous_.insert(wrong.toLower());
        continue;
      }
      if (apostrophesOnly && first.size() == wrong.size()) continue;
      list.add(wrong, first);
    }
  }
  return list;
}

void MisspellingList::add(const QString& wrong, const QString& right) {
  if (!wrong.isEmpty() && !right.isEmpty()) fixes_.insert(wrong.toLower(), right);
}

std::optional<QString> MisspellingList::correction(const QString& lowercaseWord) const {
  if (auto it = fixes_.constFind(lowercaseWord); it != fixes_.constEnd()) return *it;
  return std::nullopt;
}

// ---- distances --------------------------------------------------------------------------------

double typingDistance(const QString& a, const QString& b, const QStringList& keyboard) {
  const qsizetype n = a.size(), m = b.size();
  std::vector<std::vector<double>> d(static_cast<size_t>(n + 1), std::vector<double>(static_cast<size_t>(m + 1), 0));
  // A letter the writer typed in excess is mostly a doubled one or a neighbouring key; another
  // stray letter is rarer than a missed one.
  auto extraCost = [&](qsizetype i) {
    const double cost = insertionCost(a, i);
    if (cost < 1.0) return cost;
    const bool fatFinger = (i > 0 && isNeighbourKey(a[i], a[i - 1], keyboard)) || (i + 1 < n && isNeighbourKey(a[i], a[i + 1], keyboard));
    return fatFinger ? 0.8 : 1.2;
  };
  for (qsizetype i = 1; i <= n; ++i) d[i][0] = d[i - 1][0] + extraCost(i - 1);
  for (qsizetype j = 1; j <= m; ++j) d[0][j] = d[0][j - 1] + insertionCost(b, j - 1);
  for (qsizetype i = 1; i <= n; ++i) {
    for (qsizetype j = 1; j <= m; ++j) {
      const QChar x = a[i - 1], y = b[j - 1];
      double sub = 1.0;
      if (x == y) sub = 0;
      else if (baseLetter(x) == baseLetter(y)) sub = 0.3;  // a missing or wrong accent
      else if (isNeighbourKey(x, y, keyboard)) sub = 0.6;
      double best = std::min({d[i - 1][j] + extraCost(i - 1), d[i][j - 1] + insertionCost(b, j - 1), d[i - 1][j - 1] + sub});
      if (i > 1 && j > 1 && x == b[j - 2] && a[i - 2] == y) best = std::min(best, d[i - 2][j - 2] + 0.5);
      d[i][j] = best;
    }
  }
  return d[n][m];
}

int editCount(const QString& a, const QString& b) {
  const qsizetype n = a.size(), m = b.size();
  std::vector<std::vector<int>> d(static_cast<size_t>(n + 1), std::vector<int>(static_cast<size_t>(m + 1), 0));
  for (qsizetype i = 0; i <= n; ++i) d[i][0] = static_cast<int>(i);
  for (qsizetype j = 0; j <= m; ++j) d[0][j] = static_cast<int>(j);
  for (qsizetype i = 1; i <= n; ++i) {
    for (qsizetype j = 1; j <= m; ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[n][m];
}

std::optional<QString> clearBest(const QString& word, const QStringList& candidates, const QStringList& keyboard) {
  constexpr double kMaxCost = 2.0;
  constexpr double kClearMargin = 0.3;
  const QString lower = word.toLower();
  QString accents;
  for (QChar c : lower) {
    if (c.unicode() >= 0x80) accents += c;
  }
  double best = kMaxCost + 1, second = kMaxCost + 1;
  QString choice;
  for (const QString& candidate : candidates) {
    // Proper nouns, splits and joins are not spelling fixes of a lower-case word.
    if (candidate.compare(lower, Qt::CaseInsensitive) == 0 || candidate != candidate.toLower() || candidate.contains(u' ') ||
        candidate.count(u'-') != lower.count(u'-') || std::count_if(candidate.begin(), candidate.end(), isApostrophe) > std::count_if(lower.begin(), lower.end(), isApostrophe)) {
      continue;
    }
    QString rest = candidate;
    bool keepsAccents = true;
    for (QChar c : accents) {
      const qsizetype at = rest.indexOf(c);
      if (at < 0) {
        keepsAccents = false;
        break;
      }
      rest.remove(at, 1);
    }
    if (!keepsAccents || editCount(lower, candidate) > 2 || !keepsEnds(lower, candidate)) continue;
    const double cost = typingDistance(lower, candidate, keyboard);
    if (cost < best) {
      second = best;
      best = cost;
      choice = candidate;
    } else if (cost < second) {
      second = cost;
    }
  }
  // Short unknown words are mostly abbreviations and commands, not slips: the allowance grows
  // with the word, from none to one cheap slip (a swap, a doubled letter, an accent) to two edits.
  const qsizetype length = lower.size();
  const double allowed = length < 5 ? 0.0 : length < 7 ? 0.5 : length < 10 ? 1.0 : kMaxCost;
  if (best > allowed || second - best < kClearMargin) return std::nullopt;
  return choice;
}

}  // namespace qm::server
