#pragma once

#include "Engine.h"
#include "Languages.h"

#include <filesystem>
#include <memory>
#include <vector>

namespace qm::server {

struct ProofreaderOptions {
  // A folder of Hunspell dictionaries (every language we know found there is used) or one
  // dictionary without its extension.
  std::filesystem::path dictionaries = "/usr/share/hunspell";
  // codespell's word lists; a missing folder only means no list of known misspellings.
  std::filesystem::path misspellings = "/usr/lib/python3/dist-packages/codespell_lib/data";
  // Suggestions are looked up for at most this long per text, so a text full of made-up words
  // costs bounded time.
  int suggestionBudgetMs = 500;
};

// The proofreader that needs nothing but dictionaries. It first decides the language of each
// sentence from the installed dictionaries and leaves sentences in any other language alone. It
// then fixes known misspellings, takes a dictionary suggestion only when it is close and clearly
// the best, and applies a few grammar and spacing rules: repeated words, a lone "i", sentence
// capitals, doubled spaces and spaces before punctuation. Correct words are never changed.
class BuiltinEngine final : public RewriteEngine {
 public:
  explicit BuiltinEngine(const ProofreaderOptions& options = {});
  RewriteOutcome rewrite(const RewriteJob& job) override;
  QString correct(const QString& text);
  const std::vector<std::unique_ptr<Language>>& languages() const { return languages_; }

 private:
  std::vector<std::unique_ptr<Language>> languages_;
  Language* english_ = nullptr;
  MisspellingList misspellings_;
  int suggestionBudgetMs_;
};

}  // namespace qm::server
