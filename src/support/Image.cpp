// JPEG decoding with libjpeg-turbo's TurboJPEG interface.
#include "support/Image.h"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <turbojpeg.h>

namespace telvane {

namespace {

// Our JPEGs are a few hundred kilobytes; anything far larger is not one of ours.
constexpr std::uintmax_t maxFileBytes = 64u << 20;

// Owns the TurboJPEG handle, so that every early return in decodeJpeg releases it. Copying is
// deleted because two owners would destroy one handle twice.
struct Decompressor {
    tjhandle handle = tjInitDecompress();
    Decompressor() = default;
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;
    ~Decompressor()
    {
        if (handle)
            tjDestroy(handle);
    }
};

}  // namespace

Image::Image(int width, int height, std::vector<std::uint8_t> pixels)
    : width_(width), height_(height), pixels_(std::move(pixels))
{
    // The signs are tested first, since a negative size would wrap to a huge one in the cast. A 2
    // by 3 image needs exactly 2 * 3 * 4 = 24 bytes.
    if (width < 0 || height < 0 || pixels_.size() != static_cast<std::size_t>(width) * height * bytesPerPixel)
        throw std::invalid_argument("image size does not match its pixels");
}

std::shared_ptr<const Image> Image::decodeJpeg(std::string_view bytes)
{
    if (bytes.empty() || bytes.size() > maxFileBytes)
        return nullptr;
    Decompressor decompressor;
    if (!decompressor.handle)
        return nullptr;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto size = static_cast<unsigned long>(bytes.size());
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(decompressor.handle, data, size, &width, &height, &subsampling, &colorspace) != 0)
        return nullptr;
    // The header's size is checked before it decides an allocation, and multiplied in 64 bits
    // because two large ints could overflow. 8192 by 8192 is exactly maxPixels and still passes.
    if (width <= 0 || height <= 0 || std::int64_t(width) * height > maxPixels)
        return nullptr;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * bytesPerPixel);
    // A nonzero result alone does not reject the picture: after a mere warning, what was decoded
    // is kept, and only a fatal error gives null.
    if (tjDecompress2(decompressor.handle, data, size, pixels.data(), width, width * bytesPerPixel, height, TJPF_RGBX, 0)
            != 0
        && tjGetErrorCode(decompressor.handle) == TJERR_FATAL)
        return nullptr;
    return std::make_shared<const Image>(width, height, std::move(pixels));
}

std::shared_ptr<const Image> Image::load(const std::filesystem::path& file)
{
    std::error_code error;
    auto size = std::filesystem::file_size(file, error);
    if (error || size == 0 || size > maxFileBytes)
        return nullptr;
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return nullptr;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return nullptr;
    // The limit is applied again here to the bytes really read, which covers a file that grew
    // after its size was taken.
    return decodeJpeg(bytes);
}

}  // namespace telvane
