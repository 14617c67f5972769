// A receiver that wants pairing, chosen as a route device, against the stage-2 double: with a
// stored pairing it plays (AirPlay 2 for HAP, AirPlay 1 with legacy verify) and the double
// fetches the movie from our media server; without one, or with one the TV forgot, it ends at
// once with what the person can do about it.
#include "routing/AirPlayDevice.h"
#include "airplay/pairing/Pairing.h"
#include "common/PairingDouble.h"

#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace telvane::airplay {
namespace {

using test::PairingDouble;
using Remedy = ExternalPlayback::End::Remedy;
using pairing::PairingMethod;

// The cast has to come before the shift: 1 is an int, and shifting it by 48 would be undefined.
constexpr std::uint64_t videoBit = 1, hapBit = std::uint64_t{1} << 48;

// Pairing and playing meet only in pairings.json inside the temporary folder: pair() writes it,
// and the environment made in play() opens it again by path. A test therefore has to pair before
// it plays, and one that skips pair() starts with nothing stored.
class PairedPlaybackTest : public test::MainThreadTest {
protected:
    PairedPlaybackTest()
    {
        // The bytes run 3, 10, 17 and so on, repeating after 256. Bytes served from a wrong offset
        // therefore differ from the start of the file unless the offset is a multiple of 256,
        // which a movie of zeros would never show.
        std::string movie(100000, '\0');
        for (size_t i = 0; i < movie.size(); ++i)
            movie[i] = static_cast<char>(i * 7 + 3);
        file = folder.write("movie.mp4", movie);
    }

    // Only the features differ between tests. Pairing is always required, and the port is the one
    // this double listens on, so a receiver has to be built anew for each double.
    DiscoveredReceiver receiverFor(const PairingDouble& tv, std::uint64_t features)
    {
        DiscoveredReceiver receiver;
        receiver.name = "Living Room";
        receiver.id = PairingDouble::deviceId;
        receiver.endpoint = {"127.0.0.1", static_cast<std::uint16_t>(tv.port())};
        receiver.features = features;
        receiver.flags = 0x244;
        receiver.takesVideo = true;
        receiver.needsPairing = true;
        return receiver;
    }
    std::unique_ptr<pairing::CredentialStore> store() { return pairing::CredentialStore::file(folder / "pairings.json"); }
    // Goes through a whole pairing with the double and leaves the credentials in the file. The
    // temporary store lives until the finish call has returned.
    void pair(PairingDouble& tv, PairingMethod method)
    {
        auto attempt = pairing::PairingAttempt::start({"127.0.0.1", tv.port(), PairingDouble::deviceId, "Living Room"}, method);
        attempt->finish("0427", *store());
    }
    // Shortens the polling, feedback and retry times so that a test does not wait at the normal
    // pace. The end observer is attached after playback has been started, and ends arrive in the
    // vector while until() runs the scheduler.
    std::shared_ptr<ExternalPlayback> play(const DiscoveredReceiver& receiver, double at = 0)
    {
        AirPlayDevice::Environment environment;
        // The path is captured by value, so the function does not depend on the fixture.
        environment.openPairings = [path = folder / "pairings.json"] { return pairing::CredentialStore::file(path); };
        environment.airPlay2 = {.pollInterval = 0.05, .feedbackInterval = 0.1, .playRetryDelay = 0.05};
        environment.timing.poll = 0.05;
        environment.timing.serveAfterEnd = 0;
        auto remote = AirPlayDevice::make(receiver, environment)->startPlayback(file, at);
        endSubscription = remote->observeEnd([this](const ExternalPlayback::End& end) { ends.push_back(end); });
        return remote;
    }
    bool until(const std::function<bool()>& done) { return scheduler.runUntil(done, 20); }
    // Paused counts as started too, so a wait does not hang on the rate the receiver reports
    // first.
    bool started(const ExternalPlayback& remote)
    {
        return remote.state() == ExternalPlayback::State::playing || remote.state() == ExternalPlayback::State::paused;
    }

