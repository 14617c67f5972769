// Title from file name: the words before the first year, and the year in parentheses.
#include "subtitles/Title.h"

#include "support/IcuPattern.h"
#include "support/Text.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

namespace telvane::Title {

namespace {

// A head of at least one character, white space, "(" or "[", then a year ending at a word boundary.
// (ICU's \s and \d are Unicode classes, and \b sits between a Unicode word character and anything else.)
const IcuPattern headAndYear(R"(^(.+?)[\s(\[]+((?:19|20)\d\d)\b)");
const IcuPattern yearAtEnd(R"((?:19|20)\d\d$)");

// What may stand between the head and the year. Any white space counts, as the pattern's \s
// accepts any: a tab or a no-break space before the year is no part of the title.
bool isTrimmedFromHead(char16_t c) { return c == u'(' || c == u'[' || c == u'-' || u_isUWhiteSpace(c); }

std::string toUtf8(const icu::UnicodeString& text)
{
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace

std::string pretty(const std::filesystem::path& movie)
{
    // A name that is not UTF-8 shows its bad bytes as U+FFFD; this is only for display.
    std::string name = Text::decodeUtf8Lossy(movie.stem().string());
    std::replace(name.begin(), name.end(), '_', ' ');
    std::replace(name.begin(), name.end(), '.', ' ');

    icu::UnicodeString text = icu::UnicodeString::fromUTF8(name);
    if (auto match = headAndYear.firstMatch(text)) {
        const icu::UnicodeString& matched = match->first;
        if (auto year = yearAtEnd.firstMatch(matched)) {
            int32_t begin = 0, end = year->second;
            while (begin < end && isTrimmedFromHead(matched.charAt(begin)))
                ++begin;
            while (end > begin && isTrimmedFromHead(matched.charAt(end - 1)))
                --end;
            if (end > begin)
                return toUtf8(icu::UnicodeString(matched, begin, end - begin)) + " (" + toUtf8(year->first) + ")";
        }
    }
    return std::string(Text::trim(name));
}

}  // namespace telvane::Title
