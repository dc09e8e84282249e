#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class Hunspell;

namespace qm::server {

// One Hunspell dictionary file pair. Hunspell is not thread-safe: each call borrows one of at most
// `kPoolSize` instances, so a burst of requests cannot load a dictionary once per thread.
class HunspellDictionary {
 public:
  static constexpr size_t kPoolSize = 3;
  // `base` is the path without extension, e.g. /usr/share/hunspell/en_US.
  explicit HunspellDictionary(const std::filesystem::path& base);
  ~HunspellDictionary();
  HunspellDictionary(const HunspellDictionary&) = delete;
  HunspellDictionary& operator=(const HunspellDictionary&) = delete;

  bool accepts(const QString& word);
  QStringList suggestions(const QString& word);

 private:
  std::unique_ptr<Hunspell> acquire();
  void release(std::unique_ptr<Hunspell> h);

  std::string dic_;
  std::string tunedAff_;  // a private copy of the affix file with slow suggestion sources turned off
  std::mutex poolMutex_;
  std::condition_variable poolFree_;
  std::vector<std::unique_ptr<Hunspell>> pool_;
  size_t created_ = 0;
};

// A language the proofreader can correct: its dictionaries (any of which may accept a word), the
// letters of its alphabet and the keyboard its writers mostly type on.
class Language {
 public:
  // `prefixes` are the ones that make new words from any word ("un", "re"); `olderSpellings` pairs
  // what a spelling reform replaced with what it became ("ct" -> "t").
  Language(QString code, QString extraLetters, QStringList keyboardRows, QStringList prefixes = {},
           QList<std::pair<QString, QString>> olderSpellings = {});
  void addDictionary(const std::filesystem::path& base);

  const QString& code() const { return code_; }
  // Accepted by any of this language's dictionaries; cached.
  bool accepts(const QString& word);
  // Every letter is in the alphabet of this language (a-z plus its own accented letters).
  bool writes(const QString& word) const;
  // Hunspell's candidates from every dictionary, first dictionary first, without repeats.
  QStringList suggestions(const QString& word);
  // The clear best suggestion for a word no dictionary of the language accepts; cached. Without
  // `maySuggest` a word whose answer is not cached yet gets nothing.
  std::optional<QString> correction(const QString& word, bool maySuggest);
  // Two known words run together ("manpage") or a prefix on a known word ("unmangled"): a word
  // the writer made, not a slip.
  bool isCoinage(const QString& word);
  // A spelling from before a reform, of a word the dictionaries know in its new spelling.
  bool isOlderSpelling(const QString& word);
  const QStringList& keyboardRows() const { return keyboard_; }
  size_t dictionaryCount() const { return dictionaries_.size(); }

 private:
  QString code_;
  QString extraLetters_;
  QStringList keyboard_;
  QStringList prefixes_;
  QList<std::pair<QString, QString>> olderSpellings_;
  std::vector<std::unique_ptr<HunspellDictionary>> dictionaries_;
  std::mutex cacheMutex_;
  QHash<QString, bool> accepted_;
  QHash<QString, std::optional<QString>> corrections_;
};

// The languages found among installed dictionaries. `path` is a folder of dictionaries (every
// known language found there is loaded) or one dictionary without its extension.
std::vector<std::unique_ptr<Language>> loadLanguages(const std::filesystem::path& path);

// Known misspellings and their single, certain correction ("teh" -> "the", "dont" -> "don't").
// Read from codespell's lists: a line "wrong->right" counts; lines with several candidates or a
// reason are ambiguous: no fix, but known to be a misspelling whose meaning only the writer knows.
class MisspellingList {
 public:
  MisspellingList() = default;
  // Reads every `dictionary*.txt` of the folder that holds general English (not code or names).
  static MisspellingList load(const std::filesystem::path& folder);
  void add(const QString& wrong, const QString& right);
  std::optional<QString> correction(const QString& lowercaseWord) const;
  bool isAmbiguous(const QString& lowercaseWord) const { return ambiguous_.contains(lowercaseWord); }
  qsizetype size() const { return fixes_.size(); }

 private:
  QHash<QString, QString> fixes_;
  QSet<QString> ambiguous_;
};

// Typing cost of turning `from` into `to` (both lower case): a transposition, a doubled or
// undoubled letter, a neighbouring key, a missing accent or apostrophe cost less than other edits.
double typingDistance(const QString& from, const QString& to, const QStringList& keyboardRows);
// Plain edit count with transpositions.
int editCount(const QString& from, const QString& to);

// The one candidate that is close to `word` and clearly closer than every other, or nothing.
std::optional<QString> clearBest(const QString& word, const QStringList& candidates, const QStringList& keyboardRows);

}  // namespace qm::server