    test::TempDir folder;
    std::filesystem::path file;
    std::vector<ExternalPlayback::End> ends;
    // Declared last and so destroyed first, before the vector its callback appends to.
    Subscription endSubscription;
};

TEST_F(PairedPlaybackTest, AStoredPairingPlaysAndTheReceiverFetchesFromOurServer)
{
    struct Case {
        const char* name;
        PairingMethod method;
        std::uint64_t features;
        bool encrypted;  // the AirPlay 2 session under HAP
    };
    // Each round has its own double on its own port, but both use the same folder, so the second
    // pairing is written to a file that already holds the first.
    for (const auto& c : {Case{"HAP over AirPlay 2", PairingMethod::hap, videoBit | hapBit, true},
             Case{"legacy over AirPlay 1", PairingMethod::legacy, videoBit, false}}) {
        SCOPED_TRACE(c.name);
        ends.clear();
        PairingDouble tv({.duration = 600});
        pair(tv, c.method);
        auto remote = play(receiverFor(tv, c.features), 12);
        // Waiting for an end as well stops the wait on a failure, and the next line then prints
        // its message instead of a bare timeout.
        ASSERT_TRUE(until([&] { return started(*remote) || !ends.empty(); }));
        ASSERT_TRUE(ends.empty()) << ends[0].message;
        // A HEAD request alone would make the fetch list non-empty, so the wait also asks for
        // movie bytes.
        ASSERT_TRUE(tv.waitFor([](const PairingDouble::Seen& s) { return !s.fetches.empty() && s.mediaStart.size() > 0; }));

        // One copy is kept for all the checks, because the iterators compared below must come from
        // the same list.
        auto seen = tv.seen();
        EXPECT_EQ(seen.encryptedSetup, c.encrypted);
        // Verify came before /play, on the same connection the movie was started on.
        auto verified = std::find(seen.requests.begin(), seen.requests.end(), "POST /pair-verify");
        // Matches the beginning of the request only, whatever follows the path; rfind from
        // position 0 cannot match further in.
        auto played = std::find_if(seen.requests.begin(), seen.requests.end(),
            [](const std::string& r) { return r.rfind("POST /play", 0) == 0; });
        ASSERT_NE(verified, seen.requests.end());
        ASSERT_NE(played, seen.requests.end());
        EXPECT_LT(verified - seen.requests.begin(), played - seen.requests.begin());
        // The URL is our media server's on the address that reaches the receiver.
        EXPECT_EQ(seen.mediaUrl.rfind("http://127.0.0.1:", 0), 0u) << seen.mediaUrl;
        // The movie's port must not be the receiver's own, which would have it fetch from itself.
        EXPECT_EQ(seen.mediaUrl.find(":" + std::to_string(tv.port()) + "/"), std::string::npos);
        // The order is fixed: a HEAD, a probe for the first two bytes, then an open-ended range,
        // both ranges answered with 206.
        EXPECT_EQ(seen.fetches, (std::vector<std::string>{"HEAD 200", "GET bytes=0-1 206", "GET bytes=0- 206"}));
        EXPECT_TRUE(seen.mediaGood);
        std::ifstream in(file, std::ios::binary);
        // Reads just as many bytes as the double kept, so the comparison holds however much it had
        // fetched by then.
        pairing::Bytes head(seen.mediaStart.size());
        in.read(reinterpret_cast<char*>(head.data()), static_cast<long>(head.size()));
        EXPECT_EQ(seen.mediaStart, head);

        remote->stop();
        ASSERT_TRUE(until([&] { return !ends.empty(); }));
        EXPECT_EQ(ends[0].reason, ExternalPlayback::End::Reason::stopped);
        EXPECT_EQ(ends[0].remedy, Remedy::none);
    }
}

TEST_F(PairedPlaybackTest, WithoutAStoredPairingItEndsAtOnceAskingToPair)
{
    PairingDouble tv({});
    auto remote = play(receiverFor(tv, videoBit | hapBit), 30);
    ASSERT_TRUE(until([&] { return !ends.empty(); }));
    EXPECT_EQ(ends[0].reason, ExternalPlayback::End::Reason::error);
    EXPECT_EQ(ends[0].remedy, Remedy::pair);
    EXPECT_EQ(ends[0].message, "Living Room needs pairing. Choose it again to pair with the PIN the TV shows.");
    // The requested start position comes back in the end, although nothing was ever played.
    EXPECT_EQ(ends[0].position, 30);
    EXPECT_EQ(remote->state(), ExternalPlayback::State::ended);
    EXPECT_TRUE(tv.seen().requests.empty()) << "never tried without a pairing";
}

TEST_F(PairedPlaybackTest, APairingForgottenOnTheTvEndsAskingToPairAgain)
{
    for (auto [method, features] : {std::pair{PairingMethod::hap, videoBit | hapBit}, std::pair{PairingMethod::legacy, videoBit}}) {
        SCOPED_TRACE(pairing::methodName(method));
        ends.clear();
        PairingDouble tv({});
        pair(tv, method);
        // Only the double loses the pairing. Ours is still in the file, so playback gets as far as
        // verifying and fails there, unlike the test above, which sends no request at all.
        tv.forgetPairings();
        auto remote = play(receiverFor(tv, features));
        ASSERT_TRUE(until([&] { return !ends.empty(); }));
        EXPECT_EQ(ends[0].reason, ExternalPlayback::End::Reason::error);
        EXPECT_EQ(ends[0].remedy, Remedy::pairAgain);
        EXPECT_EQ(ends[0].message, "The Apple TV no longer knows this computer. Pair again to play on it.");
        auto requests = tv.seen().requests;
        EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                      [](const std::string& r) { return r.rfind("POST /play", 0) == 0; }),
            0);
    }
}

}  // namespace
}  // namespace telvane::airplay
