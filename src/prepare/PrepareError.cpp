// Messages of the preparation errors, and decimal byte counts for them.
#include "prepare/PrepareError.h"

#include "support/Text.h"

#include <vector>

#include <array>
#include <cmath>

namespace telvane {

namespace {

// Gathers the call operators of several lambdas into one visitor. A new alternative in Case
// without a lambda here then fails to compile.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
// Lets Overloaded{...} take its template arguments from the lambdas, whose types cannot be written
// out.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

std::string describe(const PrepareError::Case& value)
{
    // std::visit needs one return type from all branches, hence the explicit std::string on
    // lambdas that return a literal.
    return std::visit(
        Overloaded{
            [](const PrepareError::ProbeFailed& e) -> std::string {
                if (e.text.empty())
                    return "That doesn't look like a video file.";
                return "Couldn't read the file: " + e.text;
            },
            [](const PrepareError::NotEnoughSpace& e) -> std::string {
                return "Not enough free disk space to prepare this movie. Needs about " + byteCountText(e.needed) + ", " +
                    byteCountText(e.free) + " free.";
            },
            [](const PrepareError::FfmpegFailed& e) -> std::string {
                if (e.text.empty())
                    return "ffmpeg couldn't convert the file.";
                return "ffmpeg couldn't convert the file:\n" + e.text;
            },
            [](const PrepareError::ToolsMissing&) -> std::string {
                return "Telvane needs ffmpeg and ffprobe. Install them with your package manager:  sudo apt install ffmpeg";
            },
            [](const PrepareError::Unreadable&) -> std::string { return "That file can't be read."; },
            [](const PrepareError::NoVideo&) -> std::string { return "No video stream found in that file."; },
        },
        value);
}

}  // namespace

// value_ must stay declared before description_, since members are initialised in that order and
// describe reads the stored value. Building the text here lets what() hand out a pointer without
// allocating.
PrepareError::PrepareError(Case value) : value_(std::move(value)), description_(describe(value_)) {}

std::string byteCountText(std::int64_t bytes)
{
    // Sizes are never negative in practice; keep the sign if one comes anyway.
    const char* sign = bytes < 0 ? "-" : "";
    // Made positive as a double, because negating the smallest 64-bit integer would overflow.
    double magnitude = std::fabs(static_cast<double>(bytes));
    if (magnitude < 1000) {
        long long whole = static_cast<long long>(magnitude);
        return sign + std::to_string(whole) + (whole == 1 ? " byte" : " bytes");
    }
    static constexpr std::array<const char*, 6> units{"kB", "MB", "GB", "TB", "PB", "EB"};
    size_t unit = 0;
    magnitude /= 1000;
    // Move up a unit before the rounded value would read "1000.0".
    while (unit + 1 < units.size() && magnitude >= 999.95) {
        // 999,960 bytes is 999.96 kB, which would round to 1000.0, so it becomes 0.99996 MB and
        // prints as "1.0 MB".
        magnitude /= 1000;
        ++unit;
    }
    // Written without the C locale's help, so a comma locale cannot change the digits.
    long long tenths = std::llround(magnitude * 10);
    // The digits come from whole tenths: 3,500,000 bytes gives 35, split into 3 and 5 for "3.5
    // MB".
    return sign + std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " " + units[unit];
}

// Collects the non-blank lines, then drops the surplus from the front, as a tool's last messages
// usually name the cause. Empty text gives an empty string.
std::string lastLines(std::string_view text, size_t count)
{
    std::vector<std::string> lines;
    size_t start = 0;
    // start may equal the size after a closing newline; substr then yields an empty piece and the
    // loop ends.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        std::string line(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        // Removes the carriage return of a "\r\n" ending.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Blank lines do not use up the count, and kept lines keep their indentation.
        if (line.find_first_not_of(" \t") != std::string::npos)
            lines.push_back(line);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    // Without this test, stepping back count places from the end could pass the beginning.
    if (lines.size() > count)
        lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(count));
    return Text::join(lines, "\n");
}

}  // namespace telvane
