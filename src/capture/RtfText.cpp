// The RTF path of the clipboard text extractor: a reader of our own that keeps a document's text
// and drops its formatting, tables of fonts, colours and styles, pictures and other destinations.
#include "capture/PasteboardTextExtractor.h"

#include "core/TextTrim.h"

#include <QStringDecoder>

#include <map>
#include <memory>
#include <vector>

namespace qm {

namespace {

// Used when the document names no code page. It is also the fallback when a code page has no
// decoder or the decoder cache is full.
constexpr int defaultCodePage = 1252;
// Distinct code pages a document may switch between before further ones read as the default.
constexpr std::size_t maxCodePages = 16;

// Groups whose content is not document text.
bool isSkippedDestination(QByteArrayView word)
{
    // Matched exactly and case-sensitively by a linear scan.
    static constexpr const char* skipped[] = {
        "colortbl", "stylesheet", "info", "pict", "header", "headerl", "headerr", "headerf",
        "footer", "footerl", "footerr", "footerf", "listtable", "listoverridetable", "revtbl", "rsidtbl",
        "generator", "xmlnstbl", "themedata", "colorschememapping", "datastore", "latentstyles", "fldinst",
        "object", "objdata", "nonshppict", "shpinst", "footnote", "annotation", "atnid", "atnauthor",
        "bkmkstart", "bkmkend", "template", "docvar", "userprops", "xe", "tc", "txe", "pn", "filetbl",
        "ftnsep", "ftnsepc", "aftnsep", "aftnsepc", "ftncn", "aftncn", "pgdsctbl", "listpicture",
        "expandedcolortbl", "mmathPr", "password", "operator", "author", "title", "subject", "keywords",
        "comment", "doccomm", "company", "category", "hlinkbase", "falt", "panose", "leveltext", "levelnumbers",
    };
    for (const char* name : skipped)
        if (word == QByteArrayView(name)) return true;
    return false;
}

// Pushed at each '{' and restored at the matching '}', so anything a control word changes inside a
// group ends with that group.
struct GroupState {
    int unicodeSkip = 1; // \ucN: characters that stand in for each \uN
    // Once set, nested groups inherit it, so nothing beneath the group produces text.
    bool skip = false;
    // While set, control words are read only as font definitions.
    bool fontTable = false;
    std::int64_t font = -1; // \fN; its character set decides how \'hh bytes read
};

// Groups nested deeper than this share one saved state: each one's end restores the state the
// first of them began with. Real documents nest a few dozen deep; the bound keeps memory flat on
// hostile ones while their text is still read.
constexpr std::size_t maxGroupDepth = 1024;

// Fonts whose character sets a document may declare before further ones are ignored.
constexpr std::size_t maxFonts = 4096;

// The Windows code page of an RTF font character set; nothing for the document's own.
std::optional<int> codePageOfCharset(std::int64_t charset)
{
    switch (charset) {
    case 0: return 1252;
    case 77: return 10000;
    case 128: return 932;
    case 129: return 949;
    case 134: return 936;
    case 136: return 950;
    case 161: return 1253;
    case 162: return 1254;
    case 163: return 1258;
    case 177: return 1255;
    case 178: return 1256;
    case 186: return 1257;
    case 204: return 1251;
    case 222: return 874;
    case 238: return 1250;
    case 255: return 850;
    // A charset missing from this switch leaves the font without a mapping, so its bytes use the
    // document's code page.
    default: return std::nullopt;
    }
}

// A single-pass reader that is used once per document. It appends text to m_out and buffers 8-bit
// bytes in m_bytes until a change of font, code page or group forces them to be decoded.
class RtfReader {
public:
    explicit RtfReader(QByteArrayView data) : m_data(data) {}

