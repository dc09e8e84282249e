#include "BuiltinEngine.h"

#include "TextDiff.h"

#include <chrono>

namespace qm::server {

namespace {

using Kind = Token::Kind;

// A token and the language of its sentence (none: a language no dictionary covers).
struct Piece {
  Kind kind;
  QString text;
  Language* language = nullptr;
  bool sentenceInitial = false;
  bool technical = false;  // inside an address, a path, a handle or code
  bool joined = false;     // part of a compound or a bracketed word ("co-op", "[A]dd")
  bool corrected = false;  // changed by the spelling step
  bool lettersNamed = false;  // its sentence names single letters ("the a, b or i options")
  bool abbreviation = false;  // a word that its full stop shortens ("resp.", "Sept.")
  bool quoted = false;        // alone between quotes: a word mentioned or a literal value
};

bool isWord(const std::vector<Piece>& t, size_t k) { return k < t.size() && t[k].kind == Kind::Word; }
bool isPunct(const std::vector<Piece>& t, size_t k, QStringView set) {
  return k < t.size() && t[k].kind == Kind::Punct && t[k].text.size() == 1 && set.contains(t[k].text[0]);
}
// Punctuation or a symbol ("$", "`" and "|" are symbols to Unicode).
bool isMark(const std::vector<Piece>& t, size_t k, QStringView set) {
  return k < t.size() && (t[k].kind == Kind::Punct || t[k].kind == Kind::Other) && t[k].text.size() == 1 && set.contains(t[k].text[0]);
}
bool isInlineSpace(const Piece& t) { return t.kind == Kind::Space && !t.text.contains(u'\n') && !t.text.contains(u'\r'); }
bool isApostrophe(QChar c) { return c == u'\'' || c == u'\u2019'; }

bool isLowercaseWord(const QString& w) {
  for (QChar c : w) {
    if (c.isUpper() || c.isDigit()) return false;
  }
  return w.size() > 0 && w[0].isLetter();
}

bool isCapitalisedWord(const QString& w) { return w.size() > 1 && w[0].isUpper() && isLowercaseWord(w.mid(1)); }

bool isLettersOnly(const QString& w) {
  for (QChar c : w) {
    if (!c.isLetter() && !isApostrophe(c)) return false;
  }
  return !w.isEmpty() && w[0].isLetter();
}

// Part of an address, a path, a handle or a file name rather than prose.
bool looksTechnical(const std::vector<Piece>& t, size_t k) {
  if (k > 0 && isPunct(t, k - 1, u"@#/\\_")) return true;
  if (k > 1 && isPunct(t, k - 1, u".") && isWord(t, k - 2)) return true;
  if (isPunct(t, k + 1, u"@/\\_")) return true;
  if (isPunct(t, k + 1, u".") && isWord(t, k + 2)) return true;
  return false;
}

bool isLoneI(const std::vector<Piece>& t, size_t k) {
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

QString withCaseOf(const QString& original, QString suggestion) {
  if (!original.isEmpty() && original[0].isUpper() && !suggestion.isEmpty()) suggestion[0] = suggestion[0].toUpper();
  return suggestion;
}

bool isAbbreviation(const QString& word) {
  static const QStringList known = {QStringLiteral("mr"),  QStringLiteral("mrs"), QStringLiteral("ms"),  QStringLiteral("dr"),  QStringLiteral("prof"), QStringLiteral("st"),
                                    QStringLiteral("vs"),  QStringLiteral("etc"), QStringLiteral("inc"), QStringLiteral("ltd"), QStringLiteral("jr"),   QStringLiteral("sr"),
                                    QStringLiteral("no"),  QStringLiteral("fig"), QStringLiteral("cf"),  QStringLiteral("approx"), QStringLiteral("e.g"), QStringLiteral("i.e"),
                                    QStringLiteral("bzw"), QStringLiteral("usw"), QStringLiteral("mme"), QStringLiteral("sra"), QStringLiteral("sr"),  QStringLiteral("nr"),
                                    QStringLiteral("al"),  QStringLiteral("resp")};
  return word.size() == 1 || known.contains(word.toLower());
}

// A full stop, question or exclamation mark that ends a sentence: not inside an ellipsis, not
// after an abbreviation, and followed by space or the end of the text.
bool endsSentence(const std::vector<Piece>& s, size_t k) {
  if (!isPunct(s, k, u".!?")) return false;
  const bool ellipsis = k > 0 && isPunct(s, k - 1, u".");
  const bool abbreviation = s[k].text == QStringLiteral(".") && k > 0 && isWord(s, k - 1) &&
                            (isAbbreviation(s[k - 1].text) || s[k - 1].abbreviation);
  const bool followedBySpace = k + 1 < s.size() && s[k + 1].kind == Kind::Space;
  return followedBySpace && !ellipsis && !abbreviation;
}

bool opensSentence(const std::vector<Piece>& s, size_t k) { return isPunct(s, k, u"\"'\u201C\u2018\u00AB([\u00BF\u00A1"); }
// A bracket after a full stop often holds an aside that the writer keeps in lower case.
bool opensCapitalisedSentence(const std::vector<Piece>& s, size_t k) { return isPunct(s, k, u"\"'\u201C\u2018\u00AB\u00BF\u00A1"); }

constexpr QStringView kJoiners = u"-\u2010\u2011[](){}\u00A1\u00BF";
bool isJoined(const std::vector<Piece>& t, size_t k) {
  return (k > 1 && isPunct(t, k - 1, kJoiners) && isWord(t, k - 2)) || (isPunct(t, k + 1, kJoiners) && isWord(t, k + 2));
}

// The same word twice; a capital on the first letter only ("The the") still repeats it, but
// "value VALUE" is a placeholder and its value.
bool repeats(const QString& a, const QString& b) {
  return a.size() == b.size() && !a.isEmpty() && a[0].toLower() == b[0].toLower() && QStringView(a).mid(1) == QStringView(b).mid(1);
}

void capitaliseFirst(QString& w) {
  if (w[0].isHighSurrogate()) return;
  w[0] = w[0].toUpper();
}

}  // namespace

BuiltinEngine::BuiltinEngine(const ProofreaderOptions& options)
    : languages_(loadLanguages(options.dictionaries)),
      misspellings_(MisspellingList::load(options.misspellings)),
      suggestionBudgetMs_(options.suggestionBudgetMs) {
  for (auto& l : languages_) {
    if (l->code() == u"en") english_ = l.get();
  }
}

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
  std::vector<Piece> t;
  for (Token& tok : tokenize(text)) t.push_back(Piece{tok.kind, std::move(tok.text)});

