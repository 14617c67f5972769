// The Session's posters: the cached picture of the movie opened, and of the last movie.
#include "common/MemoryDefaults.h"
#include "common/TestSupport.h"

#include "artwork/Poster.h"
#include "prepare/Tools.h"
#include "session/Session.h"
#include "support/Image.h"

#include <gtest/gtest.h>

#include <fstream>

namespace telvane::test {
namespace {

namespace fs = std::filesystem;

class SessionPictures : public MainThreadTest {
protected:
    SessionPictures()
    {
        movieA = dir.write("A.mkv", "movie a");
        movieB = dir.write("B.mkv", "movie b");
        Session::offeredLastMovie = false;
        session = Session::create({neverEnding, std::make_shared<test::MemoryDefaults>()});
    }
    ~SessionPictures() override
    {
        session->cancel();
        scheduler.runUntilIdle();
    }

    // Puts a small JPEG where the poster of `movie` is kept.
    void cachePoster(const fs::path& movie, int width)
    {
        auto output = Tools::run(*Tools::ffmpeg(), {"-v", "error", "-y", "-f", "lavfi", "-i",
            "color=c=gray:size=" + std::to_string(width) + "x16", "-frames:v", "1", Poster::url(movie).string()});
        ASSERT_EQ(output.status, 0) << output.stderrText();
    }
    int posterWidth() const { return session->poster.get() ? session->poster.get()->width() : 0; }

    // A preparation that waits until it is cancelled.
    static Task<Preparer::Result> neverEnding(fs::path, bool, Preparer::UpdateHandler)
    {
        co_await sleepFor(1e9);
        co_return Preparer::Result{};
    }

    TempDir dir;
    fs::path movieA, movieB;
    std::shared_ptr<Session> session;
};

TEST_F(SessionPictures, OpeningShowsTheCachedPosterOrNone)
{
    cachePoster(movieA, 32);
    session->open(movieA, false);
    EXPECT_EQ(posterWidth(), 32);
    // B has no poster yet: A's must not stay.
    session->open(movieB, false);
    EXPECT_FALSE(session->poster.get());
    cachePoster(movieB, 48);
    session->open(movieB, false);
    EXPECT_EQ(posterWidth(), 48);
}

TEST_F(SessionPictures, ShowsThePosterOfTheLastMovie)
{
    cachePoster(movieA, 32);
    session->lastMovie = Session::LastMovie{movieA, 12, 100};
    session->showLastMoviePoster();
    EXPECT_EQ(posterWidth(), 32);
    session->lastMovie = std::nullopt;
    session->showLastMoviePoster();
    EXPECT_FALSE(session->poster.get());
    // A poster file that is not a picture counts as none.
    std::ofstream(Poster::url(movieB)) << "broken";
    session->lastMovie = Session::LastMovie{movieB, std::nullopt, std::nullopt};
    session->showLastMoviePoster();
    EXPECT_FALSE(session->poster.get());
}

TEST_F(SessionPictures, CancelReloadsThePosterOfTheLastMovie)
{
    session->lastMovie = Session::LastMovie{movieA, std::nullopt, std::nullopt};
    session->open(movieA, false);
    EXPECT_FALSE(session->poster.get());
    cachePoster(movieA, 40);  // captured while it was being prepared
    session->cancel();
    EXPECT_TRUE(session->isIdle());
    EXPECT_EQ(posterWidth(), 40);
}

}  // namespace
}  // namespace telvane::test