    std::optional<QString> read()
    {
        // The data must begin with "{\rtf" at its first byte; leading whitespace is rejected.
        if (!m_data.startsWith("{\\rtf")) return std::nullopt;
        std::vector<GroupState> stack;
        std::size_t deeper = 0; // groups open beyond the bound
        GroupState deepestSaved;
        // An alias of m_state, so currentCodePage sees the font of the group being read.
        GroupState& state = m_state;
        qsizetype i = 0;
        const qsizetype n = m_data.size();
        while (i < n) {
            const char c = m_data[i];
            if (c == '{') {
                // Bytes buffered so far are decoded under the state they were read in, before this
                // group can change the font.
                flushBytes();
                if (stack.size() < maxGroupDepth) stack.push_back(state);
                else if (deeper++ == 0) deepestSaved = state;
                m_pendingSkip = 0;
                ++i;
            } else if (c == '}') {
                flushBytes();
                m_pendingSkip = 0;
                if (deeper > 0) {
                    --deeper;
                    state = deepestSaved;
                    ++i;
                    continue;
                }
                // A stray '}' with no open group ends reading.
                if (stack.empty()) break;
                state = stack.back();
                stack.pop_back();
                // Anything after the outermost group closes is ignored.
                if (stack.empty()) break; // the document's own group has closed
                ++i;
            } else if (c == '\\') {
                i = control(i + 1, state);
            } else if (c == '\r' || c == '\n') {
                // Raw line breaks in RTF source are not text; breaks come from \par, \line and
                // similar words.
                ++i;
            } else {
                if (consumeSkipped()) {
                    ++i;
                    continue;
                }
                if (!state.skip) {
                    if (c == '\t') text(u'\t');
                    else if (static_cast<unsigned char>(c) < 0x80) text(QChar::fromLatin1(c));
                    else m_bytes.append(c);
                }
                ++i;
            }
        }
        flushBytes();
        const QString trimmed = trimmedWhitespaceAndNewlines(m_out);
        // Empty output gives nothing, so the clipboard extractor moves on to HTML.
        if (trimmed.isEmpty()) return std::nullopt;
        return trimmed;
    }

private:
    // A character standing in for the last \uN is dropped.
    bool consumeSkipped()
    {
        if (m_pendingSkip <= 0) return false;
        --m_pendingSkip;
        return true;
    }

    void text(QChar c)
    {
        // Buffered bytes are decoded first, so they precede c in the output.
        flushBytes();
        m_out.append(c);
    }

    void flushBytes()
    {
        if (m_bytes.isEmpty()) return;
        // The code page is taken at flush time, which is why every font or code page change
        // flushes first.
        QStringDecoder* decoder = decoderFor(currentCodePage());
        if (decoder) {
            // Reset so an incomplete sequence left by an earlier flush does not join these bytes.
            decoder->resetState();
            m_out.append(decoder->decode(m_bytes));
        } else {
            // With no usable decoder, bytes map one-to-one to Latin-1 characters.
            m_out.append(QString::fromLatin1(m_bytes));
        }
        m_bytes.clear();
    }

    int currentCodePage() const
    {
        // The group's \f font wins, then the \deff font. A font with no recorded charset uses the
        // document code page.
        const std::int64_t font = m_state.font >= 0 ? m_state.font : m_defaultFont;
        const auto it = m_fontCodePages.find(font);
        return it != m_fontCodePages.end() ? it->second : m_codePage;
    }

    QStringDecoder* decoderFor(int codePage)
    {
        // Failed lookups are cached too, as null entries, so an unknown code page is tried only
        // once.
        auto it = m_decoders.find(codePage);
        if (it != m_decoders.end()) return it->second.get();
        // With the cache full, a new code page borrows the default's decoder. If the default is
        // not cached either, the result is null and bytes read as Latin-1.
        if (m_decoders.size() >= maxCodePages) return codePage == defaultCodePage ? nullptr : decoderFor(defaultCodePage);
        auto decoder = makeDecoder(codePage);
        QStringDecoder* raw = decoder.get();
        m_decoders.emplace(codePage, std::move(decoder));
        // The recursion stops because a failure for the default code page itself returns null.
        if (!raw && codePage != defaultCodePage) return decoderFor(defaultCodePage);
        return raw;
    }