  // Anything written without spaces that has an address's or code's marks is left whole.
  for (size_t begin = 0; begin < t.size();) {
    size_t end = begin;
    bool technical = false;
    while (end < t.size() && t[end].kind != Kind::Space) {
      // Also an option ("--dry-run", "-v") and a call or a manual's reference ("open()", "ls(1)").
      technical = technical || isMark(t, end, u"@/\\_=#<>{}`|~^$") ||
                  (isPunct(t, end, u".") && end > begin && isWord(t, end - 1) && isWord(t, end + 1)) ||
                  (end == begin && isPunct(t, end, u"-") && (isWord(t, end + 1) || isPunct(t, end + 1, u"-"))) ||
                  (isWord(t, end) && isPunct(t, end + 1, u"("));
      ++end;
    }
    for (size_t k = begin; k < end; ++k) t[k].technical = technical;
    begin = std::max(end, begin + 1);
  }
  auto anyAccepts = [&](const QString& w) {
    return std::any_of(languages_.begin(), languages_.end(), [&](const auto& l) { return l->accepts(w); });
  };
  for (size_t k = 0; k < t.size(); ++k) {
    if (t[k].kind != Kind::Word) continue;
    const QString& w = t[k].text;
    t[k].joined = isJoined(t, k);
    t[k].quoted = k > 0 && isPunct(t, k - 1, u"'\"\u2018\u201C\u00AB\u201E") && isPunct(t, k + 1, u"'\"\u2019\u201D\u00BB\u201C");
    // A full stop and then a lower-case word: after a short capitalised word ("Sept.") or a
    // word no dictionary knows ("resp.") it shortens the word rather than ending a sentence;
    // some dictionaries know their abbreviations with the stop ("Bsp.").
    if (!isPunct(t, k + 1, u".") || !isLettersOnly(w) || t[k].technical) continue;
    const bool lowerNext = k + 3 < t.size() && isInlineSpace(t[k + 2]) && isWord(t, k + 3) && isLowercaseWord(t[k + 3].text);
    const bool shortName = isCapitalisedWord(w) && w.size() <= 4;
    t[k].abbreviation = (lowerNext && (shortName || (isLowercaseWord(w) && !anyAccepts(w)))) ||
                        (!anyAccepts(w) && anyAccepts(w + u'.'));
  }

