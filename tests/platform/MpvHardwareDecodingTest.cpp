// Hardware decoding probed once per process: reading mpv's decoder log, against mpv itself, and
// the answer that later players take.
#include "platform/MpvHardwareDecoding.h"
#include "platform/MpvTestSupport.h"

#include <mpv/client.h>

#include <chrono>

using namespace telvane;
using namespace telvane::test;

namespace {

class MpvHardwareDecodingTest : public MpvTest {
protected:
    void TearDown() override { MpvHardwareDecoding::remember(std::nullopt); }
};

TEST(MpvHardwareDecodingProbe, ReadsTheOutcomeFromTheDecoderLog)
{
    using Lines = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char* name;
        Lines lines;
        bool over;
        std::optional<std::string> found;
    };
    const Case cases[] = {
        // mpv 0.35 on a computer without any hardware decoder.
        {"no device at all",
            {{"vd", "Opening decoder h264\n"}, {"vd", "Looking at hwdec h264-nvdec...\n"}, {"vd", "Could not create device.\n"},
                {"ffmpeg", "AVHWDeviceContext: Cannot load libcuda.so.1\n"}, {"vd", "Looking at hwdec h264-vaapi-copy...\n"},
                {"vd", "Could not create device.\n"}, {"vd", "No hardware decoding available for this codec.\n"},
                {"vd", "Using software decoding.\n"}},
            true, "no"},
        {"a method taken",
            {{"vd", "Looking at hwdec h264-nvdec...\n"}, {"vd", "Could not create device.\n"},
                {"vd", "Looking at hwdec h264-vaapi...\n"}, {"vd", "Using hardware decoding (vaapi).\n"}},
            true, "vaapi"},
        // A device that refuses this codec may take the next movie's: nothing is kept.
        {"the codec refused",
            {{"vd", "Looking at hwdec hevc-vaapi...\n"}, {"vd", "Using software decoding.\n"}}, true, std::nullopt},
        // A decoder opened before "auto-safe" tried nothing; other modules' lines are not the decoder's.
        {"nothing tried yet",
            {{"vd", "Using software decoding.\n"}, {"cplayer", "Using hardware decoding (vaapi).\n"}}, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MpvHardwareDecoding::remember(std::nullopt);
        MpvHardwareDecoding::Probe probe;
        bool over = false;
        for (const auto& [prefix, text] : c.lines) {
            EXPECT_FALSE(over) << "read on after the end";
            over = probe.read(prefix, text);
        }
        EXPECT_EQ(over, c.over);
        EXPECT_EQ(MpvHardwareDecoding::found(), c.found);
        EXPECT_EQ(MpvHardwareDecoding::choice(), c.found.value_or("auto-safe"));
    }
    MpvHardwareDecoding::remember(std::nullopt);
}

// The log lines the probe reads are the ones this libmpv writes: a probe of a real movie ends,
// with "no" or the method of this computer.
TEST_F(MpvHardwareDecodingTest, TheProbeEndsOnThisLibmpvsOwnLog)
{
    auto core = MpvCore::create({{"hwdec", "auto-safe"}});
    ASSERT_TRUE(core);
    mpv_handle* h = core->handle();
    mpv_request_log_messages(h, "v");
    const std::string file = MediaFixtures::movie(eightSeconds("mp4")).string();
    const char* load[] = {"loadfile", file.c_str(), nullptr};
    ASSERT_EQ(mpv_command(h, load), 0);

    MpvHardwareDecoding::Probe probe;
    bool over = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);  // a hang guard
    while (!over && std::chrono::steady_clock::now() < deadline) {
        mpv_event* event = mpv_wait_event(h, 1);
        if (event->event_id == MPV_EVENT_LOG_MESSAGE) {
            const auto* message = static_cast<const mpv_event_log_message*>(event->data);
            over = probe.read(message->prefix, message->text);
        }
    }
    ASSERT_TRUE(over);
    ASSERT_TRUE(MpvHardwareDecoding::found());
    EXPECT_FALSE(MpvHardwareDecoding::found()->empty());
}

// A player that starts decoding for a window asks every method only while the process has no
// answer; after that it names the answer.
TEST_F(MpvHardwareDecodingTest, PlayersTakeTheProcesssAnswer)
{
    auto hwdecOf = [](MpvPlayer& player) {
        char* value = mpv_get_property_string(player.core()->handle(), "hwdec");
        std::string text = value ? value : "";
        mpv_free(value);
        return text;
    };
    // A player builds its handle for the first item it plays here.
    const auto movie = MediaFixtures::movie(eightSeconds("mp4"));
    auto first = makePlayer();
    first->replaceCurrentItem(std::make_shared<MpvItem>(movie));
    ASSERT_TRUE(first->core());
    first->videoAttached();
    EXPECT_EQ(hwdecOf(*first), "auto-safe");
    first->videoDetached();

    MpvHardwareDecoding::remember("no");
    auto next = makePlayer();
    next->replaceCurrentItem(std::make_shared<MpvItem>(movie));
    next->videoAttached();
    EXPECT_EQ(hwdecOf(*next), "no");
    next->videoDetached();
    MpvHardwareDecoding::remember("vaapi");
    next->videoAttached();
    EXPECT_EQ(hwdecOf(*next), "vaapi");
    next->videoDetached();
}

}  // namespace
