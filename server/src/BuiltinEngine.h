#pragma once

#include "Engine.h"
#include "TextDiff.h"

#include <QHash>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class Hunspell;

namespace qm::server {

// Hunspell is not thread-safe: each request borrows one dictionary from a small pool, and
// verdicts are cached because suggestions cost far more than checks.
class Speller {
 public:
  // `dictionary` is the path without extension, e.g. /usr/share/hunspell/en_US.
  explicit Speller(std::string dictionary);
  ~Speller();
  // The first suggestion for an unknown word; nothing for a known word or one without suggestions.
  // Without `maySuggest` an unknown word that is not cached yet is left alone.
  std::optional<QString> correction(const QString& word, bool maySuggest = true);

 private:
  std::unique_ptr<Hunspell> acquire();
  void release(std::unique_ptr<Hunspell> h);

  std::string aff_, dic_;
  std::string tunedAff_;  // a private copy of the affix file with slow suggestion sources turned off
  std::mutex poolMutex_;
  std::vector<std::unique_ptr<Hunspell>> pool_;
  std::mutex cacheMutex_;
  QHash<QString, std::optional<QString>> cache_;
};

// The proofreader that needs nothing but a dictionary: spelling, repeated words, sentence
// capitals, a lone "i", doubled spaces and spaces before punctuation. Suggestions are looked up
// for at most `kSuggestionBudgetMs` per text, so a text full of made-up words costs bounded time.
class BuiltinEngine final : public RewriteEngine {
 public:
  static constexpr int kSuggestionBudgetMs = 500;
  explicit BuiltinEngine(std::string dictionary, int suggestionBudgetMs = kSuggestionBudgetMs);
  RewriteOutcome rewrite(const RewriteJob& job) override;
  QString correct(const QString& text);

 private:
  Speller speller_;
  int suggestionBudgetMs_;
};

}  // namespace qm::server
