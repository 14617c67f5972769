// Output helpers shared by the probe and plan commands.
#include "app/commands/CommandOutput.h"

#include <charconv>
#include <cstdio>

namespace telvane::app {

std::filesystem::path commandFile(const std::string& argument)
{
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(argument, error);
    return (error ? std::filesystem::path(argument) : absolute).lexically_normal();
}

void printJson(const nlohmann::ordered_json& value)
{
    printText(value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n");
}

void printText(const std::string& text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

std::string secondsText(double seconds)
{
    // Shortest text that reads back as the same number, whatever the C locale says.
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, seconds);
    return std::string(buffer, result.ptr) + " s";
}

}  // namespace telvane::app
