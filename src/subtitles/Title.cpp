// Title from file name: the words before the first year, and the year in parentheses.
#include "subtitles/Title.h"

#include "support/Text.h"

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

namespace telvane::Title {

namespace {

// ICU patterns follow Perl's syntax: \s and \d are Unicode classes, and \b sits between a Unicode
// word character and anything else. Each thread compiles its own, as ICU promises nothing about
// sharing a pattern between threads.
std::unique_ptr<icu::RegexPattern> compile(const char* pattern)
{
    UErrorCode status = U_ZERO_ERROR;
    UParseError where;
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), 0, where, status));
    return U_SUCCESS(status) ? std::move(compiled) : nullptr;
}

const icu::RegexPattern* headAndYear()
{
    // A head of at least one character, white space, "(" or "[", then a year ending at a word boundary.
    thread_local const std::unique_ptr<icu::RegexPattern> pattern = compile(R"(^(.+?)[\s(\[]+((?:19|20)\d\d)\b)");
    return pattern.get();
}

const icu::RegexPattern* yearAtEnd()
{
    thread_local const std::unique_ptr<icu::RegexPattern> pattern = compile(R"((?:19|20)\d\d$)");
    return pattern.get();
}

// The text of `pattern`'s first match in `text`, with where it starts; absent without a match.
std::optional<std::pair<icu::UnicodeString, int32_t>> firstMatch(const icu::RegexPattern* pattern,
    const icu::UnicodeString& text)
{
    if (!pattern)
        return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(text, status));
    if (U_FAILURE(status) || !matcher->find(status) || U_FAILURE(status))
        return std::nullopt;
    int32_t start = matcher->start(status);
    icu::UnicodeString matched = matcher->group(status);
    if (U_FAILURE(status))
        return std::nullopt;
    return std::pair{matched, start};
}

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
    if (auto match = firstMatch(headAndYear(), text)) {
        const icu::UnicodeString& matched = match->first;
        if (auto year = firstMatch(yearAtEnd(), matched)) {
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
