#include "BuiltinEngine.h"
#include "TextDiff.h"

#include <gtest/gtest.h>

namespace qm::server {
namespace {

constexpr const char* kDictionary = "/usr/share/hunspell/en_US";


struct Case {
  const char* input;
  const char* expected;
};

// The input names the case in test lists; by default they would show the pointers' bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << '"' << c.input << '"'; }

class Fixes : public testing::TestWithParam<Case> {};

TEST_P(Fixes, CorrectsWhatItShouldAndLeavesTheRest) {
  BuiltinEngine engine(kDictionary);
  EXPECT_EQ(engine.correct(QString::fromUtf8(GetParam().input)).toStdString(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Engine, Fixes,
    testing::Values(
        // spelling, keeping the word's case
        Case{"I saw teh cat.", "I saw the cat."}, Case{"Teh cat sat.", "The cat sat."},
        Case{"We recieved it.", "We received it."}, Case{"I have alot.", "I have a lot."},
        Case{"Better onboarding.", "Better onboarding."},
        // repeated words, but not the ones that are often meant
        Case{"It was the the best.", "It was the best."}, Case{"It was The the best.", "It was The best."},
        Case{"He had had enough.", "He had had enough."},
        Case{"the the the end.", "The end."},
        // sentence capitals, not after abbreviations or inside addresses
        Case{"hello there. how are you? fine!", "Hello there. How are you? Fine!"},
        Case{"We met Dr. smith today.", "We met Dr. smith today."},
        Case{"Use it, e.g. like this.", "Use it, e.g. like this."},
        Case{"Visit example.com today.", "Visit example.com today."},
        Case{"Wait... then go.", "Wait... then go."},
        Case{"\"hello,\" she said.", "\"Hello,\" she said."},
        // a lone i and its contractions; i.e. stays
        Case{"Yes i think i'm right.", "Yes I think I'm right."},
        Case{"Fine, i.e. good.", "Fine, i.e. good."},
        // doubled spaces between words; indentation and line breaks stay
        Case{"One  two   three.", "One two three."}, Case{"  Indented line.", "  Indented line."},
        Case{"Line one.\n\n  Line two.", "Line one.\n\n  Line two."},
        // space before punctuation, but not emoticons or a leading dot
        Case{"Yes , it works !", "Yes, it works!"}, Case{"Nice :)", "Nice :)"},
        Case{"Use the .NET runtime.", "Use the .NET runtime."},
        // what it must leave alone
        Case{"NASA and iPhone and McDonald work.", "NASA and iPhone and McDonald work."},
        Case{"Mail bob@exampel.org now.", "Mail bob@exampel.org now."},
        Case{"Привет мир.", "Привет мир."}, Case{"Room 42b is free.", "Room 42b is free."},
        Case{"Already correct text.", "Already correct text."}, Case{"", ""},
        // emoji are never split or changed
        Case{"Yes 👍🏽 teh family 👨‍👩‍👧 is 🇩🇪.", "Yes 👍🏽 the family 👨‍👩‍👧 is 🇩🇪."},
        Case{"🎉 great news.", "🎉 Great news."}));

TEST(Engine, RefusesTranslationWithAClearMessage) {
  RewriteJob job{QStringLiteral("Hello"), {}, QStringLiteral("German")};
  BuiltinEngine engine(kDictionary);
  const RewriteOutcome out = engine.rewrite(job);
  ASSERT_TRUE(std::holds_alternative<EngineError>(out));
  const auto& error = std::get<EngineError>(out);
  EXPECT_EQ(error.status, 422);
  EXPECT_EQ(error.code, "translation_unavailable");
  EXPECT_NE(error.message.find("Translation is not available"), std::string::npos);
}

TEST(Engine, SpellerAsksTheSuggesterOnlyWhenAllowed) {
  Speller speller(kDictionary);
  EXPECT_EQ(speller.correction(QStringLiteral("recieved"), false), std::nullopt) << "over budget: left alone";
  EXPECT_EQ(speller.correction(QStringLiteral("recieved"), true), QStringLiteral("received"));
  EXPECT_EQ(speller.correction(QStringLiteral("recieved"), false), QStringLiteral("received")) << "cached answers stay free";
  EXPECT_EQ(speller.correction(QStringLiteral("received"), true), std::nullopt);
  EXPECT_EQ(speller.correction(QStringLiteral("Zqxjvbk"), true), std::nullopt) << "no suggestion: unchanged";
}

TEST(Engine, MissingDictionaryIsAnError) {
  EXPECT_THROW(BuiltinEngine("/nonexistent/xx_XX"), std::runtime_error);
}

TEST(Text, CountsUserPerceivedCharacters) {
  struct {
    const char16_t* text;
    qsizetype count;
  } cases[] = {{u"", 0}, {u"abc", 3}, {u"a\r\nb", 3}, {u"e\u0301", 1}, {u"🇩🇪", 1}, {u"👍🏽", 1},
               {u"👨‍👩‍👧x", 2}, {u"日本語", 3}};
  for (const auto& c : cases) EXPECT_EQ(graphemeCount(QString::fromUtf16(c.text)), c.count) << QString::fromUtf16(c.text).toStdString();
}

TEST(Text, TokensNeverSplitAnEmojiSequence) {
  const auto tokens = tokenize(u"don't 👨‍👩‍👧, ok");
  std::vector<QString> texts;
  for (const auto& t : tokens) texts.push_back(t.text);
  EXPECT_EQ(texts, (std::vector<QString>{QStringLiteral(u"don't"), QStringLiteral(u" "), QStringLiteral(u"👨‍👩‍👧"), QStringLiteral(u","), QStringLiteral(u" "), QStringLiteral(u"ok")}));
}

// Offsets and passages must agree, and applying the changes must give the corrected text.
void expectConsistent(const QString& original, const QString& corrected) {
  const auto annotations = ChangeAnnotator::annotate(original, corrected);
  QString rebuilt;
  qint64 at = 0;
  qint64 lastCorrectedEnd = 0;
  for (const auto& a : annotations) {
    ASSERT_LE(a.originalStartUtf16, a.originalEndUtf16);
    ASSERT_LE(a.correctedStartUtf16, a.correctedEndUtf16);
    ASSERT_LE(a.originalEndUtf16, original.size());
    ASSERT_LE(a.correctedEndUtf16, corrected.size());
    EXPECT_EQ(original.mid(a.originalStartUtf16, a.originalEndUtf16 - a.originalStartUtf16), a.originalText);
    EXPECT_EQ(corrected.mid(a.correctedStartUtf16, a.correctedEndUtf16 - a.correctedStartUtf16), a.correctedText);
    EXPECT_NE(a.originalText, a.correctedText);
    EXPECT_GE(a.originalStartUtf16, at) << "annotations overlap or are out of order";
    // The untouched stretch before a change is the same on both sides.
    EXPECT_EQ(original.mid(at, a.originalStartUtf16 - at), corrected.mid(lastCorrectedEnd, a.correctedStartUtf16 - lastCorrectedEnd));
    rebuilt += original.mid(at, a.originalStartUtf16 - at) + a.correctedText;
    at = a.originalEndUtf16;
    lastCorrectedEnd = a.correctedEndUtf16;
  }
  rebuilt += original.mid(at);
  EXPECT_EQ(rebuilt, corrected);
}

TEST(Annotations, AlwaysCoverExactlyTheirPassages) {
  const std::pair<const char16_t*, const char16_t*> pairs[] = {
      {u"I saw teh cat.", u"I saw the cat."},
      {u"the the end", u"The end"},
      {u"😀 teh 🇩🇪 cat  sat .", u"😀 the 🇩🇪 cat sat."},
      {u"abc", u""},
      {u"", u"new text"},
      {u"Completely different words here.", u"Nothing in common at all!"},
      {u"a b c d e f", u"a x c y e z"},
      {u"Line one\nline two", u"Line one\nLine two\n"},
  };
  for (const auto& [o, c] : pairs) {
    SCOPED_TRACE(QString::fromUtf16(o).toStdString());
    expectConsistent(QString::fromUtf16(o), QString::fromUtf16(c));
  }
  // And on the engine's own output for a messy paragraph.
  const QString messy = QStringLiteral(u"i think teh the plan  is good , but  we recieved 👍🏽 it late. anyway");
  BuiltinEngine engine(kDictionary);
  expectConsistent(messy, engine.correct(messy));
}

TEST(Annotations, OffsetsCountUtf16UnitsAcrossEmoji) {
  const auto a = ChangeAnnotator::annotate(QStringLiteral(u"👍🏽 teh"), QStringLiteral(u"👍🏽 the"));
  ASSERT_EQ(a.size(), 1u);
  // 👍🏽 is four UTF-16 units, then a space.
  EXPECT_EQ(a[0], (ChangeAnnotation{QStringLiteral(u"spelling"), 5, 8, 5, 8, QStringLiteral(u"teh"), QStringLiteral(u"the")}));
}

TEST(Annotations, TouchingChangesMergeAndSeparateOnesDoNot) {
  EXPECT_EQ(ChangeAnnotator::annotate(QStringLiteral(u"teh cat"), QStringLiteral(u"the dog")).size(), 2u);
  const auto merged = ChangeAnnotator::annotate(QStringLiteral(u"a ,b"), QStringLiteral(u"a, b"));
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].originalText, QStringLiteral(u" ,"));
  EXPECT_EQ(merged[0].correctedText, QStringLiteral(u", "));
  EXPECT_TRUE(ChangeAnnotator::annotate(QStringLiteral(u"same"), QStringLiteral(u"same")).empty());
}

TEST(Annotations, KindsFollowWhatChanged) {
  struct {
    const char16_t* before;
    const char16_t* after;
    char16_t next;
    const char* kind;
  } cases[] = {
      {u"teh", u"the", 0, "spelling"},        {u"recieved", u"received", 0, "spelling"},
      {u"i", u"I", 0, "grammar"},             {u"the the", u"the", 0, "grammar"},
      {u"  ", u" ", u'w', "style"},           {u" ", u"", u',', "punctuation"},
      {u"end", u"end.", 0, "punctuation"},    {u"big", u"enormous", 0, "style"},
      {u"walk fast", u"run quickly", 0, "style"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ChangeAnnotator::classify(QStringView(c.before), QStringView(c.after), QChar(c.next)).toStdString(), c.kind)
        << QString::fromUtf16(c.before).toStdString();
  }
}

}  // namespace
}  // namespace qm::server