  // Sentences: the text between sentence ends and line breaks.
  std::vector<std::pair<size_t, size_t>> sentences;
  for (size_t begin = 0, k = 0; k < t.size(); ++k) {
    const bool lineBreak = t[k].kind == Kind::Space && !isInlineSpace(t[k]);
    if (lineBreak || endsSentence(t, k) || k + 1 == t.size()) {
      sentences.emplace_back(begin, k + 1);
      begin = k + 1;
    }
  }

  // The language of each sentence is the one whose dictionaries know the most of its words
  // (a known misspelling counts for English); a tie goes to the language of the whole text.
  const size_t n = languages_.size();
  auto isCandidate = [&](size_t k) {
    const QString& w = t[k].text;
    return isLettersOnly(w) && !t[k].technical && (isLowercaseWord(w) || (t[k].sentenceInitial && isCapitalisedWord(w)));
  };
  auto isSingleLetter = [&](size_t k) {
    const QString& w = t[k].text;
    return w.size() == 1 && w[0].isLower() && w != u"a" && w != u"i";
  };
  std::vector<std::vector<int>> known(sentences.size(), std::vector<int>(n, 0));
  std::vector<int> words(sentences.size(), 0);
  std::vector<int> textKnown(n, 0);
  int textWords = 0;
  for (size_t s = 0; s < sentences.size(); ++s) {
    bool first = true;
    bool lettersNamed = false;
    for (size_t k = sentences[s].first; k < sentences[s].second; ++k) {
      lettersNamed = lettersNamed || (t[k].kind == Kind::Word && isSingleLetter(k));
      if (t[k].kind != Kind::Word) {
        if (t[k].kind == Kind::Punct && !opensSentence(t, k)) first = false;
        continue;
      }
      t[k].sentenceInitial = first;
      first = false;
      // Short words ("i", "en", "er", "a") are shared by too many languages to tell them apart,
      // and identifiers joined by hyphens ("linux-any") belong to none.
      if (!isCandidate(k) || t[k].text.size() < 3 || t[k].joined) continue;
      ++words[s];
      for (size_t l = 0; l < n; ++l) {
        Language* language = languages_[l].get();
        if (language->accepts(t[k].text) ||
            (language == english_ && misspellings_.correction(t[k].text.toLower()))) {
          ++known[s][l];
        }
      }
    }
    for (size_t k = sentences[s].first; k < sentences[s].second; ++k) t[k].lettersNamed = lettersNamed;
    textWords += words[s];
    for (size_t l = 0; l < n; ++l) textKnown[l] += known[s][l];
  }
  auto choose = [&](const std::vector<int>& score, int total, Language* tieBreak) -> Language* {
    int best = 0;
    std::vector<Language*> leaders;
    for (size_t l = 0; l < n; ++l) {
      if (score[l] > best) {
        best = score[l];
        leaders = {languages_[l].get()};
      } else if (score[l] == best && best > 0) {
        leaders.push_back(languages_[l].get());
      }
    }
    // Most words known: a few misspellings lower the share, foreign text lowers it far more.
    if (best == 0 || best * 5 < total * 3) return nullptr;
    if (leaders.size() == 1) return leaders.front();
    return std::find(leaders.begin(), leaders.end(), tieBreak) != leaders.end() ? tieBreak : nullptr;
  };
  Language* textLanguage = choose(textKnown, textWords, nullptr);
  for (size_t s = 0; s < sentences.size(); ++s) {
    Language* language = choose(known[s], words[s], textLanguage);
    for (size_t k = sentences[s].first; k < sentences[s].second; ++k) t[k].language = language;
  }

