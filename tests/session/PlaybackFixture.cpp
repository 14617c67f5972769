// The playback fixture: a session wired to the scripted media stack and artwork.
#include "PlaybackFixture.h"

#include "artwork/Poster.h"
#include "prepare/Tools.h"

namespace telvane::test {

namespace fs = std::filesystem;

namespace {

// The session's preparer, poster capture and strip maker are replaced by coroutines that sleep on
// the scheduler and then answer, so a test decides when each ends by advancing virtual time. The
// constructor wraps them in lambdas that read the fixture's members at each call, so changed
// titles, delays or outcomes count from the next call on. openReady, route and onAppleTV then
// bring the session to a known state step by step, and finish winds everything down while the
// members those lambdas use still exist.
Task<Preparer::Result> prepareIn(fs::path prepared, std::vector<std::string> titles)
{
    co_await sleepFor(1);
    co_return Preparer::Result{prepared, "Repacked", titles};
}

// The arguments are copied into the coroutine's frame, so changing `captureSeconds` or
// `captureSucceeds` later leaves a running capture as it was.
Task<bool> captureIn(double seconds, bool succeeds, fs::path source)
{
    co_await sleepFor(seconds);
    if (succeeds) {
        // With an error code a failed copy does not throw into the session; the answer follows
        // `succeeds` alone.
        std::error_code error;
        fs::copy_file(samplePoster(), Poster::url(source), fs::copy_options::overwrite_existing, error);
    }
    co_return succeeds;
}

Task<std::shared_ptr<Thumbnails>> generateIn(double seconds, int* cancelled, fs::path source)
{
    try {
        co_await sleepFor(seconds);
    } catch (const CancellationError&) {
        // Counted, then thrown on, so the task still ends as cancelled. The counter belongs to the
        // fixture and must outlive this wait.
        ++*cancelled;
        throw;
    }
    co_return std::make_shared<Thumbnails>(Thumbnails::folder(source), 10, 30);
}

}  // namespace

const fs::path& samplePoster()
{
    static const fs::path file = [] {
        fs::path made = isolatedRoot() / "sample-poster.jpg";
        if (!fs::exists(made))
            Tools::run(*Tools::ffmpeg(), {"-v", "error", "-y", "-f", "lavfi", "-i", "color=c=gray:size=32x16",
                "-frames:v", "1", made.string()});
        return made;
    }();
    return file;
}

PlaybackTest::PlaybackTest()
{
    Session::offeredLastMovie = true;
    movie = dir.write("Film.mkv", "movie");
    prepared = dir / "Film.mp4";
    anchor->record(pickerCall);

    Session::Environment environment;
    environment.prepare = [this](fs::path opened, bool, Preparer::UpdateHandler) {
        // Film.mkv gives Film.mp4 in the same folder, the path the constructor keeps in
        // `prepared`.
        return prepareIn(opened.parent_path() / (opened.stem().string() + ".mp4"), subtitleTitles);
    };
    environment.defaults = store;
    environment.media = media;
    environment.outputContextClass = OutputContext::makeClass();
    environment.powerService = power;
    environment.capturePoster = [this](fs::path source, std::optional<double> at) {
        // Recorded before the wait starts, so a capture that fails or is cancelled is listed too.
        captures.push_back({source, at});
        return captureIn(captureSeconds, captureSucceeds, source);
    };
    environment.generateThumbnails = [this](fs::path source) {
        generations.push_back(source);
        return generateIn(generationSeconds, &generationsCancelled, source);
    };
    session = Session::create(std::move(environment));
    session->airplay->pickerAnchor = anchor;
}

PlaybackTest::~PlaybackTest() { finish(); }

void PlaybackTest::finish()
{
    // A derived fixture may have finished already; the base destructor's call then ends here.
    if (!session)
        return;
    // Let every scripted wait and flow end while the session and its fakes still exist; a seek
    // the test left open is answered as superseded, as a real player does.
    for (int round = 0; round < 10; ++round) {
        scheduler.advance(3600);
        bool open = false;
        for (const auto& player : media->players) {
            for (std::size_t i = 0; i < player->seeks.size(); ++i) {
                if (!player->seeks[i].done) {
                    player->completeSeek(false, i);
                    open = true;
                }
            }
        }
        // Answering a seek can let a flow go on to another wait or seek, so only a round that
        // found none open ends the loop early.
        if (!open)
            break;
    }
    session.reset();
    scheduler.runUntilIdle();
}

void PlaybackTest::openReady(const fs::path& source)
{
    session->open(source, false);
    scheduler.advance(1);
    // A failed ASSERT leaves only this function; the calling test runs on.
    ASSERT_TRUE(session->playback());
}

void PlaybackTest::route(const std::optional<std::string>& name, std::optional<std::string> id)
{
    context()->setDevice(name ? std::make_shared<FakeDevice>(*name, std::move(id)) : nullptr);
    scheduler.advance(0.5);
}

void PlaybackTest::onAppleTV()
{
    openReady();
    route("Living Room", "LR");
    scheduler.advance(1);  // the handover's first wait: the fresh player is made and plays
    media->players.back()->setExternal(true);  // adopted on the change, at this moment
    scheduler.runUntilIdle();
    ASSERT_TRUE(session->canControlPlayback());
}

int PlaybackTest::loggedCount(const std::string& part) const
{
    logger().flush();
    int count = 0;
    // Counts lines, not occurrences: a line with `part` in it twice adds one.
    for (const auto& line : log.lines())
        count += line.find(part) != std::string::npos;
    return count;
}

}  // namespace telvane::test
