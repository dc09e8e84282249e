#include "BuiltinEngine.h"
#include "TextDiff.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace qm::server {
namespace {

// Loading seven dictionaries takes a while; the engine keeps nothing a test could disturb.
BuiltinEngine& engine() {
  static BuiltinEngine* shared = new BuiltinEngine();
  return *shared;
}

std::string corrected(const char* text) { return engine().correct(QString::fromUtf8(text)).toStdString(); }

// Correct text in every language we have a dictionary for, names, addresses, code and foreign
// words: not one character may change.
class LeavesAlone : public testing::TestWithParam<const char*> {};

TEST_P(LeavesAlone, CorrectText) { EXPECT_EQ(corrected(GetParam()), GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Engine, LeavesAlone,
    testing::Values(
        // names, accents and foreign words inside English
        "We flew from Zürich to São Paulo with José Müller.", "A naïve idea, déjà vu.",
        "Crème brûlée and jalapeño for dessert.", "She met Siobhan and Nguyen at the café.",
        "NASA and iPhone and McDonald work.", "Room 42b is free.", "Better onboarding.",
        "Mail bob@exampel.org now.", "See https://exampel.com/pathh?q=teh now.", "Run npm instal --save-dev.",
        "Call getUsrName() and read config_vals.",
        // options, calls and symbols of code keep even a misspelling they were named with
        "Use the --recieve-pack option.", "Pass -adress to the tool.", "Call the recieve() function.",
        "Type `recieve` in the shell.", "The variable $recieve holds it.", "Use the .NET runtime.", "Already correct text.", "",
        // other languages, accents and typography included
        "Je suis très heureux de vous voir.", "Nous nous sommes promenés au bord de l'eau ; quelle joie !",
        "Ich weiß nicht, ob die die richtige Straße ist.", "Die Bäume im Garten blühen schon.",
        "¿Dónde está la biblioteca? Está cerca de la plaza.", "El niño comió una manzana.",
        "O coração não se engana.", "A ação foi concluída ontem.",
        "Il ragazzo è andato a scuola. I bambini giocano.",
        // languages no dictionary here covers
        "Привет мир.", "Dit is een mooie dag in Amsterdam.", "Hyvää huomenta kaikille.",
        // a sentence without enough known words to tell its language
        "Lorem ipsum dolor sit amet.",
        // spacing and grammar rules must not touch
        "Nice :) and ;-) too.", "Add the :any suffix to the name.", "SIGHUP  This signal closes the server.", "He had had enough.", "Wait... then go.", "We met Dr. smith today.",
        "Use it, e.g. like this.", "Fine, i.e. good.", "  Indented line.", "Line one.\n\n  Line two.",
        "Visit example.com today.", "Version 2.0 is out.",
        // a repeat only in case is a placeholder and its value
        "Set the variable VAR with value VALUE first.",
        // unknown words that join known ones or take a prefix are coinages, not slips
        "This manpage documents the tool.", "Symbols may be mangled or unmangled.",
        "Il pacchetto viene riassemblato e scritto.", "Le sottovoci che non iniziano con una barra.",
        // the first and last letters are seldom the slip: a command is not a typo of a word
        "The server notifies systemd when it is ready.", "Sólo gencaches usa esta caché.",
        // a stray letter that is no neighbouring key is rarer than a missing one
        "Das Skript preinst wird zuerst ausgeführt.",
        // parts of a compound or of a bracketed word are not words of their own
        "L'operazione [A]ggiorna chiede conferma.",
        // identifiers joined by hyphens say nothing of the sentence's language
        "Exemples : linux-any, any-i386, hurd-any, eabi-any-any-arm, musl-any-any.",
        // a bracket after a full stop holds an aside; two spaces mark a deliberate sentence end
        "No funciona como se esperaba. (o, de forma aleatoria, falla.)",
        "Each page has a description.  apropos searches the descriptions.",
        "Le fichier est lu. répertoire-binaire doit exister.",
        // a full stop that shortens a word and a lower-case word after it
        "Prices rose in Sept. and fell in Oct. again.", "The paper by Smith et al. was cited.",
        "See the results, resp. the table below.",
        // a word alone in quotes is mentioned or a literal value, as written
        "The word 'teh' is a typo I make often.", "Set it to \"recieve\" as the tool spells it.",
        // single letters in a list are letters, not the pronoun
        "You can use the a, b, or i modifiers to move them.",
        // Portuguese spellings from before the 1990 reform
        "Se a actualização do pacote abortar, nada muda."));

struct Case {
  const char* input;
  const char* expected;
};

// The input names the case in test lists; by default they would show the pointers' bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << '"' << c.input << '"'; }

class Fixes : public testing::TestWithParam<Case> {};

TEST_P(Fixes, CorrectsWhatItShould) { EXPECT_EQ(corrected(GetParam().input), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Engine, Fixes,
    testing::Values(
        // known misspellings and missing apostrophes, keeping the word's case
        Case{"I saw teh cat.", "I saw the cat."}, Case{"Teh cat sat.", "The cat sat."},
        Case{"We recieved it.", "We received it."}, Case{"I have alot.", "I have a lot."},
        Case{"I dont know.", "I don't know."}, Case{"It doesnt matter.", "It doesn't matter."},
        // a suggestion close and clearly best
        Case{"The weather is beautful today.", "The weather is beautiful today."},
        Case{"She is a wonderfull singer.", "She is a wonderful singer."},
        // repeated words, but not the ones that are often meant
        Case{"It was the the best.", "It was the best."}, Case{"It was The the best.", "It was The best."},
        Case{"the the the end.", "The end."},
        // sentence capitals, in every language we cover
        Case{"hello there. how are you? fine!", "Hello there. How are you? Fine!"},
        Case{"\"hello,\" she said.", "\"Hello,\" she said."},
        Case{"je suis là. tu viens ?", "Je suis là. Tu viens ?"},
        // a lone i and its contractions
        Case{"Yes i think i'm right.", "Yes I think I'm right."},
        // doubled spaces and spaces before punctuation
        Case{"One  two   three.", "One two three."}, Case{"Yes , it works !", "Yes, it works!"},
        Case{"Je viens , merci .", "Je viens, merci."},
        // emoji are never split or changed
        Case{"Yes 👍🏽 teh family 👨‍👩‍👧 is 🇩🇪.", "Yes 👍🏽 the family 👨‍👩‍👧 is 🇩🇪."},
        Case{"🎉 great news.", "🎉 Great news."},
        // a hyphenated or possessive form is looked up whole
        Case{"The dates co-incided.", "The dates coincided."},
        Case{"The aircrafts' wings were new.", "The aircraft's wings were new."},
        // a repeat the correction made was not the writer's
        Case{"What she does doese matter.", "What she does does matter."},
        // a misspelling codespell gives several meanings is left to the writer
        Case{"The box containes books.", "The box containes books."},
        Case{"They were standars then.", "They were standars then."}));

TEST(Engine, DetectsTheLanguagesOfTheInstalledDictionaries) {
  QStringList codes;
  for (const auto& l : engine().languages()) codes << l->code();
  EXPECT_EQ(codes, (QStringList{"en", "fr", "de", "es", "pt", "it"}));
}

TEST(Engine, TakesOnlyAClearlyBestCloseSuggestion) {
  const QStringList qwerty{"qwertyuiop", "asdfghjkl", "zxcvbnm"};
  struct {
    const char* word;
    QStringList candidates;
    std::optional<QString> expected;
  } cases[] = {
      {"recieve", {"receive", "relieve"}, "receive"},        // a transposition beats a substitution
      {"occured", {"occurred", "cured"}, "occurred"},        // a doubled letter is cheap
      {"wonderdul", {"wonderful", "wondered"}, "wonderful"}, // d is next to f
      {"tge", {"the"}, std::nullopt},                        // short unknown words are mostly not slips
      {"cas", {"car", "cat"}, std::nullopt},                 // two equal candidates: the writer decides
      {"xqzzy", {"fuzzy"}, std::nullopt},                    // too far
      {"tres", {"tres", "tress", "trees"}, std::nullopt},    // equally close; the word itself is no fix
      {"cafe", {"Cafe", "cafe's"}, std::nullopt},            // no proper nouns or added apostrophes for a plain word
      {"realité", {"réalité", "realise"}, "réalité"},        // a missing accent is cheap
      {"réalité", {"realite"}, std::nullopt},                // accents are never removed
      {"alot", {"a lot"}, std::nullopt},                     // splits come only from the list
      {"dselect", {"select"}, std::nullopt},                 // the first letter is seldom the slip
      {"aquired", {"squired"}, std::nullopt},
      {"becuase", {"because"}, "because"},                   // a swap is still a slip, also at the start
      {"standars", {"standard"}, std::nullopt},              // nor the last: that is another form of the word
      {"copywrite", {"copywriter"}, std::nullopt},
      {"preinst", {"preist"}, std::nullopt},                 // a stray letter that is no neighbouring key
      {"capturd", {"capture", "captured"}, "captured"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clearBest(QString::fromUtf8(c.word), c.candidates, qwerty), c.expected) << c.word;
  }
}

TEST(Engine, LanguageAsksTheSuggesterOnlyWhenAllowed) {
  Language& english = *engine().languages().front();
  const QString word = QStringLiteral("beautfull");
  EXPECT_EQ(english.correction(word, false), std::nullopt) << "over budget: left alone";
  const auto fix = english.correction(word, true);
  EXPECT_EQ(english.correction(word, false), fix) << "cached answers stay free";
}

TEST(Engine, MisspellingListKeepsOnlyCertainFixes) {
  const auto dir = std::filesystem::path(testing::TempDir()) / "misspellings";
  std::filesystem::create_directories(dir);
  {
    std::ofstream(dir / "dictionary.txt") << "teh->the\nyoure->your, you're,\ndoesnt->doesn't, does not,\n"
                                             "clas->class, disabled because of name clash in c++\n";
    std::ofstream(dir / "dictionary_en-GB_to_en-US.txt") << "colour->color\n";
  }
  const auto list = MisspellingList::load(dir);
  EXPECT_EQ(list.correction("teh"), QStringLiteral("the"));
  EXPECT_EQ(list.correction("doesnt"), QStringLiteral("doesn't"));
  EXPECT_EQ(list.correction("youre"), std::nullopt);
  EXPECT_TRUE(list.isAmbiguous("youre")) << "known to be wrong; the writer picks the meaning";
  EXPECT_FALSE(list.isAmbiguous("teh"));
  EXPECT_EQ(list.correction("clas"), std::nullopt);
  EXPECT_EQ(list.correction("colour"), std::nullopt) << "British spelling is not a misspelling";
  EXPECT_GT(MisspellingList::load(ProofreaderOptions{}.misspellings).size(), 20000) << "codespell's list is installed";
}

TEST(Engine, RefusesTranslationWithAClearMessage) {
  RewriteJob job{QStringLiteral("Hello"), {}, QStringLiteral("German")};
  const RewriteOutcome out = engine().rewrite(job);
  ASSERT_TRUE(std::holds_alternative<EngineError>(out));
  const auto& error = std::get<EngineError>(out);
  EXPECT_EQ(error.status, 422);
  EXPECT_EQ(error.code, "translation_unavailable");
  EXPECT_NE(error.message.find("Translation is not available"), std::string::npos);
}

TEST(Engine, MissingDictionaryIsAnError) {
  EXPECT_THROW(BuiltinEngine(ProofreaderOptions{.dictionaries = "/nonexistent/xx_XX"}), std::runtime_error);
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
  expectConsistent(messy, engine().correct(messy));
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
