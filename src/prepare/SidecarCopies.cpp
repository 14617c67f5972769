// UTF-8 copies of UTF-16 sidecars for ffmpeg.
#include "prepare/SidecarCopies.h"

#include "prepare/Plan.h"
#include "subtitles/SubtitleText.h"
#include "support/Diagnostics.h"
#include "support/FileDescriptor.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace telvane {

namespace fs = std::filesystem;

namespace {

// write() may take only part of the text, so it is repeated until nothing is left; an interrupted
// call is simply tried again.
bool writeAll(int fd, const std::string& text)
{
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t written = ::write(fd, data, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace

// The converted plan names these files, so this object must outlive each ffmpeg run that uses it.
// Errors are swallowed, since a destructor must not throw.
SidecarCopies::~SidecarCopies()
{
    for (const auto& file : files_) {
        std::error_code ignored;
        fs::remove(file, ignored);
    }
}

// Changes the plan it is given, so pass a copy if the original paths are still needed. A sidecar's
// fields change only after its copy is completely written.
void SidecarCopies::convert(Plan& plan)
{
    for (Sidecar& sidecar : plan.sidecars) {
        if (!sidecar.encoding || !sidecar.encoding->starts_with("UTF-16"))
            continue;
        std::ifstream in(sidecar.url, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The iterators bypass the stream's state flags, so what shows here is a file that could
        // not be opened.
        if (!in.eof() && in.fail()) {
            logger().error("subtitles: " + sidecar.url.filename().string() + " could not be read to convert it");
            continue;
        }
        // Any other UTF-16 name is decoded as little-endian.
        bool bigEndian = *sidecar.encoding == "UTF-16BE";
        std::string_view body(bytes);
        // A byte order mark is dropped, not consulted: the order comes from the encoding's name.
        if (body.size() >= 2 && (body.starts_with("\xFF\xFE") || body.starts_with("\xFE\xFF")))
            body.remove_prefix(2);
        std::string text = SubtitleText::decodeUtf16(body, bigEndian);

        // The copy keeps the extension: ffmpeg goes by it for formats it cannot tell apart.
        std::string extension = sidecar.url.extension().string();
        std::error_code error;
        fs::path folder = fs::temp_directory_path(error);
        if (error)
            folder = "/tmp";
        std::string name = (folder / ("telvane-subtitles-XXXXXX" + extension)).string();
        // The suffix length tells mkostemps where the X's end: 4 for ".srt", 0 without an
        // extension.
        FileDescriptor fd(::mkostemps(name.data(), static_cast<int>(extension.size()), O_CLOEXEC));
        if (!fd) {
            logger().error("subtitles: no UTF-8 copy of " + sidecar.url.filename().string() + " could be made in " +
                folder.string());
            continue;
        }
        // Recorded before writing, so that a half-written copy is removed too.
        files_.emplace_back(name);
        if (!writeAll(fd.get(), text)) {
            logger().error("subtitles: the UTF-8 copy of " + sidecar.url.filename().string() + " could not be written");
            continue;
        }
        sidecar.url = name;
        // With the encoding cleared, the copy is no longer taken for UTF-16.
        sidecar.encoding.reset();
    }
}

}  // namespace telvane