  auto isCertain = [&](const QString& fix) {
    for (const QString& part : fix.split(u' ')) {
      if (!english_->accepts(part)) return false;
    }
    return true;
  };
  // A hyphenated compound ("co-incided") or a possessive plural ("aircrafts'") as the list has it.
  auto correctWhole = [&](std::vector<Piece>& p, size_t k) {
    if (p[k].technical || !isLettersOnly(p[k].text)) return false;
    size_t end = k + 1;
    QString whole = p[k].text;
    if (!(k > 1 && isPunct(p, k - 1, u"-") && isWord(p, k - 2))) {
      while (isPunct(p, end, u"-") && isWord(p, end + 1)) {
        whole += p[end].text + p[end + 1].text;
        end += 2;
      }
    }
    if (end == k + 1 && isPunct(p, k + 1, u"'\u2019") && !isWord(p, k + 2)) {
      whole += u'\'';
      ++end;
    }
    if (end == k + 1) return false;
    const auto fix = misspellings_.correction(whole.toLower());
    if (!fix || !isCertain(*fix)) return false;
    p[k].text = withCaseOf(p[k].text, *fix);
    p[k].corrected = true;
    for (size_t j = k + 1; j < end; ++j) p[j] = Piece{Kind::Other, QString(), p[j].language};
    return true;
  };

  const auto suggestionDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(suggestionBudgetMs_);
  for (size_t k = 0; k < t.size(); ++k) {
    Language* language = t[k].language;
    if (t[k].kind != Kind::Word || !language) continue;
    QString& w = t[k].text;
    if (language == english_ && isLoneI(t, k) && !t[k].lettersNamed) {
      w[0] = u'I';
      t[k].corrected = true;
      continue;
    }
    if (language == english_ && correctWhole(t, k)) continue;
    // Names, acronyms, code, words from another alphabet and words quoted as written are left.
    if (w.size() < 2 || t[k].quoted || !isCandidate(k) || !language->writes(w) || language->accepts(w)) continue;
    if (language == english_) {
      if (auto fix = misspellings_.correction(w.toLower())) {
        // A possessive plural ("aircrafts'") needs a fix that is still a plural.
        const bool possessive = isPunct(t, k + 1, u"'\u2019") && w.endsWith(u's') && !isWord(t, k + 2);
        if (isCertain(*fix) && (!possessive || fix->endsWith(u's'))) {
          w = withCaseOf(w, *fix);
          t[k].corrected = true;
        }
        continue;
      }
      // Known to be wrong, but with several meanings: the writer chooses.
      if (misspellings_.isAmbiguous(w.toLower())) continue;
    }
    // A capitalised word that starts a sentence may be a name: only the list above corrects it.
    if (!isLowercaseWord(w) || w.size() < 3 || std::any_of(w.begin(), w.end(), isApostrophe)) continue;
    // A part of a compound is no word of its own, and a coinage or an older spelling is no slip.
    if (t[k].joined || language->isCoinage(w) || language->isOlderSpelling(w)) continue;
    const bool foreign = std::any_of(languages_.begin(), languages_.end(),
                                     [&](const auto& other) { return other.get() != language && other->accepts(w); });
    if (foreign) continue;
    const bool maySuggest = std::chrono::steady_clock::now() < suggestionDeadline;
    if (auto fix = language->correction(w, maySuggest)) {
      w = *fix;
      t[k].corrected = true;
    }
  }

