// Language codes, file-name languages, preferred languages and detection from subtitle text.
#include "subtitles/Language.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace telvane {
namespace {

using std::nullopt;
using Code = std::optional<std::string>;

// The sizes are pinned so that an entry lost or added by accident shows up; a deliberate change to
// a table needs its number changed here as well.
TEST(Language, TablesHaveEveryEntry)
{
    EXPECT_EQ(Language::bToT().size(), 19u);
    EXPECT_EQ(Language::aliases().size(), 74u);
    EXPECT_EQ(Language::fileNameCodes().size(), 17u);
    std::vector<std::string> codes;
    for (const auto& list : Language::stopWords()) {
        codes.emplace_back(list.code);
        for (auto word : list.words)
            EXPECT_FALSE(word.empty()) << list.code;
    }
    // Compared as a list, so the order of the languages is fixed too.
    EXPECT_EQ(codes, (std::vector<std::string>{"nld", "eng", "deu", "fra", "spa"}));
}

TEST(Language, Normalize)
{
    // Surrounding blanks and letter case don't matter, and longer tags are cut at the first "-" or
    // "_": "pt_BR" becomes "pt" and then "por". An unknown three-letter code such as "xyz" passes
    // unchanged, while unknown input of two or four letters ("xx", "abcd") gives nothing.
    const std::vector<std::pair<std::optional<std::string>, Code>> cases{
        {"EN", "eng"},
        {"  ger ", "deu"},
        {"\tdut\n", "nld"},
        {"en-US", "eng"},
        {"pt_BR", "por"},
        {"zh-Hant", "zho"},
        {"english", "eng"},
        {"FRANÇAIS", "fra"},
        {"und", nullopt},
        {"unknown", nullopt},
        {"und-Latn", nullopt},
        {"", nullopt},
        {"   ", nullopt},
        {nullopt, nullopt},
        {"xyz", "xyz"},
        {"q", nullopt},
        {"ga", "gle"},
        {"tl", "tgl"},  // a real ISO 639-1 code, though ICU no longer lists it
        {"iw", "heb"},
        {"xx", nullopt},
        {"e1", nullopt},
        {"a-b", "a-b"},  // three characters are taken as they are; only longer tags are cut
        {"english-us", "eng"},
        {"abcd", nullopt},
    };
    for (const auto& [tag, expected] : cases)
        EXPECT_EQ(Language::normalize(tag), expected) << tag.value_or("(absent)");
}

// The second argument is the movie's own name, which is left out before the rest is read
// backwards. In "Movie.2019.en.forced" the part "forced" names no language, so reading goes on to
// "en".
TEST(Language, FromFilenameReadsFromTheEnd)
{
    struct Case {
        std::string name, basename;
        Code expected;
    };
    // "Movie.nl.en" gives English because the last language wins. The movie's name is matched
    // without regard to case, as "MOVIE.FRE" with "movie" shows, and a byte that is not UTF-8
    // doesn't prevent a match.
    const std::vector<Case> cases{
        {"Movie.2019.en.forced", "Movie.2019", "eng"},
        {"Movie.2019.English", "Film", "eng"},
        {"Movie.ara", "Movie", nullopt},  // neither an alias nor a file-name code
        {"Movie.nl.en", "Movie", "eng"},
        {"Who.Is.It", "Movie", "ita"},  // ordinary words that are two-letter keys count
        {"English", "Film", "eng"},
        {"Dutch.Subs", "Film", "nld"},
        {"Movie.ger", "Movie", "deu"},
        {"MOVIE.FRE", "movie", "fra"},
        {"Movie.rus", "Movie", "rus"},
        {"Movie.ESPAÑOL", "Film", "spa"},
        {"Movie [pt] (sdh)", "Movie", "por"},
        {"Movie", "Movie", nullopt},
        {"", "", nullopt},
        {"English.Movie", "English", nullopt},  // the movie's own name is not read
        {"The.Movie.2019.1080p.BluRay.x264.nl", "The.Movie.2019.1080p.BluRay.x264", "nld"},
        {"2_English", "The.Movie", "eng"},
        {"Film\xff.de", "Film\xff", "deu"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Language::fromFilename(c.name, c.basename), c.expected) << c.name << " / " << c.basename;
}

// Sets the locale variables for one test and puts the old ones back.
class Environment {
public:
    // Clears all four variables before setting the given ones, so that a case sees nothing of the
    // machine's own locale.
    explicit Environment(const std::map<std::string, std::string>& values)
    {
        for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
            const char* old = std::getenv(name);
            // Copied before unsetenv, after which the pointer from getenv may no longer be valid.
            saved_[name] = old ? std::optional<std::string>(old) : nullopt;
            ::unsetenv(name);
        }
        for (const auto& [name, value] : values)
            ::setenv(name.c_str(), value.c_str(), 1);
    }
    ~Environment()
    {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

private:
    // nullopt marks a variable that was not set, which the destructor removes instead of setting
    // it to an empty string.
    std::map<std::string, std::optional<std::string>> saved_;
};

TEST(Language, PreferredComesFromTheEnvironment)
{
    using Codes = std::vector<std::string>;
    // LANGUAGE comes before the others and may list several languages; after it LC_ALL beats
    // LC_MESSAGES, which beats LANG. Repeats are dropped, so "nl_NL:en_GB:en_US" gives two codes.
    // An LC_ALL of "POSIX" still decides: the result is empty although LANG names Dutch.
    const std::vector<std::pair<std::map<std::string, std::string>, Codes>> cases{
        {{{"LANG", "nl_NL.UTF-8"}}, {"nld"}},
        {{{"LANGUAGE", "nl:de:en"}, {"LANG", "fr_FR.UTF-8"}}, {"nld", "deu", "eng"}},
        {{{"LANGUAGE", "nl_NL:en_GB:en_US"}}, {"nld", "eng"}},
        {{{"LANGUAGE", "pt_BR:pt:en"}}, {"por", "eng"}},
        {{{"LC_ALL", "fr_FR.UTF-8"}, {"LC_MESSAGES", "de_DE"}, {"LANG", "nl_NL"}}, {"fra"}},
        {{{"LC_MESSAGES", "de_DE.UTF-8"}, {"LANG", "en_US.UTF-8"}}, {"deu"}},
        {{{"LANG", "sr_RS@latin"}}, {"srp"}},
        {{{"LANG", "no_NO"}}, {"nor"}},
        {{{"LANG", "C"}}, {}},
        {{{"LC_ALL", "POSIX"}, {"LANG", "nl_NL"}}, {}},
        {{{"LANG", "C.UTF-8"}}, {}},
        {{{"LANG", "C.UTF-8"}, {"LANGUAGE", "nl:de"}}, {"nld", "deu"}},
        {{{"LANGUAGE", ":C:"}, {"LANG", "de_DE"}}, {"deu"}},  // a list that names nothing falls back
        {{}, {}},
    };
    for (const auto& [variables, expected] : cases) {
        // Lives for one round of the loop, so its variables are gone before the next case sets its
        // own.
        Environment environment(variables);
        std::string shown;
        for (const auto& [name, value] : variables)
            shown += name + "=" + value + " ";
        EXPECT_EQ(Language::preferred(), expected) << shown;
    }
}

// Repeats a text count times with a line break after every seventh. Each repeat ends in a
// separator, so two results can be joined without merging words. The count is of repeats: a text
// of several words yields more words than that.
std::string words(const std::string& word, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += word + (i % 7 == 6 ? "\n" : " ");
    return text;
}

// A language is found when there are more than 50 words and eight times its stop words exceed the
// word count. Of 51 words, 7 are enough (56 > 51) and 6 are not (48 < 51), which is why most cases
// mix 7 words with 44 of filler.
TEST(Language, DetectNeedsMoreThanFiftyWordsAndOneInEight)
{
    struct Case {
        std::string label, text;
        Code expected;
    };
    // The Italian sentence has 19 words, 95 in all, so it fails for lack of stop words and not for
    // length. In the Spanish case both accented words must count: 8 of 51 pass (64 > 51), but 4
    // alone would not (32 < 51).
    const std::vector<Case> cases{
        {"50 words, all English", words("the", 50), nullopt},
        {"51 words, all English", words("the", 51), "eng"},
        {"7 of 51", words("the", 7) + words("xyzzy", 44), "eng"},
        {"6 of 51", words("the", 6) + words("xyzzy", 45), nullopt},
        {"Italian", words("Non so cosa dire, ma voglio che tu sappia che ti amo e che sarò sempre qui per te.", 5),
            nullopt},
        {"don't is one English word", words("don't", 7) + words("xyzzy", 44), "eng"},
        {"typographic apostrophe splits", words("don\u2019t", 7) + words("xyzzy", 44), nullopt},
        {"upper case", words("THE", 7) + words("XYZZY", 44), "eng"},
        {"German with umlaut", words("FÜR", 7) + words("xyzzy", 44), "deu"},
        {"decomposed umlaut", words("fu\u0308r", 7) + words("xyzzy", 44), "deu"},
        {"Spanish accents", words("qué", 4) + words("está", 4) + words("xyzzy", 43), "spa"},
        // If Greek or Cyrillic letters split words, there would be 7 words; if every letter were
        // a word, far more than 56.
        {"Greek words are words", words("the", 7) + words("καλημέρα", 22) + words("привет", 22), "eng"},
        {"numbers and time codes are no words",
            words("1\n00:00:01,000 --> 00:00:02,000\nthe", 7) + words("xyzzy", 44), "eng"},
        {"empty", "", nullopt},
        {"no letters", words("12:34", 100), nullopt},
        {"not UTF-8", words("the\xff", 51), "eng"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Language::detect(c.text), c.expected) << c.label;
}

TEST(Language, DetectLooksAtTheFirst6000Words)
{
    // 751 of the first 6000 words: 6008 > 6000. Words after the first 6000 change nothing.
    EXPECT_EQ(Language::detect(words("the", 751) + words("xyzzy", 5249)), "eng");
    // Measured over all 26,000 words, 751 would be far too few (6008 < 26,000), so this passes
    // only if counting stops at 6000.
    EXPECT_EQ(Language::detect(words("the", 751) + words("xyzzy", 5249) + words("xyzzy", 20000)), "eng");
    // Exactly one in eight is not enough: 750 times 8 is 6000, which does not exceed 6000.
    EXPECT_EQ(Language::detect(words("the", 750) + words("xyzzy", 5250)), nullopt);
    // English makes up most of the whole text, but none of it lies within the words that are
    // looked at.
    EXPECT_EQ(Language::detect(words("xyzzy", 6000) + words("the", 20000)), nullopt);
}

}  // namespace
}  // namespace telvane
