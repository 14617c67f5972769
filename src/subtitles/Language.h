// Languages in one form: the ISO 639-2 three-letter terminology code ("nld", "deu", not "dut").
// Stateless and thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telvane::Language {

// A language tag as files give it ("en-US", "ger", "Dutch") to a three-letter code, or absent.
std::optional<std::string> normalize(const std::optional<std::string>& tag);

}  // namespace telvane::Language
