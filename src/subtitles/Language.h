// Languages in one form: the ISO 639-2 three-letter terminology code ("nld", "deu", not "dut").
// Turns stream tags, words in file names, subtitle text and the user's locale into that form.
//
//   Language::normalize("en-US");                      // "eng"
//   Language::fromFilename("Movie.2019.nl", "Movie.2019");  // "nld"
//
// Stateless and thread-safe: the tables are built once, safely, and only read afterwards.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace telvane::Language {

// A language tag as files give it ("en-US", "ger", "Dutch") to a three-letter code, or absent.
std::optional<std::string> normalize(const std::optional<std::string>& tag);

// The user's preferred languages as three-letter codes, most preferred first, without duplicates.
// Read afresh from the environment on every call: LANGUAGE (a colon list), else the first of
// LC_ALL, LC_MESSAGES, LANG; "C" and "POSIX" name no language.
std::vector<std::string> preferred();

// The language that a subtitle file's name (without extension) names, read from its last word
// backwards. A name that starts with `basename` (the movie's name, ignoring case) is read after it.
std::optional<std::string> fromFilename(std::string_view name, std::string_view basename);

// Guesses the language of subtitle text from its most common words: one of "nld", "eng", "deu",
// "fra", "spa", or absent when the text is short or unclear.
std::optional<std::string> detect(std::string_view inText);

// -- The constant tables
// ISO 639-2 bibliographic codes to their terminology form ("dut" -> "nld").
const std::unordered_map<std::string_view, std::string_view>& bToT();
// Two-letter codes and language names, in English and in the language itself, to codes.
const std::unordered_map<std::string_view, std::string_view>& aliases();
// The three-letter codes a file name may carry as they are.
const std::unordered_set<std::string_view>& fileNameCodes();
// Frequent words of the languages that detect knows, in the order ties are settled.
struct StopWords {
    std::string_view code;
    std::array<std::string_view, 24> words;
};
const std::array<StopWords, 5>& stopWords();

}  // namespace telvane::Language
