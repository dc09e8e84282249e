// Any text through the tokenizer, the built-in proofreader and the change annotations: nothing
// crashes, tokens give back the text, and the annotations rebuild the corrected text exactly.
#include "BuiltinEngine.h"
#include "TextDiff.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

using namespace qm::server;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void checkAnnotations(const QString& original, const QString& corrected) {
  QString rebuilt;
  qint64 at = 0;
  for (const ChangeAnnotation& a : ChangeAnnotator::annotate(original, corrected)) {
    check(a.originalStartUtf16 >= at && a.originalStartUtf16 <= a.originalEndUtf16 && a.originalEndUtf16 <= original.size());
    check(a.correctedStartUtf16 <= a.correctedEndUtf16 && a.correctedEndUtf16 <= corrected.size());
    check(original.mid(a.originalStartUtf16, a.originalEndUtf16 - a.originalStartUtf16) == a.originalText);
    check(corrected.mid(a.correctedStartUtf16, a.correctedEndUtf16 - a.correctedStartUtf16) == a.correctedText);
    rebuilt += original.mid(at, a.originalStartUtf16 - at) + a.correctedText;
    at = a.originalEndUtf16;
  }
  rebuilt += original.mid(at);
  check(rebuilt == corrected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Loading is slow and the engine keeps no state that matters. The suggester is Hunspell's code,
  // not ours: a small budget keeps the runs fast and still sends some words through it.
  static auto* engine = new BuiltinEngine(ProofreaderOptions{.suggestionBudgetMs = 2});
  if (size > 1024) return 0;
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

  QString joined;
  for (const Token& t : tokenize(text)) {
    check(!t.text.isEmpty());
    joined += t.text;
  }
  check(joined == text);
  check(graphemeCount(text) <= text.size());

  checkAnnotations(text, engine->correct(text));
  // Two unrelated texts, as a language model may answer.
  const qsizetype half = text.size() / 2;
  checkAnnotations(text.left(half), text.mid(half));
  return 0;
}
