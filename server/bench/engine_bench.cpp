#include "BuiltinEngine.h"
#include "Paragraph.h"
#include "TextDiff.h"

#include <benchmark/benchmark.h>

namespace qm::server::bench {
namespace {


// What a first request pays: every unknown word is looked up by Hunspell's suggester.
// Each iteration gets a fresh engine, so no suggestion comes from the cache; loading the
// dictionaries is not timed.
void correctWithFreshEngines(benchmark::State& state, const QString& text) {
  for (auto _ : state) {
    state.PauseTiming();
    auto engine = std::make_unique<BuiltinEngine>();
    state.ResumeTiming();
    benchmark::DoNotOptimize(engine->correct(text));
    state.PauseTiming();
    engine.reset();
    state.ResumeTiming();
  }
}

void BM_BuiltinRewrite1000CharsColdCache(benchmark::State& state) { correctWithFreshEngines(state, paragraph()); }
BENCHMARK(BM_BuiltinRewrite1000CharsColdCache)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(5);

// The steady state of a running server: correction plus the annotations of the answer.
void BM_BuiltinRewrite1000CharsWithAnnotations(benchmark::State& state) {
  BuiltinEngine engine;
  const QString text = paragraph();
  engine.correct(text);
  for (auto _ : state) {
    const QString corrected = engine.correct(text);
    benchmark::DoNotOptimize(ChangeAnnotator::annotate(text, corrected));
  }
}
BENCHMARK(BM_BuiltinRewrite1000CharsWithAnnotations)->Unit(benchmark::kMillisecond)->Repetitions(5);

// The worst case a client can send: 16,000 characters of words no dictionary knows. The
// suggestion budget bounds it.
void BM_BuiltinRewrite16000CharsOfMadeUpWords(benchmark::State& state) {
  QString text;
  uint32_t seed = 12345;
  while (text.size() < 16000) {
    for (int i = 0; i < 7; ++i) {
      seed = seed * 1664525u + 1013904223u;
      text += QChar(u'a' + static_cast<char16_t>((seed >> 16) % 26));
    }
    text += u' ';
  }
  text.truncate(16000);
  correctWithFreshEngines(state, text);
}
BENCHMARK(BM_BuiltinRewrite16000CharsOfMadeUpWords)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Annotate16000Chars(benchmark::State& state) {
  BuiltinEngine engine;
  QString text;
  while (text.size() < 16000) text += paragraph() + u' ';
  text.truncate(16000);
  const QString corrected = engine.correct(text);
  for (auto _ : state) benchmark::DoNotOptimize(ChangeAnnotator::annotate(text, corrected));
}
BENCHMARK(BM_Annotate16000Chars)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qm::server::bench
