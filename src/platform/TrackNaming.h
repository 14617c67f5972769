// How the player names the tracks it lists: the language code of a track's tag and the name of
// a language in the user's locale. Given by the layers that know languages; without them a tag
// stays as the file has it and tracks are named by their titles.
//
//   MpvItem item(file, TrackNaming{normalize, nameInUserLocale});
//
// Plain functions, called on the main thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace telvane {

struct TrackNaming {
    // The ISO 639-2 code of a track's language tag; absent when it names no language.
    std::function<std::optional<std::string>(const std::string& tag)> languageCode;
    // The name of a three-letter code in the user's locale; absent when there is none.
    std::function<std::optional<std::string>(const std::string& code)> displayName;

    std::optional<std::string> codeOf(const std::optional<std::string>& tag) const
    {
        if (!tag)
            return std::nullopt;
        return languageCode ? languageCode(*tag) : tag;
    }
    std::optional<std::string> nameOf(const std::string& code) const
    {
        return displayName ? displayName(code) : std::nullopt;
    }
};

}  // namespace telvane