    static std::unique_ptr<QStringDecoder> makeDecoder(int codePage)
    {
        std::vector<QByteArray> names;
        switch (codePage) {
        // Names are tried in order; 1250, for example, tries windows-1250, cp1250 and IBM1250.
        case 65001: names = {"UTF-8"}; break;
        case 10000: names = {"macintosh"}; break;
        case 932: names = {"Shift_JIS"}; break;
        case 936: names = {"GBK"}; break;
        case 949: names = {"windows-949"}; break;
        case 950: names = {"Big5"}; break;
        default:
            names = {"windows-" + QByteArray::number(codePage), "cp" + QByteArray::number(codePage),
                     "IBM" + QByteArray::number(codePage)};
        }
        for (const QByteArray& name : names) {
            auto decoder = std::make_unique<QStringDecoder>(name.constData());
            // The first name that QStringDecoder accepts wins; none gives null.
            if (decoder->isValid()) return decoder;
        }
        return nullptr;
    }

    // Reads one control word or symbol after its backslash; returns where reading goes on.
    qsizetype control(qsizetype i, GroupState& state)
    {
        const qsizetype n = m_data.size();
        if (i >= n) return i;
        const char c = m_data[i];
        // A control word is ASCII letters, an optional signed number, and at most one space, which
        // is consumed as its delimiter.
        if (isAsciiLetter(c)) {
            const qsizetype start = i;
            while (i < n && isAsciiLetter(m_data[i])) ++i;
            const QByteArrayView word = m_data.sliced(start, i - start);
            bool hasParameter = false;
            bool negative = false;
            std::int64_t parameter = 0;
            // A '-' is a sign only when a digit follows it; otherwise it is left for the main
            // loop.
            if (i < n && m_data[i] == '-' && i + 1 < n && isDigit(m_data[i + 1])) {
                negative = true;
                ++i;
            }
            while (i < n && isDigit(m_data[i])) {
                hasParameter = true;
                // The value stops growing past this bound while its digits are still consumed, so
                // an endless digit run cannot overflow.
                if (parameter < 100000000000) parameter = parameter * 10 + (m_data[i] - '0');
                ++i;
            }
            if (negative) parameter = -parameter;
            if (i < n && m_data[i] == ' ') ++i;
            return controlWord(word, hasParameter, parameter, i, state);
        }
        if (c == '\'') {
            const int high = i + 1 < n ? hexValue(m_data[i + 1]) : -1;
            const int low = i + 2 < n ? hexValue(m_data[i + 2]) : -1;
            // Without two hex digits only the quote is consumed, and what follows reads as plain
            // text.
            if (high < 0 || low < 0) return i + 1;
            if (!consumeSkipped() && !state.skip) m_bytes.append(char(high * 16 + low));
            return i + 3;
        }
        if (c == '*') {
            // Because skip is inherited, the rest of the group is skipped, even a destination this
            // reader knows.
            state.skip = true; // a destination that readers may ignore
            return i + 1;
        }
        if (consumeSkipped()) return i + 1;
        if (state.skip) return i + 1;
        switch (c) {
        case '\\':
        case '{':
        case '}':
            text(QChar::fromLatin1(c));
            break;
        case '~':
            text(QChar(0x00A0));
            break;
        case '_':
            text(QChar(0x2011));
            break;
        case '\r':
        case '\n':
            // A backslash before a raw line break is a paragraph break.
            text(u'\n');
            break;
        default: // \- (optional hyphen), \: and unknown symbols carry no text
            break;
        }
        return i + 1;
    }

