// Argument and output helpers shared by the commands.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace telvane::app {

template <class T>
nlohmann::ordered_json orNull(const std::optional<T>& value)
{
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

// The movie file a command was given, as an absolute, standardised path. Absent, after one
// line on standard error, when it is empty, cannot be found (also from a working folder that
// was deleted) or is no regular file (a folder, a FIFO that would hang a tool, a device).
std::optional<std::filesystem::path> movieArgument(const std::string& argument);

// JSON with two-space indents; text that is not UTF-8 (a file name) is written with U+FFFD.
void printJson(const nlohmann::ordered_json& value);
// Writes to standard output; a failure is kept for outputError().
void printText(const std::string& text);
// The errno of the first failed printText, 0 when none failed. The exit check reports it.
int outputError();
std::string secondsText(double seconds);  // "5400.25 s"
// Seconds to hundredths for JSON; 0 for NaN and infinities (JSON has no such numbers), and a
// number too large for hundredths as it is.
double hundredths(double seconds);

}  // namespace telvane::app
