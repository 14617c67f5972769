// Decoding the JPEG files that posters and thumbnails are kept in.
#include "ArtworkTestSupport.h"

#include "support/Image.h"

#include <gtest/gtest.h>

namespace telvane::test {
namespace {

namespace fs = std::filesystem;

// Writes pictures with ffmpeg and loads them through Image::load, which must give four bytes a
// pixel with red first, or a false result for input that is not a readable JPEG.
TEST(Image, DecodesAJpegToRgbxPixels)
{
    TempDir dir;
    Media::ffmpeg({"-f", "lavfi", "-i", "color=c=red:size=40x30", "-frames:v", "1", "-q:v", "2",
        (dir / "red.jpg").string()});
    auto image = Image::load(dir / "red.jpg");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), 40);
    EXPECT_EQ(image->height(), 30);
    EXPECT_EQ(image->stride(), 160u);
    ASSERT_EQ(image->pixels().size(), 40u * 30u * 4u);
    // Row 15, column 20 starts at byte 15 * 160 + 20 * 4 = 2480. JPEG is lossy, hence limits
    // instead of exact 255 and 0.
    const std::uint8_t* middle = image->pixels().data() + 15 * image->stride() + 20 * 4;
    EXPECT_GT(middle[0], 240);
    EXPECT_LT(middle[1], 20);
    EXPECT_LT(middle[2], 20);
}

TEST(Image, AnythingElseIsNoImage)
{
    TempDir dir;
    Media::ffmpeg({"-f", "lavfi", "-i", "color=c=red:size=40x30", "-frames:v", "1", (dir / "red.png").string()});
    EXPECT_FALSE(Image::load(dir / "red.png"));
    // Begins like a JPEG, so a check of the first bytes alone would accept it.
    EXPECT_FALSE(Image::load(dir.write("garbage.jpg", "\xff\xd8 not really")));
    EXPECT_FALSE(Image::load(dir.write("empty.jpg", "")));
    EXPECT_FALSE(Image::load(dir / "missing.jpg"));
    EXPECT_FALSE(Image::load(dir.path()));
    EXPECT_FALSE(Image::decodeJpeg(""));
}

}  // namespace
}  // namespace telvane::test
