// A live stream through the media server, read by Python's http.client: HEAD and GET of the
// playlists, a whole-body range, segment requests held on two connections at once, a request
// given up on the server's hold limit.
#include "common/MediaFixtures.h"
#include "common/TestSupport.h"
#include "airplay/playback/LiveStream.h"
#include "airplay/playback/MediaServer.h"
#include "prepare/LiveEncoding.h"
#include "prepare/MediaProbe.h"
#include "prepare/Tools.h"
#include "support/Process.h"

#include <gtest/gtest.h>

using namespace telvane;
using namespace telvane::airplay;
namespace fs = std::filesystem;

namespace {

// Answers one line per request: "name status length content-type cache-control body-bytes".
constexpr const char* client = R"(
import http.client, sys, threading
host, port, token = sys.argv[1], int(sys.argv[2]), sys.argv[3]
lines = []
def ask(connection, method, name, headers={}):
    connection.request(method, "/" + token + "/" + name, headers=headers)
    answer = connection.getresponse()
    body = answer.read()
    lines.append(" ".join([method, name, str(answer.status), str(answer.getheader("Content-Length")),
        str(answer.getheader("Content-Type")), str(answer.getheader("Cache-Control")).replace(" ", ""), str(len(body))]))
kept = http.client.HTTPConnection(host, port, timeout=60)
ask(kept, "HEAD", "master.m3u8")
ask(kept, "HEAD", "master.m3u8")
ask(kept, "GET", "master.m3u8", {"Range": "bytes=0-"})
ask(kept, "GET", "video.m3u8")
ask(kept, "GET", "seg0.ts", {"Range": "bytes=10-19"})
# A receiver reads k while it opens k + 1: two requests held at once, far ahead of the encoder.
def fetch(name):
    ask(http.client.HTTPConnection(host, port, timeout=60), "GET", name, {"Range": "bytes=0-"})
both = [threading.Thread(target=fetch, args=(name,)) for name in ("seg9.ts", "seg10.ts")]
for thread in both: thread.start()
for thread in both: thread.join()
ask(kept, "HEAD", "seg10.ts")
try:
    ask(http.client.HTTPConnection(host, port, timeout=60), "GET", "seg99.ts")
except Exception as error:
    lines.append("GET seg99.ts closed " + type(error).__name__)
print("\n".join(sorted(lines)))
)";

}  // namespace

