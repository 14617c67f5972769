// Language codes, names in file names, and guessing a subtitle's language from its words.
#include "subtitles/Language.h"

#include <algorithm>
#include <unicode/locid.h>
#include <unicode/uloc.h>
#include <unicode/unistr.h>
#include <unordered_map>

namespace telvane::Language {

namespace {

const std::unordered_map<std::string_view, std::string_view>& bToT()
{
    static const std::unordered_map<std::string_view, std::string_view> table{
        {"dut", "nld"}, {"ger", "deu"}, {"fre", "fra"}, {"chi", "zho"}, {"cze", "ces"}, {"gre", "ell"},
        {"rum", "ron"}, {"slo", "slk"}, {"ice", "isl"}, {"per", "fas"}, {"may", "msa"}, {"mac", "mkd"},
        {"alb", "sqi"}, {"arm", "hye"}, {"baq", "eus"}, {"bur", "mya"}, {"geo", "kat"}, {"wel", "cym"},
        {"tib", "bod"}};
    return table;
}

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
        std::unordered_map<std::string_view, std::string_view> map;
        for (const auto& [code, keys] : groups)
            for (auto key : keys)
                map.emplace(key, code);
        return map;
    }();
    return table;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Number of characters (code points) in UTF-8 text.
size_t characterCount(std::string_view text)
{
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string lowerUtf8(std::string_view text)
{
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

}  // namespace

std::optional<std::string> normalize(const std::optional<std::string>& tag)
{
    if (!tag)
        return std::nullopt;
    std::string text = lowerUtf8(*tag);
    size_t first = 0, last = text.size();
    while (first < last && isSpace(text[first]))
        ++first;
    while (last > first && isSpace(text[last - 1]))
        --last;
    text = text.substr(first, last - first);
    if (text.empty())
        return std::nullopt;
    if (characterCount(text) >= 4) {
        if (size_t cut = text.find_first_of("-_"); cut != std::string::npos)
            text = text.substr(0, cut);
    }
    if (text == "und" || text == "unknown")
        return std::nullopt;
    if (auto found = bToT().find(text); found != bToT().end())
        return std::string(found->second);
    if (auto found = aliases().find(text); found != aliases().end())
        return std::string(found->second);
    size_t count = characterCount(text);
    if (count == 3)
        return text;
    if (count == 2 && text.size() == 2) {
        // Only real ISO 639-1 codes: ICU echoes unknown ones back unchanged.
        const char* const* languages = uloc_getISOLanguages();
        for (; *languages; ++languages) {
            if (text == *languages) {
                const char* three = uloc_getISO3Language(text.c_str());
                if (three && std::string_view(three).size() == 3)
                    return std::string(three);
                return std::nullopt;
            }
        }
    }
    return std::nullopt;
}

}  // namespace telvane::Language