  // Repeated words, in English only: "nous nous" and "die die" are often right; "had had" and
  // "that that" are often meant.
  std::vector<Piece> r;
  r.reserve(t.size());
  for (Piece& tok : t) {
    if (tok.kind == Kind::Word && tok.language == english_ && english_ && r.size() >= 2 && isInlineSpace(r.back()) &&
        r[r.size() - 2].kind == Kind::Word && repeats(r[r.size() - 2].text, tok.text) && tok.text[0].isLetter() &&
        !tok.corrected && !r[r.size() - 2].corrected) {
      const QString lower = tok.text.toLower();
      if (lower != QStringLiteral("had") && lower != QStringLiteral("that")) {
        r.pop_back();
        continue;
      }
    }
    r.push_back(std::move(tok));
  }

  // Spaces before punctuation, and doubled spaces between words. French sets a space before
  // ; : ! ? and that stays.
  std::vector<Piece> s;
  s.reserve(r.size());
  for (size_t k = 0; k < r.size(); ++k) {
    Piece& tok = r[k];
    if (tok.language && isInlineSpace(tok) && !s.empty() && s.back().kind != Kind::Space) {
      const bool french = tok.language->code() == u"fr";
      // A mark glued to what follows it belongs to that: an emoticon, ".bashrc", ":any", "::".
      const bool glued = k + 2 < r.size() && r[k + 2].kind != Kind::Space;
      if (isPunct(r, k + 1, french ? u",." : u",.;:!?") && !glued) continue;
      // Two spaces after a full stop are a style some writers keep.
      const bool afterSentence = isPunct(s, s.size() - 1, u".!?:");
      // A term at the start of a line, spaces, and a capital: the columns of a list of terms.
      const bool firstOfLine = s.back().kind == Kind::Word && (s.size() == 1 || (s[s.size() - 2].kind == Kind::Space && !isInlineSpace(s[s.size() - 2])));
      const bool column = firstOfLine && isWord(r, k + 1) && r[k + 1].text[0].isUpper();
      if (k + 1 < r.size() && !afterSentence && !column && tok.text.size() > 1 && tok.text.count(u' ') == tok.text.size()) {
        tok.text = QStringLiteral(" ");
      }
    }
    s.push_back(std::move(tok));
  }

  // A capital at the start of each sentence.
  bool sentenceStart = true;
  for (size_t k = 0; k < s.size(); ++k) {
    Piece& tok = s[k];
    switch (tok.kind) {
      case Kind::Word:
        // A command or a name written in lower case ("dpkg is ...") keeps its case, and so does a
        // hyphenated placeholder ("file-name must exist").
        if (sentenceStart && tok.language && isLowercaseWord(tok.text) && !looksTechnical(s, k) && !tok.joined &&
            (tok.language->accepts(tok.text) || (tok.language == english_ && isLoneI(s, k)))) {
          capitaliseFirst(tok.text);
        }
        sentenceStart = false;
        break;
      case Kind::Punct:
        // Two spaces after a sentence mark a deliberate end: a lower-case word there is kept on
        // purpose (a command or a placeholder, as manuals write them).
        if (isPunct(s, k, u".!?")) sentenceStart = endsSentence(s, k) && !(isInlineSpace(s[k + 1]) && s[k + 1].text.size() > 1);
        else if (!opensCapitalisedSentence(s, k)) sentenceStart = false;
        break;
      case Kind::Space:
      case Kind::Other:
        break;
    }
  }

  QString out;
  out.reserve(text.size());
  for (const Piece& tok : s) out += tok.text;
  return out;
}

}  // namespace qm::server
