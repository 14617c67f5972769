// Output helpers shared by the probe and plan commands.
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

// The file argument of a command as an absolute, standardised path.
std::filesystem::path commandFile(const std::string& argument);

// JSON with two-space indents; text that is not UTF-8 (a file name) is written with U+FFFD.
void printJson(const nlohmann::ordered_json& value);
void printText(const std::string& text);
std::string secondsText(double seconds);  // "5400.25 s"

}  // namespace telvane::app
