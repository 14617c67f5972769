// Argument and output helpers shared by the commands.
#include "app/commands/CommandOutput.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace telvane::app {

// Checks a command's file argument and writes its results to standard output. A path is made
// absolute and must lead to a regular file, links followed, before a command gets it. JSON goes
// out through printText, which remembers the first write error for outputError to return later.
std::optional<std::filesystem::path> movieArgument(const std::string& argument)
{
    if (argument.empty()) {
        std::fprintf(stderr, "telvane: the file name is empty\n");
        return std::nullopt;
    }
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(argument, error);
    if (error) {
        std::fprintf(stderr, "telvane: can't find %s: %s\n", argument.c_str(), error.message().c_str());
        return std::nullopt;
    }
    struct stat info {};
    if (::stat(absolute.c_str(), &info) != 0) {
        std::fprintf(stderr, "telvane: no movie file at %s: %s\n", argument.c_str(), std::strerror(errno));
        return std::nullopt;
    }
    if (!S_ISREG(info.st_mode)) {
        std::fprintf(stderr, "telvane: %s is not a regular file\n", argument.c_str());
        return std::nullopt;
    }
    // Works on the text only, without resolving links: "/movies/./a/../Film.mkv" becomes
    // "/movies/Film.mkv".
    return absolute.lexically_normal();
}

void printJson(const nlohmann::ordered_json& value)
{
    // The default error handler would throw on text that is not UTF-8.
    printText(value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n");
}

namespace {
int firstOutputError = 0;
}

void printText(const std::string& text)
{
    // Flushing each time brings a buffered failure, such as a full disk, out here while errno
    // still tells the reason.
    if ((std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) &&
        !firstOutputError)
        firstOutputError = errno;
}

int outputError() { return firstOutputError; }

std::string secondsText(double seconds)
{
    // Shortest text that reads back as the same number, whatever the C locale says.
    char buffer[64];
    // The shortest form of a double fits easily in 64 characters, so the error code is not
    // checked.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, seconds);
    return std::string(buffer, result.ptr) + " s";
}

double hundredths(double seconds)
{
    if (!std::isfinite(seconds))
        return 0;
    // 1e308 * 100 is infinite, which JSON can only write as null.
    double scaled = seconds * 100;
    // 5400.256 becomes 540025.6, rounds to 540026 and returns as 5400.26.
    return std::isfinite(scaled) ? std::round(scaled) / 100 : seconds;
}

}  // namespace telvane::app
