// ICU regular expressions under one rule: each thread that uses a pattern compiles its own copy
// once (ICU does not document a compiled pattern as safe to share between threads), and every
// search makes a fresh matcher.
//
//   static const IcuPattern year(R"((?:19|20)\d\d$)");
//   if (auto match = year.firstMatch(text)) use(match->first, match->second);
//
// The IcuPattern object itself is immutable: one static instance may serve every thread.
#pragma once

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <optional>
#include <utility>

namespace telvane {

class IcuPattern {
public:
    // `pattern` in ICU's syntax (Perl's: \s and \d are Unicode classes); `flags` as URegexpFlag.
    explicit IcuPattern(const char* pattern, std::uint32_t flags = 0) : pattern_(pattern), flags_(flags) {}

    // The text of the first match in `text` and where it starts; absent without a match or when the
    // pattern does not compile.
    std::optional<std::pair<icu::UnicodeString, int32_t>> firstMatch(const icu::UnicodeString& text) const;
    // True when `text` holds a match.
    bool found(const icu::UnicodeString& text) const;

private:
    // This thread's compiled copy; null when the pattern does not compile.
    const icu::RegexPattern* compiled() const;

    const char* pattern_;
    std::uint32_t flags_;
};

}  // namespace telvane
