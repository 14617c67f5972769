// External playback of the libmpv player against a scripted receiver: handing over on play,
// controls and state on the receiver, the end of its session and re-attaching.
#include "platform/MpvTestSupport.h"

#include "platform/OutputContext.h"
#include "session/PlayerProbe.h"

#include <mpv/client.h>

#include <fstream>

using namespace telvane;
using namespace telvane::test;
using Status = Player::TimeControlStatus;
using Reason = ExternalPlayback::End::Reason;

namespace {

// A receiver's session the test drives by hand.
class ScriptedPlayback : public ExternalPlayback {
public:
    State state() const override { return state_; }
    double currentTime() const override { return time_; }
    double duration() const override { return 8; }
    // Reports from inside the call, as do pause() and report(), so a test can check the player
    // right after telling it to play, without waiting.
    void play() override
    {
        calls.push_back("play");
        report(State::playing, time_);
    }
    void pause() override
    {
        calls.push_back("pause");
        report(State::paused, time_);
    }
    // Moves time_ at once but notifies nobody, and keeps the completion until the test calls it. A
    // test can therefore look at the player while a seek is still under way. The log entry drops
    // the fraction: 5.2 is recorded as "seek 5".
    void seek(double seconds, std::function<void(bool)> completion) override
    {
        calls.push_back("seek " + std::to_string(static_cast<int>(seconds)));
        time_ = seconds;
        seekCompletion = std::move(completion);
    }
    // Changes the state silently: neither the observers nor the end observers hear of a stop the
    // player asked for itself. The "stop" in calls is what the tests check.
    void stop() override
    {
        calls.push_back("stop");
        state_ = State::ended;
    }
    Subscription observe(std::function<void()> observer) override { return observers_.add(std::move(observer)); }
    // The subscription remembers a slot number, so cancelling empties the slot instead of erasing
    // it; erasing would shift the later slots and make their subscriptions cancel the wrong
    // observer. The weak pointer to alive_ turns cancelling into a no-op once the session is gone,
    // when `this` would dangle.
    Subscription observeEnd(std::function<void(const End&)> observer) override
    {
        endObservers_.push_back(std::move(observer));
        std::weak_ptr<bool> alive = alive_;
        size_t index = endObservers_.size() - 1;
        return Subscription([this, alive, index] {
            if (alive.lock())
                endObservers_[index] = nullptr;
        });
    }

    // State and time are stored before the observers run, because an observer gets no arguments
    // and has to read both back from the session.
    void report(State state, double time)
    {
        state_ = state;
        time_ = time;
        observers_.notify();
    }
    // Ends the session from the receiver's side. The position travels only in the End value; time_
    // keeps the last reported time, and the plain observers are not notified.
    void end(Reason reason, double position)
    {
        state_ = State::ended;
        // Iterates over a copy, since an observer may cancel its subscription or add another while
        // it runs, which would change the vector under the loop.
        auto observers = endObservers_;
        for (const auto& observer : observers) {
            if (observer)
                observer({reason, "", position});
        }
    }

    bool takesTrackChoices() const override { return takesTracks; }
    void selectTrack(const Track& track) override { tracks.push_back(track); }
    std::vector<Track> reportedTracks() const override { return reported; }
    std::vector<Track> reported;

