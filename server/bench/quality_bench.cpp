// The built-in proofreader's quality on text nobody on this project wrote (see quality-corpus):
// how many changes it makes to correct text in each language, and how many of Wikipedia's common
// misspellings it fixes, misses or makes worse. Skipped when QMS_QUALITY_CORPUS is not set.
#include "BuiltinEngine.h"
#include "TextDiff.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QHash>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace qm::server::bench {
namespace {

QStringList lines(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

const char* corpus() { return std::getenv("QMS_QUALITY_CORPUS"); }
bool verbose() { return std::getenv("QMS_QUALITY_VERBOSE") != nullptr; }

BuiltinEngine& engine(bool withList) {
  static BuiltinEngine* withMisspellings = new BuiltinEngine();
  static BuiltinEngine* dictionariesOnly = new BuiltinEngine(ProofreaderOptions{.misspellings = "/nonexistent"});
  return withList ? *withMisspellings : *dictionariesOnly;
}

// Typos in the manual pages themselves, checked by hand: their right fix is no change to correct
// text and is counted apart. A wrong fix of one still counts as a change.
bool fixesTypoInSource(const QString& before, const QString& after) {
  static const QHash<QString, QString> typos{
      {"ambigious", "ambiguous"},         {"specificed", "specified"},      {"then ", ""},
      {"angebotenene", "angebotenen"},    {"beinflussen", "beeinflussen"},  {"bekomen", "bekommen"},
      {"configuracion", "configuración"}, {"normalmenete", "normalmente"},  {"proporiciona", "proporciona"},
      {"almacenamento", "almacenamiento"}, {"constituito", "costituito"},   {"gerachie", "gerarchie"},
      {"affinche", "affinché"},
  };
  const auto it = typos.constFind(before);
  return it != typos.constEnd() && *it == after;
}

// Target: no change at all.
void BM_QualityCorrectText(benchmark::State& state, const char* language) {
  if (!corpus()) return state.SkipWithError("QMS_QUALITY_CORPUS is not set");
  const QStringList paragraphs = lines(QString::fromUtf8(corpus()) + "/correct-" + language + ".txt");
  if (paragraphs.isEmpty()) return state.SkipWithError("no paragraphs in the corpus");
  int64_t words = 0, changes = 0, wordChanges = 0, typosFixed = 0;
  for (auto _ : state) {
    words = changes = wordChanges = typosFixed = 0;
    for (const QString& p : paragraphs) {
      for (const Token& t : tokenize(p)) words += t.kind == Token::Kind::Word;
      const auto annotations = ChangeAnnotator::annotate(p, engine(true).correct(p));
      changes += static_cast<int64_t>(annotations.size());
      for (const auto& a : annotations) {
        // Spacing alone changes no word.
        const bool word = std::any_of(a.originalText.begin(), a.originalText.end(), [](QChar c) { return c.isLetterOrNumber(); });
        const bool typo = fixesTypoInSource(a.originalText, a.correctedText);
        wordChanges += word && !typo;
        typosFixed += typo;
        if (verbose()) {
          const qint64 from = std::max<qint64>(0, a.originalStartUtf16 - 40);
          std::fprintf(stderr, "%s: \"%s\" -> \"%s\" in \"%s\"\n", language, qPrintable(a.originalText), qPrintable(a.correctedText),
                       qPrintable(p.mid(from, a.originalEndUtf16 + 40 - from)));
        }
      }
    }
  }
  state.counters["paragraphs"] = static_cast<double>(paragraphs.size());
  state.counters["words"] = static_cast<double>(words);
  state.counters["changes"] = static_cast<double>(changes);
  state.counters["word_changes"] = static_cast<double>(wordChanges);
  state.counters["source_typos_fixed"] = static_cast<double>(typosFixed);
}
BENCHMARK_CAPTURE(BM_QualityCorrectText, en, "en")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_QualityCorrectText, fr, "fr")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_QualityCorrectText, de, "de")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_QualityCorrectText, es, "es")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_QualityCorrectText, it, "it")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_QualityCorrectText, pt, "pt")->Iterations(1)->Unit(benchmark::kMillisecond);

// Each misspelling in a plain English sentence. Real-word errors ("loose" for "lose") need
// grammar, not a dictionary; they are counted apart.
void BM_QualityMisspellings(benchmark::State& state, bool withList) {
  if (!corpus()) return state.SkipWithError("QMS_QUALITY_CORPUS is not set");
  const QStringList entries = lines(QString::fromUtf8(corpus()) + "/misspellings.tsv");
  if (entries.isEmpty()) return state.SkipWithError("no misspellings in the corpus");
  Language& english = *engine(withList).languages().front();
  int64_t nonWords = 0, fixed = 0, worse = 0, referenceWrong = 0, realWords = 0, realWordsChanged = 0;
  for (auto _ : state) {
    nonWords = fixed = worse = referenceWrong = realWords = realWordsChanged = 0;
    for (const QString& line : entries) {
      const QStringList parts = line.split(u'\t');
      if (parts.size() != 2 || parts[0].contains(u' ') || parts[1].contains(u' ')) continue;
      const QString wrong = parts[0], right = parts[1];
      // Wikipedia's list writes names in lower case; a capital the proofreader adds is no fault.
      const QString before = QStringLiteral("We thought about %1 for a while.").arg(wrong);
      const qsizetype prefix = QStringLiteral("We thought about ").size(), suffix = QStringLiteral(" for a while.").size();
      const QString after = engine(withList).correct(before).toLower();
      const QString expected = QStringLiteral("We thought about %1 for a while.").arg(right).toLower();
      if (english.accepts(wrong)) {
        ++realWords;
        realWordsChanged += after != before.toLower();
        continue;
      }
      ++nonWords;
      const QString ours = after.mid(prefix, after.size() - prefix - suffix);
      // A few of the list's corrections are misspelled themselves ("fontrier" -> "fontier"); a
      // word every dictionary knows in their place is counted apart, not as worse.
      const bool referenceIsWrong = !english.accepts(right) && !english.accepts(right.toLower()) && english.accepts(ours);
      if (after == expected) ++fixed;
      else if (after != before.toLower() && referenceIsWrong) ++referenceWrong;
      else if (after != before.toLower()) ++worse;
      if (verbose() && after != expected) {
        std::fprintf(stderr, "%s -> %s: %s\n", qPrintable(wrong), qPrintable(right), after == before ? "missed" : qPrintable(after));
      }
    }
  }
  state.counters["misspellings"] = static_cast<double>(nonWords);
  state.counters["fixed_pct"] = nonWords ? 100.0 * static_cast<double>(fixed) / static_cast<double>(nonWords) : 0;
  state.counters["worse"] = static_cast<double>(worse);
  state.counters["reference_wrong"] = static_cast<double>(referenceWrong);
  state.counters["real_words"] = static_cast<double>(realWords);
  state.counters["real_words_changed"] = static_cast<double>(realWordsChanged);
}
BENCHMARK_CAPTURE(BM_QualityMisspellings, withKnownMisspellings, true)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_QualityMisspellings, dictionariesOnly, false)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qm::server::bench
