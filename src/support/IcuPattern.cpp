// Per-thread compiled ICU patterns and their searches.
#include "support/IcuPattern.h"

#include <memory>
#include <string>
#include <unordered_map>

namespace telvane {

const icu::RegexPattern* IcuPattern::compiled() const
{
    // Keyed by the expression, not the object, so a pattern object that comes and goes never finds
    // another one's copy.
    thread_local std::unordered_map<std::string, std::unique_ptr<icu::RegexPattern>> patterns;
    // The flags come first and end at the colon, so flags 2 with pattern "a" gives the key "2:a".
    // A new slot starts out null and stays null if compiling fails, so a bad pattern is tried once
    // per thread and later calls get null straight away.
    auto [entry, inserted] = patterns.try_emplace(std::to_string(flags_) + ":" + pattern_);
    if (inserted) {
        UErrorCode status = U_ZERO_ERROR;
        UParseError where;
        std::unique_ptr<icu::RegexPattern> made(
            icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern_), flags_, where, status));
        if (U_SUCCESS(status))
            entry->second = std::move(made);
    }
    return entry->second.get();
}

std::optional<std::pair<icu::UnicodeString, int32_t>> IcuPattern::firstMatch(const icu::UnicodeString& text) const
{
    const icu::RegexPattern* pattern = compiled();
    if (!pattern)
        return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    // The matcher refers to the caller's text instead of owning a copy, so it must not outlive
    // this call.
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(text, status));
    if (U_FAILURE(status) || !matcher->find(status) || U_FAILURE(status))
        return std::nullopt;
    // Counted in UTF-16 code units, as UnicodeString indexes its text: a match right after one
    // emoji outside the BMP starts at 2.
    int32_t start = matcher->start(status);
    icu::UnicodeString matched = matcher->group(status);
    if (U_FAILURE(status))
        return std::nullopt;
    return std::pair{matched, start};
}

bool IcuPattern::found(const icu::UnicodeString& text) const { return firstMatch(text).has_value(); }

}  // namespace telvane