    std::vector<std::string> calls;
    // Empty until the player has asked for a seek; calling it before that throws
    // std::bad_function_call.
    std::function<void(bool)> seekCompletion;
    bool takesTracks = false;
    std::vector<Track> tracks;

private:
    State state_ = State::starting;
    double time_ = 0;
    ObserverList observers_;
    std::vector<std::function<void(const End&)>> endObservers_;
    // Declared last, so it is destroyed first: a subscription released while the other members go
    // away already finds it expired.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Records each start and keeps its session alive, so a test can go on driving a session after the
// player has let go of it. A new session is still in State::starting, and the player is not
// externally active until the test reports something.
class ScriptedReceiver : public RouteDevice {
public:
    ScriptedReceiver() : RouteDevice("ScriptedReceiver", "Living Room", "AA:BB") {}
    std::shared_ptr<ExternalPlayback> startPlayback(const std::filesystem::path& file, double position) override
    {
        starts.emplace_back(file, position);
        sessions.push_back(std::make_shared<ScriptedPlayback>());
        // Copied when the session starts: changing takesTracks afterwards affects the next
        // session, not this one.
        sessions.back()->takesTracks = takesTracks;
        return sessions.back();
    }
    bool takesTracks = false;
    std::vector<std::pair<std::filesystem::path, double>> starts;
    std::vector<std::shared_ptr<ScriptedPlayback>> sessions;
};

// Loads the movie into a local mpv player first and only then picks the receiver, so each test
// starts with a player ready here and a route on which nothing has been started.
class MpvExternalTest : public MpvTest {
protected:
    void SetUp() override
    {
        MpvTest::SetUp();
        // A skip in the base SetUp() only returns from that function, so it has to be checked here
        // before anything uses mpv.
        if (IsSkipped())
            return;
        movie = MediaFixtures::movie(eightSeconds());
        player = makePlayer();
        load(*player, movie);
        context = OutputContext::make();
        Runtime::call(*player, "setOutputContext:", {std::static_pointer_cast<RuntimeObject>(context)});
        context->setDevice(receiver);
    }

    // The -1 stands for an answer that is not an integer, so it cannot be mistaken for the 0 and 1
    // the tests expect.
    std::int64_t type() { return Runtime::asInteger(Runtime::call(*player, "externalPlaybackType")).value_or(-1); }
    // Asks mpv itself. The player's timeControlStatus() follows the receiver during external
    // playback and cannot show whether the local movie is held. A failed read counts as not
    // paused.
    bool pausedHere()
    {
        int pause = 0;
        mpv_get_property(player->core()->handle(), "pause", MPV_FORMAT_FLAG, &pause);
        return pause != 0;
    }
    // Hands the player the context it already has, which is what makes it consider resuming a
    // dropped session.
    void reattach() { Runtime::call(*player, "setOutputContext:", {std::static_pointer_cast<RuntimeObject>(context)}); }

    std::filesystem::path movie;
    std::shared_ptr<MpvPlayer> player;
    std::shared_ptr<OutputContext> context;
    std::shared_ptr<ScriptedReceiver> receiver = std::make_shared<ScriptedReceiver>();
};

// A player routed to a receiver before its movie loads, as a headless play is: the probe
// readies the item and the local player is built only when the movie comes back here.
class MpvRoutedLoadTest : public MpvTest {
protected:
    void SetUp() override
    {
        MpvTest::SetUp();
        if (IsSkipped())
            return;
        MpvPlayer::Configuration configuration;
        configuration.probe = PlayerProbe::probe;
        player = MpvPlayer::create(configuration);
        context = OutputContext::make();
        // Here the device is chosen before the player gets the context, and no movie is loaded
        // yet; the order is the point of this fixture.
        context->setDevice(receiver);
        Runtime::call(*player, "setOutputContext:", {std::static_pointer_cast<RuntimeObject>(context)});
    }

    // Needs a local player: core() must not be null. A property mpv cannot give comes back as an
    // empty string, and mpv_free accepts the null pointer left in that case.
    std::string property(const char* name)
    {
        char* value = nullptr;
        std::string text;
        if (mpv_get_property(player->core()->handle(), name, MPV_FORMAT_STRING, &value) >= 0)
            text = value;
        mpv_free(value);
        return text;
    }

