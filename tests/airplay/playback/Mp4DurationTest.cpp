// The movie-header reader on crafted files: sound headers of both versions, and boxes whose sizes
// lie (wrap around, undercut their own header, run past the file, or come in endless numbers).
#include "airplay/playback/Mp4Duration.h"
#include "airplay/playback/VideoSession.h"

#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <sstream>

#include <sys/stat.h>

namespace telvane::airplay {
namespace {

// Writes the number most significant byte first, so be(500, 4) gives 00 00 01 F4. Bits above the
// asked-for width are dropped without notice, and bytes may be at most 8 because the shift works
// on a 64-bit value.
std::string be(std::uint64_t value, int bytes)
{
    std::string out;
    for (int i = bytes - 1; i >= 0; --i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

// The size field counts its own 8 header bytes as well as the payload, so box("free", "") is 8
// bytes long and says 8. Type must be exactly four characters; nothing checks it.
std::string box(const char* type, const std::string& payload) { return be(8 + payload.size(), 4) + type + payload; }

// A version-0 movie header: 12 bytes of version, flags and times, then timescale and duration.
std::string mvhd0(std::uint32_t timescale, std::uint32_t duration)
{
    return box("mvhd", std::string(12, '\0') + be(timescale, 4) + be(duration, 4) + std::string(80, '\0'));
}

// Version 1 widens the two times to 8 bytes each. After the version byte come 3 bytes of flags and
// 16 of times, the 19 zeros, which puts the timescale 20 bytes into the payload instead of 12.
std::string mvhd1(std::uint32_t timescale, std::uint64_t duration)
{
    return box("mvhd", std::string(1, '\1') + std::string(19, '\0') + be(timescale, 4) + be(duration, 8) +
                           std::string(80, '\0'));
}

std::optional<double> durationOf(const std::string& bytes)
{
    std::istringstream in(bytes);
    return mp4Duration(in, bytes.size());
}

TEST(Mp4Duration, CraftedFiles)
{
    const std::string ftyp = box("ftyp", "isom\0\0\0\0isom");
    // Each of these boxes is well formed and a valid moov follows them, so the expected empty
    // result can come only from a limit on the number of boxes walked.
    std::string manyTiny;
    for (int i = 0; i < 150'000; ++i)
        manyTiny += box("free", "");
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<double> duration;
    };
    // A 32-bit size of 1 means that a 64-bit size follows the type, making the header 16 bytes:
    // the good case says 24 for 16 plus 8 of payload, the bad one says 12. In the case where mvhd
    // runs past its moov, the moov claims 16 bytes, leaving 8 for a child that claims 108.
    const Case cases[] = {
        {"version 0", ftyp + box("moov", mvhd0(1000, 90'500)), 90.5},
        {"version 1", ftyp + box("mdat", std::string(64, 'x')) + box("moov", mvhd1(600, 600ull * 7200)), 7200},
        {"64-bit box before the moov", ftyp + be(1, 4) + "free" + be(24, 8) + "12345678" + box("moov", mvhd0(10, 20)), 2},
        {"size 0 runs to the end", ftyp + be(0, 4) + "moov" + mvhd0(10, 30), 3},
        // 2^64 - 8 from offset 8 wraps back to 0: the walk used to go round for ever.
        {"64-bit size that wraps", box("free", "") + be(1, 4) + "free" + be(~std::uint64_t(0) - 7, 8) +
                                       box("moov", mvhd0(10, 20)),
            std::nullopt},
        {"64-bit size past the end", ftyp + be(1, 4) + "free" + be(1ull << 40, 8) + box("moov", mvhd0(10, 20)),
            std::nullopt},
        {"size smaller than its header", ftyp + be(4, 4) + "free" + box("moov", mvhd0(10, 20)), std::nullopt},
        {"64-bit size smaller than its header", ftyp + be(1, 4) + "free" + be(12, 8) + box("moov", mvhd0(10, 20)),
            std::nullopt},
        {"64-bit header cut short", ftyp + be(1, 4) + "moov", std::nullopt},
        {"moov past the end", ftyp + be(500, 4) + "moov" + mvhd0(10, 20), std::nullopt},
        {"mvhd past its moov", ftyp + be(16, 4) + "moov" + mvhd0(10, 20), std::nullopt},
        {"mvhd too short", ftyp + box("moov", box("mvhd", std::string(12, '\0'))), std::nullopt},
        {"version 1 mvhd too short", ftyp + box("moov", box("mvhd", std::string(1, '\1') + std::string(27, '\0'))),
            std::nullopt},
        {"zero timescale", ftyp + box("moov", mvhd0(0, 20)), std::nullopt},
        {"no moov", ftyp + box("mdat", "frames"), std::nullopt},
        {"more boxes than any file has", manyTiny + box("moov", mvhd0(10, 20)), std::nullopt},
        {"empty", "", std::nullopt},
        {"three bytes", "abc", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto duration = durationOf(c.bytes);
        ASSERT_EQ(duration.has_value(), c.duration.has_value());
        if (duration) {
            EXPECT_DOUBLE_EQ(*duration, *c.duration);
        }
    }
}

TEST(Mp4Duration, OnlyRegularFiles)
{
    test::TempDir dir;
    std::filesystem::path fifo = dir / "movie.mp4";
    // Nobody opens the writing end of this pipe, so a plain blocking open for reading would hang
    // the test here.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(mp4Duration(fifo));  // returns instead of blocking in the open
    EXPECT_FALSE(mp4Duration(dir / "missing.mp4"));
    auto file = dir.write("movie.mp4.real", box("ftyp", "isom") + box("moov", mvhd0(1000, 2500)));
    auto duration = mp4Duration(file);
    ASSERT_TRUE(duration);
    EXPECT_DOUBLE_EQ(*duration, 2.5);
}

}  // namespace
}  // namespace telvane::airplay
