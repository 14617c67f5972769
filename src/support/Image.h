// A decoded picture, as the views draw it: the poster and the scrub thumbnails.
//
//   std::shared_ptr<const Image> poster = Image::load(Poster::url(movie));  // null when unreadable
//   QImage view(poster->pixels().data(), poster->width(), poster->height(), poster->stride(),
//       QImage::Format_RGBX8888);
//
// Immutable once made, so one image may be shared between threads and windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

namespace telvane {

class Image {
public:
    // 8 bits each of red, green, blue and an unused byte; rows top to bottom, no padding.
    static constexpr int bytesPerPixel = 4;
    // Larger pictures are refused rather than allocated (about 256 MB decoded).
    static constexpr std::int64_t maxPixels = std::int64_t(1) << 26;

    // Reads and decodes a JPEG file; null when it is missing, unreadable or not a JPEG.
    static std::shared_ptr<const Image> load(const std::filesystem::path& file);
    // Decodes JPEG bytes; null when they are not a picture.
    static std::shared_ptr<const Image> decodeJpeg(std::string_view bytes);

    Image(int width, int height, std::vector<std::uint8_t> pixels);

    int width() const { return width_; }
    int height() const { return height_; }
    std::size_t stride() const { return static_cast<std::size_t>(width_) * bytesPerPixel; }
    const std::vector<std::uint8_t>& pixels() const { return pixels_; }

private:
    int width_;
    int height_;
    std::vector<std::uint8_t> pixels_;
};

}  // namespace telvane
