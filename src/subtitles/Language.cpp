// Language codes, names in file names, the user's languages, and guessing a subtitle's language
// from its words.
#include "subtitles/Language.h"

#include "subtitles/Unicode.h"
#include "support/LocaleEnvironment.h"
#include "support/Text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/uloc.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace telvane::Language {

// Reduces language tags, locale entries, file names and subtitle text to three-character codes
// such as deu, so that languages from different sources can be compared. normalize() tries the
// tables before ICU, preferred() sends the locale entries through ICU, fromFilename() searches the
// pieces of a name from its end, and detect() counts stop words. The tables are built on first use
// and only read afterwards. This one turns bibliographic codes into terminology codes, for example
// ger into deu.
const std::unordered_map<std::string_view, std::string_view>& bToT()
{
    static const std::unordered_map<std::string_view, std::string_view> table{
        {"dut", "nld"}, {"ger", "deu"}, {"fre", "fra"}, {"chi", "zho"}, {"cze", "ces"}, {"gre", "ell"},
        {"rum", "ron"}, {"slo", "slk"}, {"ice", "isl"}, {"per", "fas"}, {"may", "msa"}, {"mac", "mkd"},
        {"alb", "sqi"}, {"arm", "hye"}, {"baq", "eus"}, {"bur", "mya"}, {"geo", "kat"}, {"wel", "cym"},
        {"tib", "bod"}};
    return table;
}

// Maps other spellings of a language to its code: nl, dutch and ned each give nld. The keys are
// lower case, so callers must lower their text before looking it up.
const std::unordered_map<std::string_view, std::string_view>& aliases()
{
    static const std::unordered_map<std::string_view, std::string_view> table = [] {
        const std::vector<std::pair<std::string_view, std::vector<std::string_view>>> groups{
            {"nld", {"nl", "dutch", "nederlands", "ned"}},
            {"eng", {"en", "english", "engels"}},
            {"deu", {"de", "german", "deutsch"}},
            {"fra", {"fr", "french", "francais", "français"}},
            {"spa", {"es", "spanish", "espanol", "español"}},
            {"ita", {"it", "italian", "italiano"}},
            {"por", {"pt", "portuguese", "pt-br"}},
            {"swe", {"sv", "swedish"}},
            {"nor", {"no", "nb", "norwegian"}},
            {"dan", {"da", "danish"}},
            {"fin", {"fi", "finnish"}},
            {"pol", {"pl", "polish"}},
            {"tur", {"tr", "turkish"}},
            {"rus", {"ru", "russian"}},
            {"jpn", {"ja", "japanese"}},
            {"kor", {"ko", "korean"}},
            {"zho", {"zh", "chinese"}},
            {"ara", {"ar", "arabic"}},
            {"heb", {"he", "hebrew"}},
            {"ces", {"cs", "czech"}},
            {"ell", {"el", "greek"}},
            {"hun", {"hu", "hungarian"}},
            {"ron", {"ro", "romanian"}},
            {"ukr", {"uk", "ukrainian"}},
            {"ind", {"id", "indonesian"}},
            {"tha", {"th", "thai"}},
            {"vie", {"vi", "vietnamese"}},
            {"hrv", {"hr"}},
            {"srp", {"sr"}},
            {"bul", {"bg"}},
            {"slk", {"sk"}},
            {"slv", {"sl"}},
            {"lit", {"lt"}},
            {"lav", {"lv"}},
            {"est", {"et"}},
            {"isl", {"is"}},
        };
        // Turns the groups around, from code and spellings to spelling and code. The views point
        // at string literals, so they stay valid after the groups vector is gone.
        std::unordered_map<std::string_view, std::string_view> map;
        for (const auto& [code, keys] : groups)
            for (auto key : keys)
                map.emplace(key, code);
        return map;
    }();
    return table;
}

// The three-letter codes fromFilename() accepts as they stand. A fixed set is needed there because
// many ordinary three-letter words occur in file names, whereas normalize() is given a tag and
// lets other three-character texts through.
const std::unordered_set<std::string_view>& fileNameCodes()
{
    static const std::unordered_set<std::string_view> codes{"nld", "eng", "deu", "fra", "spa", "ita", "por", "swe",
        "nor", "dan", "fin", "pol", "tur", "rus", "jpn", "kor", "zho"};
    return codes;
}