// The client prints its lines sorted, so the expected text can be fixed even though two requests
// run in threads that may end in either order. Sizes aren't constants here: they come from the
// stream and from the files on disk, and the HTTP headers must agree with them.
TEST(LiveServer, ServesPlaylistsAndHeldSegmentsOverHttp)
{
    if (!fs::exists("/usr/bin/python3"))
        GTEST_SKIP() << "python3 is not installed";
    test::TempDir dir;
    test::MovieSpec spec;
    // 24 s on a 2 s grid gives segments 0 to 11. The client's seg9 and seg10 are therefore real
    // ones near the end, while seg99 lies beyond the grid.
    spec.duration = 24;
    spec.video->codec = "mpeg4";
    spec.audio = {{"pcm_s16le", "stereo"}};
    fs::path source = test::MediaFixtures::movie(spec);
    MediaInfo info = MediaProbe::probe(source, *Tools::ffprobe());
    Plan plan = Plan::make(info, {}, false);
    LiveStream::Options options;
    options.grid = LiveGrid::make(info.duration, 2, 25);
    auto encoding = LiveEncoding::make(info, plan, {.segments = options.grid.count()});
    options.folder = dir / "live";
    options.ffmpeg = *Tools::ffmpeg();
    options.codecs = encoding.codecs();
    options.bandwidth = encoding.bandwidth();
    // The encoding and the source path are captured by value, so the callback does not depend on
    // these locals when the stream starts a run later.
    options.encoderArguments = [encoding, source](const LiveStream::Run& run) {
        return encoding.arguments(source, run.first, run.end, run.playlist, run.segments, run.initName);
    };
    std::string error;
    auto stream = LiveStream::start(std::move(options), 0, error);
    ASSERT_TRUE(stream) << error;
    auto server = MediaServer::start("127.0.0.1", error);
    ASSERT_TRUE(server) << error;
    std::string url = server->registerStream(stream, error);
    // Asserted rather than expected because the next line counts back from this ending; with
    // another ending it would cut out the wrong 32 characters.
    ASSERT_TRUE(url.ends_with("/master.m3u8")) << url;
    // The token is the 32 characters before "/master.m3u8", which has 12. In a URL of 67
    // characters it starts at 67 - 12 - 32 = 23.
    std::string token = url.substr(url.size() - std::string("/master.m3u8").size() - 32, 32);

    // A deadline of now leaves no time to wait: both playlists have to be there as soon as the
    // stream has started, before any segment is asked for.
    auto master = stream->fetch("master.m3u8", std::chrono::steady_clock::now());
    auto media = stream->fetch("video.m3u8", std::chrono::steady_clock::now());
    std::string masterLength = std::to_string(master->text->size());
    std::string mediaLength = std::to_string(media->text->size());
    // With -c, Python puts "-c" itself in sys.argv[0], so host, port and token arrive as arguments
    // 1 to 3, where the script reads them.
    auto result = Process::run({"/usr/bin/python3", {"-c", client, "127.0.0.1", std::to_string(server->port()), token}});
    ASSERT_TRUE(result.succeeded()) << result.error;
    // The sizes are read only after the client has ended. It was held until both segments were
    // made, so the files exist by now.
    std::string seg10 = std::to_string(fs::file_size(dir / "live" / "seg10.ts"));
    std::string seg9 = std::to_string(fs::file_size(dir / "live" / "seg9.ts"));
    // Byte order puts seg10 before seg9, and seg9.ts before seg99.ts because a dot sorts below a
    // digit. The open range "bytes=0-" gets 200 with the whole body, while "bytes=10-19" gets 206
    // with 10 bytes. HEAD reports the full length with no body, and seg99 ends with a closed
    // connection instead of a status.
    EXPECT_EQ(result.output,
        "GET master.m3u8 200 " + masterLength + " application/vnd.apple.mpegurl no-cache " + masterLength + "\n"
        "GET seg0.ts 206 10 video/mp2t None 10\n"
        "GET seg10.ts 200 " + seg10 + " video/mp2t None " + seg10 + "\n"
        "GET seg9.ts 200 " + seg9 + " video/mp2t None " + seg9 + "\n"
        "GET seg99.ts closed RemoteDisconnected\n"
        "GET video.m3u8 200 " + mediaLength + " application/vnd.apple.mpegurl no-cache " + mediaLength + "\n"
        "HEAD master.m3u8 200 " + masterLength + " application/vnd.apple.mpegurl no-cache 0\n"
        "HEAD master.m3u8 200 " + masterLength + " application/vnd.apple.mpegurl no-cache 0\n"
        "HEAD seg10.ts 200 " + seg10 + " video/mp2t None 0\n");
    server->unregister(url);
    stream->stop();
}

TEST(LiveServer, AHeldRequestEndsUnansweredAtTheHoldLimit)
{
    if (!fs::exists("/usr/bin/python3"))
        GTEST_SKIP() << "python3 is not installed";
    test::TempDir dir;
    LiveStream::Options options;
    // 10 s in steps of 2 s makes segments 0 to 4, so seg3 is one the stream could still make. That
    // is why the request is held and not turned down at once.
    options.grid = LiveGrid::make(10, 2, std::nullopt);
    options.folder = dir / "live";
    options.ffmpeg = "/bin/sleep";
    // An encoder that never makes anything.
    options.encoderArguments = [](const LiveStream::Run&) { return std::vector<std::string>{"600"}; };
    std::string error;
    auto stream = LiveStream::start(std::move(options), 0, error);
    ASSERT_TRUE(stream) << error;
    MediaServer::Limits limits;
    // One second is far below the client's own timeout of 30 s, so the end that the client sees
    // comes from the server.
    limits.holdSeconds = 1;
    auto server = MediaServer::start("127.0.0.1", error, 0, limits);
    std::string url = server->registerStream(stream, error);
    // Only the file name is cut off; the slash before it stays, so the script can append "seg3.ts"
    // directly.
    std::string base = url.substr(0, url.size() - std::string("master.m3u8").size());
    auto began = std::chrono::steady_clock::now();
    // urllib raises HTTPError for an error status, but lets RemoteDisconnected through when the
    // connection closes before a status line. The printed type name thus tells the two outcomes
    // apart.
    auto result = Process::run({"/usr/bin/python3", {"-c",
        "import sys, urllib.request\n"
        "try:\n    urllib.request.urlopen(sys.argv[1] + 'seg3.ts', timeout=30).read(); print('answered')\n"
        "except Exception as error:\n    print(type(error).__name__)\n",
        base}});
    auto took = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(result.output, "RemoteDisconnected\n") << "never an error answer for a segment not made yet";
    // The lower bound shows that the request really was held. The upper one leaves room for Python
    // to start, yet stays under the client's 30 s.
    EXPECT_GE(took, std::chrono::milliseconds(900));
    EXPECT_LT(took, std::chrono::seconds(10));
}
