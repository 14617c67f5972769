// The user-facing messages of the preparation errors.
#include "prepare/PrepareError.h"

#include <gtest/gtest.h>

namespace telvane {
namespace {

// Makes errors through the PrepareError factories and checks their exact texts, that the concrete
// case survives a catch by base class, and how byte counts are written. The texts are compared in
// full because users see them.
TEST(PrepareError, MessagesOfEveryCase)
{
    struct Case {
        PrepareError error;
        const char* message;
    };
    // An empty detail selects a different sentence rather than leaving a dangling colon, so
    // probeFailed and ffmpegFailed each appear with and without one.
    const Case cases[] = {
        {PrepareError::probeFailed("moov atom not found"), "Couldn't read the file: moov atom not found"},
        {PrepareError::probeFailed(""), "That doesn't look like a video file."},
        {PrepareError::notEnoughSpace(11'200'000'000, 3'500'000),
            "Not enough free disk space to prepare this movie. Needs about 11.2 GB, 3.5 MB free."},
        {PrepareError::ffmpegFailed("line one\nline two"), "ffmpeg couldn't convert the file:\nline one\nline two"},
        {PrepareError::ffmpegFailed(""), "ffmpeg couldn't convert the file."},
        {PrepareError::toolsMissing(),
            "Telvane needs ffmpeg and ffprobe. Install them with your package manager:  sudo apt install ffmpeg"},
        {PrepareError::unreadable(), "That file can't be read."},
        {PrepareError::noVideo(), "No video stream found in that file."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.errorDescription(), c.message);
        // The session shows what() of any error: it must be the same text.
        EXPECT_STREQ(c.error.what(), c.message);
    }
}

TEST(PrepareError, CaughtAsStdExceptionKeepsItsCase)
{
    try {
        throw PrepareError::notEnoughSpace(10, 5);
    } catch (const std::exception& caught) {
        // Catching by reference keeps the derived object whole. The pointer form of dynamic_cast
        // yields null on a mismatch instead of throwing, hence the assertion before it is used.
        auto* error = dynamic_cast<const PrepareError*>(&caught);
        ASSERT_NE(error, nullptr);
        EXPECT_TRUE(error->is<PrepareError::NotEnoughSpace>());
        EXPECT_EQ(std::get<PrepareError::NotEnoughSpace>(error->value()).needed, 10);
    }
}

TEST(PrepareError, ByteCountsInDecimalUnits)
{
    // Plain bytes have no decimals, and 1 takes the singular. 999,949 is 999.949 kB and rounds
    // down to 999.9, while 999,950 would round to 1000.0, so the unit has to be chosen with the
    // rounding in mind.
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0 bytes"},
        {1, "1 byte"},
        {999, "999 bytes"},
        {1000, "1.0 kB"},
        {3'500'000, "3.5 MB"},
        {999'949, "999.9 kB"},
        {999'950, "1.0 MB"},  // rounds up into the next unit rather than "1000.0 kB"
        {11'200'000'000, "11.2 GB"},
        {10'000'000'000'000, "10.0 TB"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(byteCountText(bytes), text) << bytes;
}

}  // namespace
}  // namespace telvane