// The order of these lists matters: an index here is the bit number in stopWordLanguages() and the
// position in the counts of detect(). A new list needs larger arrays in both places, and the 8-bit
// masks have room for eight lists.
const std::array<StopWords, 5>& stopWords()
{
    static const std::array<StopWords, 5> lists{{
        {"nld", {"de", "het", "een", "niet", "ik", "je", "we", "dat", "is", "en", "van", "op", "zijn", "maar", "wat",
                    "met", "voor", "hij", "ze", "naar", "moet", "nog", "wel", "ook"}},
        {"eng", {"the", "you", "and", "to", "of", "it", "that", "is", "in", "we", "this", "what", "for", "have", "not",
                    "with", "but", "are", "was", "don't", "your", "just", "about", "know"}},
        {"deu", {"der", "die", "das", "und", "ich", "nicht", "ist", "du", "wir", "sie", "ein", "zu", "es", "was", "mit",
                    "auf", "für", "haben", "aber", "noch", "wenn", "nur", "auch", "dich"}},
        {"fra", {"le", "la", "les", "je", "tu", "de", "et", "pas", "que", "est", "un", "une", "vous", "nous", "il", "ce",
                    "ne", "des", "pour", "dans", "qui", "mais", "avec", "sur"}},
        {"spa", {"el", "la", "que", "de", "no", "es", "un", "una", "los", "las", "yo", "te", "se", "por", "con", "para",
                    "qué", "pero", "lo", "me", "mi", "está", "como", "bien"}},
    }};
    return lists;
}