    qsizetype controlWord(QByteArrayView word, bool hasParameter, std::int64_t parameter, qsizetype next,
                          GroupState& state)
    {
        if (word == "bin") {
            // Raw bytes follow; never read them as text.
            const std::int64_t remaining = m_data.size() - next;
            return next + (hasParameter && parameter > 0 ? std::min(parameter, remaining) : 0);
        }
        if (consumeSkipped()) return next;
        if (word == "uc") {
            if (hasParameter) state.unicodeSkip = int(std::clamp<std::int64_t>(parameter, 0, 16));
            return next;
        }
        if (word == "u") {
            if (hasParameter && !state.skip) {
                const std::int64_t unit = parameter < 0 ? parameter + 65536 : parameter;
                if (unit >= 0 && unit <= 0xFFFF) text(QChar(char16_t(unit)));
            }
            m_pendingSkip = state.unicodeSkip;
            return next;
        }
        if (state.fontTable) {
            // {\f1\fnil\fcharset128 MS Gothic;}: which code page each font's bytes are in.
            if (word == "f" && hasParameter) m_fontBeingDefined = parameter;
            // A charset before any \f is stored under font -1. Once maxFonts fonts are mapped,
            // further charsets are ignored, redefinitions included.
            if (word == "fcharset" && hasParameter && m_fontCodePages.size() < maxFonts)
                if (const auto codePage = codePageOfCharset(parameter)) m_fontCodePages[m_fontBeingDefined] = *codePage;
            return next;
        }
        if (word == "fonttbl") {
            // Font definitions are not text, and nested font groups inherit both flags.
            state.skip = state.fontTable = true;
            return next;
        }
        if (word == "f" && hasParameter) {
            // Bytes read under the previous font are decoded with its code page before the switch.
            flushBytes();
            state.font = parameter;
            return next;
        }
        if (word == "deff" && hasParameter) {
            flushBytes();
            m_defaultFont = parameter;
            return next;
        }
        if (word == "ansicpg") {
            // Only parameters from 1 to 99999 are accepted.
            if (hasParameter && parameter > 0 && parameter < 100000) setCodePage(int(parameter));
            return next;
        }
        if (word == "ansi") return setCodePage(defaultCodePage), next;
        if (word == "mac") return setCodePage(10000), next;
        if (word == "pc") return setCodePage(437), next;
        if (word == "pca") return setCodePage(850), next;
        // Code page and font words are handled above this check, so they still apply inside groups
        // that are skipped.
        if (isSkippedDestination(word)) {
            state.skip = true;
            return next;
        }
        if (state.skip) return next;
        // Formatting and other unknown words produce no text.
        if (const auto c = characterFor(word)) text(*c);
        return next;
    }

    void setCodePage(int codePage)
    {
        flushBytes();
        m_codePage = codePage;
    }

    static std::optional<QChar> characterFor(QByteArrayView word)
    {
        // Cells and tabs become tabs; rows, paragraphs, lines, sections and pages become newlines.
        static const std::pair<const char*, char16_t> characters[] = {
            {"par", u'\n'}, {"line", u'\n'}, {"sect", u'\n'}, {"page", u'\n'}, {"row", u'\n'},
            {"tab", u'\t'}, {"cell", u'\t'}, {"emdash", 0x2014}, {"endash", 0x2013}, {"bullet", 0x2022},
            {"lquote", 0x2018}, {"rquote", 0x2019}, {"ldblquote", 0x201C}, {"rdblquote", 0x201D},
            {"emspace", 0x2003}, {"enspace", 0x2002}, {"qmspace", 0x2005}, {"zwj", 0x200D}, {"zwnj", 0x200C},
        };
        for (const auto& [name, c] : characters)
            if (word == QByteArrayView(name)) return QChar(c);
        return std::nullopt;
    }

    static bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }
    // Returns -1 for any character that is not a hex digit.
    static int hexValue(char c)
    {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    QByteArrayView m_data;
    QString m_out;
    QByteArray m_bytes; // \'hh and raw 8-bit bytes waiting for the code page
    int m_codePage = defaultCodePage;
    GroupState m_state;
    std::int64_t m_defaultFont = -1;
    std::int64_t m_fontBeingDefined = -1;
    // Maps a font number to the code page declared by its \fcharset.
    std::map<std::int64_t, int> m_fontCodePages;
    int m_pendingSkip = 0;
    // Owns one decoder per code page, or a null entry where none could be made.
    std::map<int, std::unique_ptr<QStringDecoder>> m_decoders;
};

} // namespace

std::optional<QString> PasteboardTextExtractor::plainTextFromRTF(QByteArrayView data)
{
    // A fresh reader per call, so no state carries between documents.
    return RtfReader(data).read();
}

} // namespace qm