    std::shared_ptr<MpvPlayer> player;
    std::shared_ptr<OutputContext> context;
    std::shared_ptr<ScriptedReceiver> receiver = std::make_shared<ScriptedReceiver>();
};

}  // namespace

TEST_F(MpvRoutedLoadTest, BuildsNoLocalPlayerUntilTheMovieComesBack)
{
    auto spec = eightSeconds("mp4");
    spec.audio = {{"aac", "stereo", "eng"}, {"aac", "stereo", "deu"}};
    spec.subtitles = {{"mov_text", "nld"}};
    auto item = load(*player, MediaFixtures::movie(spec));
    ASSERT_EQ(item->status(), PlayerItem::Status::readyToPlay);
    EXPECT_NEAR(item->duration(), 8, 0.1);
    std::shared_ptr<MediaSelectionGroup> audible, legible;
    item->loadMediaSelectionGroup(MediaCharacteristic::audible, [&](auto group) { audible = group; });
    item->loadMediaSelectionGroup(MediaCharacteristic::legible, [&](auto group) { legible = group; });
    ASSERT_TRUE(waitFor([&] { return audible && legible; }));
    // Has to stop the test on failure, because options()[1] is used further down.
    ASSERT_EQ(audible->options().size(), 2u);
    EXPECT_EQ(item->selectedOption(*audible), audible->options()[0]);
    // Status, duration, track groups and the default audio choice were all available above without
    // a local player, so they came from the probe.
    EXPECT_FALSE(player->core());

    // The pre-seek of a handover lands at once, and the receiver starts there.
    std::vector<double> ticks;
    auto observer = player->addPeriodicTimeObserver(0.5, [&](double time) { ticks.push_back(time); });
    EXPECT_DOUBLE_EQ(seekAndWait(*player, 3, 0, 0), 3);
    // The seek itself reaches the periodic observer, although no local player is running to make
    // time pass.
    EXPECT_EQ(ticks.back(), 3);
    // Set before play(), since the session takes its copy when it starts.
    receiver->takesTracks = true;
    player->play();
    ASSERT_EQ(receiver->starts.size(), 1u);
    EXPECT_DOUBLE_EQ(receiver->starts[0].second, 3);
    auto remote = receiver->sessions[0];
    remote->report(ExternalPlayback::State::playing, 3.5);
    EXPECT_TRUE(player->isExternalPlaybackActive());
    item->select(audible->options()[1], *audible);
    item->select(legible->options()[0], *legible);
    // One audio and one subtitle choice, both passed to the receiver while there is still no local
    // player to apply them to.
    EXPECT_EQ(remote->tracks.size(), 2u);
    EXPECT_FALSE(player->core());

    // The TV drops it: paused here where the TV was, with the tracks chosen on the TV, and the
    // groups the session holds still choose.
    remote->end(Reason::connectionLost, 5.2);
    // Checked without waiting: the local player is created while end() runs. Loading and seeking
    // take longer, hence the wait that follows, which also dereferences core().
    ASSERT_TRUE(player->core());
    ASSERT_TRUE(waitFor([&] {
        double position = 0;
        return mpv_get_property(player->core()->handle(), "time-pos", MPV_FORMAT_DOUBLE, &position) >= 0 &&
            std::abs(position - 5.2) < 0.05 && !player->isExternalPlaybackActive();
    }));
    EXPECT_NEAR(player->currentTime(), 5.2, 0.05);
    EXPECT_EQ(player->timeControlStatus(), Status::paused);
    // mpv counts tracks separately for each type, starting at 1: the second audio option is aid 2
    // and the first subtitle is sid 1.
    EXPECT_EQ(property("aid"), "2");
    EXPECT_EQ(property("sid"), "1");
    EXPECT_EQ(item->selectedOption(*audible), audible->options()[1]);
    item->select(nullptr, *legible);
    EXPECT_TRUE(waitFor([&] { return property("sid") == "no"; }));

    // Played here, it goes on from there.
    context->setDevice(nullptr);
    player->play();
    // Requiring more than 5.5 proves that time moves on from 5.2, not just that the status says
    // playing.
    EXPECT_TRUE(waitFor([&] { return player->timeControlStatus() == Status::playing && player->currentTime() > 5.5; }));
    // The observer captures the local ticks by reference, and the player belongs to the fixture
    // and outlives it, so the observer has to go before the test returns.
    player->removeTimeObserver(observer);
}

TEST_F(MpvRoutedLoadTest, AMovieLeavingTheTVForGoodBuildsNoLocalPlayer)
{
    auto item = load(*player, MediaFixtures::movie(eightSeconds("mp4")));
    ASSERT_EQ(item->status(), PlayerItem::Status::readyToPlay);
    player->play();
    receiver->sessions[0]->report(ExternalPlayback::State::playing, 1);
    // Closing the movie stops the TV and is the end of it.
    player->replaceCurrentItem(nullptr);
    // The list holds no "play", because a handover starts the movie through startPlayback() and
    // not through the session's play().
    EXPECT_EQ(receiver->sessions[0]->calls, (std::vector<std::string>{"stop"}));
    EXPECT_FALSE(player->core());
}

TEST_F(MpvRoutedLoadTest, AFileTheProbeCannotReadIsLeftToMpv)
{
    // Matroska numbers its tracks its own way: mpv reads it, and is built to.
    auto item = load(*player, MediaFixtures::movie(eightSeconds("mkv")));
    EXPECT_EQ(item->status(), PlayerItem::Status::readyToPlay);
    EXPECT_TRUE(player->core());
    TempDir folder;
    auto junk = folder.path() / "Film.mp4";
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before the player opens it.
    std::ofstream(junk) << "not a movie";
    auto failed = load(*player, junk);
    EXPECT_EQ(failed->status(), PlayerItem::Status::failed);
}

TEST_F(MpvExternalTest, PlayHandsOverAndTheControlsActOnTheReceiver)
{
    seekAndWait(*player, 2.5, 0, 0);
    std::vector<bool> external;
    Subscription observation = player->observeExternalPlaybackActive([&] { external.push_back(player->isExternalPlaybackActive()); });

    player->play();
    ASSERT_EQ(receiver->starts.size(), 1u);
    EXPECT_EQ(receiver->starts[0].first, movie);
    // The accepted range, 2.51 to 2.57, leaves out the requested 2.5: the receiver is started
    // where the local seek landed, not where it was asked to go.
    EXPECT_NEAR(receiver->starts[0].second, 2.54, 0.03);
    EXPECT_TRUE(pausedHere());
    // The session exists but has reported nothing yet, so the player waits and external playback
    // does not count as active.
    EXPECT_EQ(player->timeControlStatus(), Status::waitingToPlay);
    EXPECT_FALSE(player->isExternalPlaybackActive());
    EXPECT_EQ(type(), 0);

    auto remote = receiver->sessions[0];
    remote->report(ExternalPlayback::State::playing, 2.6);
    EXPECT_TRUE(player->isExternalPlaybackActive());
    EXPECT_EQ(type(), 1);
    EXPECT_EQ(player->timeControlStatus(), Status::playing);
    EXPECT_DOUBLE_EQ(player->currentTime(), 2.6);
    // The false comes from subscribing, which calls the observer once with the current state; the
    // true comes from the receiver's first report.
    EXPECT_EQ(external, (std::vector<bool>{false, true}));

    player->pause();
    EXPECT_EQ(player->timeControlStatus(), Status::paused);
    EXPECT_TRUE(player->isExternalPlaybackActive());
    std::optional<bool> landed;
    player->seek(5.2, 0, 0, [&](bool finished) { landed = finished; });
    // The new position shows before the receiver has confirmed the seek; the caller's completion
    // runs only when the session's completion does, on the next line.
    EXPECT_DOUBLE_EQ(player->currentTime(), 5.2);
    remote->seekCompletion(true);
    EXPECT_EQ(landed, true);
    player->play();
    // The first play() is absent because it started the session; only the controls used afterwards
    // reach it, with 5.2 logged as 5.
    EXPECT_EQ(remote->calls, (std::vector<std::string>{"pause", "seek 5", "play"}));
    EXPECT_TRUE(pausedHere());
    EXPECT_EQ(receiver->starts.size(), 1u);
}

TEST_F(MpvExternalTest, TrackChoicesGoToAReceiverThatTakesThem)
{
    auto spec = eightSeconds("mp4");
    spec.audio = {{"aac", "stereo", "eng"}, {"aac", "stereo", "deu"}};
    spec.subtitles = {{"mov_text", "nld"}};
    auto item = load(*player, MediaFixtures::movie(spec));
    std::shared_ptr<MediaSelectionGroup> audible, legible;
    item->loadMediaSelectionGroup(MediaCharacteristic::audible, [&](auto group) { audible = group; });
    item->loadMediaSelectionGroup(MediaCharacteristic::legible, [&](auto group) { legible = group; });
    ASSERT_TRUE(waitFor([&] { return audible && legible; }));
    // A receiver is already routed, but without a session the choices still belong to the local
    // player.
    EXPECT_EQ(player->trackChoices(), Player::TrackChoices::local);

    for (bool takes : {false, true}) {
        SCOPED_TRACE(takes ? "takes them" : "chooses its own");
        receiver->takesTracks = takes;
        player->play();
        // Each pass starts a session of its own, so the newest one is the one to drive.
        auto remote = receiver->sessions.back();
        remote->report(ExternalPlayback::State::playing, 1);
        EXPECT_EQ(player->trackChoices(), takes ? Player::TrackChoices::receiver : Player::TrackChoices::receiverOwn);

        item->select(audible->options()[1], *audible);
        item->select(legible->options()[0], *legible);
        item->select(nullptr, *legible);
        if (!takes) {
            EXPECT_TRUE(remote->tracks.empty());
        } else {
            // The MP4's own track IDs: video 1, audio 2 and 3, the subtitle 4.
            using Kind = ExternalPlayback::Track::Kind;
            // The choices arrive in the order they were made. Switching subtitles off is sent as a
            // subtitle track with no ID, no language and an empty name.
            EXPECT_EQ(remote->tracks, (std::vector<ExternalPlayback::Track>{{Kind::audio, 3, "deu", audible->options()[1]->displayName()},
                                          {Kind::subtitle, 4, "nld", legible->options()[0]->displayName()},
                                          {Kind::subtitle, std::nullopt, std::nullopt, ""}}));

            // The TV says it plays the English audio and the Dutch subtitles: the item follows,
            // here too, and tells its observers once; the TV is not told what it said.
            int told = 0;
            Subscription selection = item->observeSelection([&] { ++told; });
            // Filled in before report(), whose notification makes the player read it. At this
            // point the item has the German audio and no subtitles, so both groups change, yet the
            // observer is told once; the second report repeats the same tracks and changes
            // nothing.
            remote->reported = {{Kind::audio, 2, "eng", ""}, {Kind::subtitle, 4, "nld", ""}};
            remote->report(ExternalPlayback::State::playing, 1.5);
            remote->report(ExternalPlayback::State::playing, 1.6);
            EXPECT_EQ(told, 1);
            EXPECT_EQ(item->selectedOption(*audible), audible->options()[0]);
            EXPECT_EQ(item->selectedOption(*legible), legible->options()[0]);
            EXPECT_EQ(remote->tracks.size(), 3u);
            // The local mpv has to follow as well. The English audio is track ID 2 in the MP4 but
            // aid 1 to mpv. The wait is needed because the change does not have to be visible at
            // once.
            EXPECT_TRUE(waitFor([&] {
                char* aid = nullptr;
                bool english = mpv_get_property(player->core()->handle(), "aid", MPV_FORMAT_STRING, &aid) >= 0 &&
                    std::string(aid) == "1";
                mpv_free(aid);
                return english;
            }));
            // A track the file does not have changes nothing.
            remote->reported = {{Kind::audio, 9, "fra", ""}};
            remote->report(ExternalPlayback::State::playing, 1.7);
            EXPECT_EQ(told, 1);
        }
        // Closes the session so that the next pass can start a new one: a stop at the TV does not
        // prevent a later explicit play().
        remote->end(Reason::stoppedByReceiver, 2);
        EXPECT_EQ(player->trackChoices(), Player::TrackChoices::local);
    }
}

TEST_F(MpvExternalTest, DroppedSessionGoesOnHereAndReattachesUnlessStoppedAtTheTV)
{
    // Has to exist before the first play(), or the line about the handover would be missed.
    LogCapture log;
    std::vector<bool> external;
    Subscription observation = player->observeExternalPlaybackActive([&] { external.push_back(player->isExternalPlaybackActive()); });
    player->play();
    receiver->sessions[0]->report(ExternalPlayback::State::playing, 3);

    receiver->sessions[0]->end(Reason::connectionLost, 4.2);
    EXPECT_EQ(external, (std::vector<bool>{false, true, false}));
    EXPECT_EQ(player->timeControlStatus(), Status::paused);
    // External playback is lost at once, but the local seek to 4.2 takes a moment to land. The
    // player must still be paused when it has.
    ASSERT_TRUE(waitFor([&] { return std::abs(player->currentTime() - 4.2) < 0.05 && player->timeControlStatus() == Status::paused; }));
    EXPECT_TRUE(pausedHere());

    // The route is re-attached: a new session where the old one ended.
    reattach();
    ASSERT_EQ(receiver->starts.size(), 2u);
    // The tight tolerance asks for the very position given to end(): neither the last reported 3
    // nor the nearby place where the local seek landed will do.
    EXPECT_NEAR(receiver->starts[1].second, 4.2, 1e-9);
    receiver->sessions[1]->report(ExternalPlayback::State::playing, 4.5);
    EXPECT_TRUE(player->isExternalPlaybackActive());

    // The person at the TV stopped it: re-attaching does not start it again.
    receiver->sessions[1]->end(Reason::stoppedByReceiver, 6.1);
    reattach();
    EXPECT_EQ(receiver->starts.size(), 2u);
    EXPECT_FALSE(player->isExternalPlaybackActive());
    // Re-attaching when nothing was dropped starts nothing either.
    reattach();
    EXPECT_EQ(receiver->starts.size(), 2u);

    // Queued log lines have to be written out before the capture is searched. The messages give
    // whole seconds, so 4.2 appears as 4s and 6.1 as 6s.
    logger().flush();
    EXPECT_TRUE(log.contains("notice: external playback: " + movie.filename().string() + " on Living Room from 0s"));
    EXPECT_TRUE(log.contains("notice: external playback ended (connection lost) at 4s"));
    EXPECT_TRUE(log.contains("notice: external playback ended (stopped on the receiver) at 6s"));
}

TEST_F(MpvExternalTest, TheEndOfTheMovieOnTheReceiverIsItsEndHere)
{
    auto item = player->currentItem();
    // Both observers write to one list, so it also shows the order in which they were called.
    std::vector<std::string> heard;
    Subscription ends = item->observePlayedToEnd([&] { heard.push_back("end"); });
    Subscription external = player->observeExternalPlaybackActive([&] {
        heard.push_back(std::string("external ") + (player->isExternalPlaybackActive() ? "on" : "off"));
    });
    // Drops the entry made on subscribing to the external state, leaving only what playback
    // causes.
    heard.clear();

    // Stopped at the TV: not the end.
    player->play();
    receiver->sessions[0]->report(ExternalPlayback::State::playing, 3);
    receiver->sessions[0]->end(Reason::stoppedByReceiver, 4);
    EXPECT_EQ(heard, (std::vector<std::string>{"external on", "external off"}));

    // Played to its end: the item hears it before external playback is lost, so nobody
    // takes the end for a receiver that dropped the movie.
    heard.clear();
    player->play();
    receiver->sessions[1]->report(ExternalPlayback::State::playing, 7);
    receiver->sessions[1]->end(Reason::finished, 7.9);
    EXPECT_EQ(heard, (std::vector<std::string>{"external on", "end", "external off"}));
    EXPECT_EQ(player->timeControlStatus(), Status::paused);
    reattach();
    // Unlike a lost connection, a finished session leaves nothing for the re-attached route to
    // resume.
    EXPECT_EQ(receiver->starts.size(), 2u) << "an ended movie does not start again";
}

TEST_F(MpvExternalTest, RouteBackHereNewItemOrDestructionStopsTheReceiver)
{
    player->play();
    auto first = receiver->sessions[0];
    first->report(ExternalPlayback::State::playing, 1);
    context->setDevice(nullptr);
    EXPECT_EQ(first->calls, std::vector<std::string>{"stop"});
    EXPECT_FALSE(player->isExternalPlaybackActive());
    // Taking the route away stops the TV but does not start the movie here; that needs another
    // play().
    EXPECT_TRUE(pausedHere());
    // Routed again: nothing starts until the player is told to play.
    context->setDevice(receiver);
    EXPECT_EQ(receiver->starts.size(), 1u);

    player->play();
    auto second = receiver->sessions[1];
    player->replaceCurrentItem(std::make_shared<MpvItem>(movie));
    EXPECT_EQ(second->calls, std::vector<std::string>{"stop"});

    // The replacement item loads on its own time and has to be ready before it can be handed over.
    ASSERT_TRUE(waitFor([&] { return player->currentItem()->status() == PlayerItem::Status::readyToPlay; }));
    player->play();
    auto third = receiver->sessions[2];
    int told = 0;
    Subscription observation = player->observeExternalPlaybackActive([&] { ++told; });
    // Drops the fixture's reference to destroy the player while its third session is still
    // starting.
    player.reset();
    EXPECT_EQ(third->calls, std::vector<std::string>{"stop"});
    third->report(ExternalPlayback::State::playing, 2);
    // The one call was made on subscribing. Neither the destruction nor the late report from the
    // session, which the receiver still keeps alive, adds another.
    EXPECT_EQ(told, 1);
}

TEST_F(MpvExternalTest, NotAllowedOrNotRoutedPlaysHere)
{
    player->setAllowsExternalPlayback(false);
    player->play();
    EXPECT_TRUE(receiver->starts.empty());
    // The route is still set, so only the permission keeps the movie here. mpv may take a moment
    // to start, hence the wait.
    EXPECT_TRUE(waitFor([&] { return !pausedHere(); }));
    player->pause();
    player->setAllowsExternalPlayback(true);
    // Now the permission is back and the route is gone, which tests the other reason for staying
    // local on its own.
    context->setDevice(nullptr);
    player->play();
    EXPECT_TRUE(receiver->starts.empty());
    // Anything but paused will do, since the player may still be waiting to play at this moment.
    EXPECT_NE(player->timeControlStatus(), Status::paused);
}

TEST_F(MpvExternalTest, SessionThatEndsAtOnceLeavesThePlayerHere)
{
    struct Refusing : RouteDevice {
        Refusing() : RouteDevice("Refusing", "Busy TV", std::nullopt) {}
        std::shared_ptr<ExternalPlayback> startPlayback(const std::filesystem::path&, double) override
        {
            auto session = std::make_shared<ScriptedPlayback>();
            // Ends the session before the player has seen it, so no end observer is there to hear
            // it. The player can only learn of it from state() once startPlayback() has returned.
            session->end(Reason::error, 0);
            return session;
        }
    };
    context->setDevice(std::make_shared<Refusing>());
    player->play();
    EXPECT_FALSE(player->isExternalPlaybackActive());
    // A refused handover leaves the movie paused here; it does not fall back to playing locally.
    EXPECT_EQ(player->timeControlStatus(), Status::paused);
    EXPECT_TRUE(pausedHere());
}