namespace {

constexpr std::string_view separators = ".-_ []()";

// Also true for empty text, so callers check the length as well.
bool isAsciiLetters(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

// An ISO 639-1 code to its ISO 639-2 terminology code with ICU, which answers nothing for codes it
// does not know.
std::optional<std::string> iso3(std::string_view twoOrThree)
{
    // ICU reads up to a terminating null, which a string_view does not promise, hence the copy.
    std::string code(twoOrThree);
    const char* three = uloc_getISO3Language(code.c_str());
    if (!three || std::string_view(three).size() != 3)
        return std::nullopt;
    return std::string(three);
}

// Each stop word and the languages (bits in stopWords() order) whose list holds it.
const std::unordered_map<std::string_view, std::uint8_t>& stopWordLanguages()
{
    static const std::unordered_map<std::string_view, std::uint8_t> table = [] {
        std::unordered_map<std::string_view, std::uint8_t> map;
        // A word may belong to several languages: "de" is in lists 0, 3 and 4, so its mask becomes
        // 1 + 8 + 16 = 25.
        for (std::size_t index = 0; index < stopWords().size(); ++index)
            for (auto word : stopWords()[index].words)
                map[word] |= static_cast<std::uint8_t>(1u << index);
        return map;
    }();
    return table;
}

}  // namespace

std::optional<std::string> normalize(const std::optional<std::string>& tag)
{
    if (!tag)
        return std::nullopt;
    std::string text(Text::trim(Unicode::lowerCase(*tag)));
    if (text.empty())
        return std::nullopt;
    // Only texts of four or more characters are cut at a subtag: "pt-BR" has become "pt-br" and is
    // reduced to "pt", which the aliases turn into por.
    if (Unicode::characterCount(text) >= 4) {
        if (std::size_t cut = text.find_first_of("-_"); cut != std::string::npos)
            text = text.substr(0, cut);
    }
    // Tested after the cut, so "und-Latn" is dropped too, and before the three-character rule
    // below, which would return "und" as if it were a language.
    if (text == "und" || text == "unknown")
        return std::nullopt;
    // Must come before the three-character rule, or "ger" would be returned unchanged and never
    // equal deu.
    if (auto found = bToT().find(text); found != bToT().end())
        return std::string(found->second);
    if (auto found = aliases().find(text); found != aliases().end())
        return std::string(found->second);
    std::size_t count = Unicode::characterCount(text);
    // Other three-character texts pass unchanged, without a check that the code exists.
    if (count == 3)
        return text;
    if (count == 2 && text.size() == 2 && isAsciiLetters(text))
        return iso3(text);
    return std::nullopt;
}

std::vector<std::string> preferred()
{
    std::vector<std::string> codes;
    // The order of the entries is kept, because defaultSubtitle() uses a code's position in the
    // result as its rank.
    for (const std::string& identifier : LocaleEnvironment::entries()) {
        // "nl_NL" -> "nl"; an identifier without a language code is skipped.
        std::string_view languagePart = std::string_view(identifier).substr(0, identifier.find_first_of("_-"));
        std::string language = Unicode::lowerCase(languagePart);
        // Also skips the plain "C" locale, whose name is a single letter.
        if (language.size() < 2 || language.size() > 3 || !isAsciiLetters(language))
            continue;
        auto code = iso3(language);
        // "nl_NL" and "nl_BE" both give nld; the code is listed once, at its first place.
        if (code && std::find(codes.begin(), codes.end(), *code) == codes.end())
            codes.push_back(std::move(*code));
    }
    return codes;
}

std::optional<std::string> fromFilename(std::string_view name, std::string_view basename)
{
    std::string lowered = Unicode::lowerCase(name);
    std::string loweredBase = Unicode::lowerCase(basename);
    std::string_view read = lowered;
    // The movie's own name is removed first, so a title word such as "Italian" is not taken for
    // the subtitle's language. A name that does not start with the basename is searched whole.
    if (read.starts_with(loweredBase))
        read.remove_prefix(loweredBase.size());

    std::vector<std::string_view> pieces = Text::split(read, separators);
    // Searched from the end, so the last language mentioned wins. For "Film.en.srt" with basename
    // "Film", "srt" matches nothing and "en" then gives eng.
    for (auto piece = pieces.rbegin(); piece != pieces.rend(); ++piece) {
        if (auto found = aliases().find(*piece); found != aliases().end())
            return std::string(found->second);
        if (auto found = bToT().find(*piece); found != bToT().end())
            return std::string(found->second);
        if (piece->size() == 3 && fileNameCodes().count(*piece))
            return std::string(*piece);
    }
    return std::nullopt;
}

std::optional<std::string> detect(std::string_view inText)
{
    constexpr std::size_t wordLimit = 6000;
    constexpr std::size_t tooFewWords = 50;

    const auto& languages = stopWordLanguages();
    std::array<std::size_t, 5> counts{};
    std::size_t words = 0;
    std::string folded;

    const auto* bytes = reinterpret_cast<const uint8_t*>(inText.data());
    const std::size_t size = inText.size();
    std::size_t i = 0;
    std::size_t wordStart = 0;
    bool inWord = false;
    const auto endWord = [&](std::size_t end) {
        inWord = false;
        ++words;
        folded = Unicode::lowerCase(inText.substr(wordStart, end - wordStart));
        // A shared word counts for each language that has it, so the words that are not shared
        // decide between them.
        if (auto found = languages.find(folded); found != languages.end())
            for (std::size_t index = 0; index < counts.size(); ++index)
                if (found->second & (1u << index))
                    ++counts[index];
    };
    while (i < size && words < wordLimit) {
        std::size_t at = i;
        // A four-byte window: a sequence is never longer, and ICU's index stays 32-bit.
        int32_t offset = 0;
        auto window = static_cast<int32_t>(std::min<std::size_t>(size - i, 4));
        UChar32 c;
        U8_NEXT(bytes + i, offset, window, c);
        // U8_NEXT moves past at least one byte even when the sequence is malformed, so the loop
        // always advances. It then sets c negative, which ends the current word.
        i += static_cast<std::size_t>(offset);
        // Letters and the plain apostrophe make words; combining marks stay with the letter before
        // them, as they belong to the same character.
        bool partOfWord = c >= 0 &&
            (c == '\'' || u_isalpha(c) || (inWord && (U_GET_GC_MASK(c) & U_GC_M_MASK) != 0));
        if (partOfWord && !inWord) {
            inWord = true;
            wordStart = at;
        } else if (!partOfWord && inWord) {
            endWord(at);
        }
    }
    // Text that stops in the middle of a word has no following character to end it, so the last
    // word is counted here.
    if (inWord && words < wordLimit)
        endWord(i);

    // At least 51 words are needed; a shorter text gives too few hits to judge by.
    if (words <= tooFewWords)
        return std::nullopt;
    std::size_t best = 0;
    // The comparison is strict, so on a tie the earlier list in stopWords() wins.
    for (std::size_t index = 1; index < counts.size(); ++index)
        if (counts[index] > counts[best])
            best = index;
    // More than one word in eight must be a stop word of the winner: of 800 words, 100 hits are
    // refused (100 * 8 = 800) and 101 are enough. This keeps text in a language without a list
    // from being given the nearest match on a few chance hits.
    if (counts[best] == 0 || counts[best] * 8 <= words)
        return std::nullopt;
    return std::string(stopWords()[best].code);
}

}  // namespace telvane::Language
