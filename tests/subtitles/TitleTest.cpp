// Readable titles from release-style file names.
#include "subtitles/Title.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace telvane {
namespace {

TEST(Title, Pretty)
{
    const std::vector<std::pair<std::string, std::string>> cases{
        {"The.Movie.2019.1080p.BluRay.x264.mkv", "The Movie (2019)"},
        {"The_Movie_(2019)_[1080p].mkv", "The Movie (2019)"},
        {"2001.A.Space.Odyssey.1968.mkv", "2001 A Space Odyssey (1968)"},  // the head is never empty
        {"Blade.Runner.2049.2017.mkv", "Blade Runner (2049)"},
        {"Movie-2019.mkv", "Movie-2019"},  // "-" does not separate the year
        {"Movie - 2019.mkv", "Movie (2019)"},
        {"Home.Video.mkv", "Home Video"},
        {"Year.1899.mkv", "Year 1899"},
        {"Movie.20191.mkv", "Movie 20191"},  // the year must end at a word boundary
        {"Movie.2019é.mkv", "Movie 2019é"},  // é is a word character: no boundary
        {"Movie.2019-Cut.mkv", "Movie (2019)"},
        {"Film [2019].mkv", "Film (2019)"},
        {"Film\u00a02019.mkv", "Film (2019)"},  // a no-break space is white space
        {"Film\t(2019).mkv", "Film (2019)"},
        {"(.2019.mkv", "( 2019"},               // an empty head keeps the cleaned name
        {"  Spaced.Out  .mkv", "Spaced Out"},
        {"Movie", "Movie"},
        {"Amélie.2001.mkv", "Amélie (2001)"},
        {"The\nMovie.2019.mkv", "The\nMovie 2019"},  // the head does not run across a line break
        {"Bad\xff.Name.2019.mkv", "Bad\xef\xbf\xbd Name (2019)"},
        {"", ""},
        {"/movies/", ""},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(Title::pretty(name), expected) << name;
}

}  // namespace
}  // namespace telvane
