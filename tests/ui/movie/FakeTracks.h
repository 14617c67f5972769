// Scripted media-selection groups and options for the movie screen's tests.
#pragma once

#include "platform/Player.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace telvane::test {

// Provides in-memory subtitle and audio tracks with fixed answers, so menu tests need no player.
// An option is described by its name, its media subtypes and whether it holds forced subtitles
// alone; the language, title and default queries give empty or false answers, which leaves the
// display name as its one label. A group keeps shared pointers and returns them in the order
// given, so tests can compare options by identity and use them as keys for track names. The option
// and group helpers build both with short calls.
class FakeOption : public MediaSelectionOption {
public:
    // The defaults describe an ordinary text subtitle. An empty subtype list stands for a track
    // with nothing behind it, which the menu leaves out of its subtitles.
    FakeOption(std::string name, std::vector<std::string> subTypes = {"mov_text"}, bool forcedOnly = false)
        : name_(std::move(name)), subTypes_(std::move(subTypes)), forcedOnly_(forcedOnly)
    {
    }
    std::vector<std::string> mediaSubTypes() const override { return subTypes_; }
    std::string displayName() const override { return name_; }
    std::optional<std::string> languageCode() const override { return std::nullopt; }
    std::optional<std::string> extendedLanguageTag() const override { return std::nullopt; }
    std::optional<std::string> title() const override { return std::nullopt; }
    bool describesMusicAndSound() const override { return false; }
    bool containsOnlyForcedSubtitles() const override { return forcedOnly_; }
    bool isDefault() const override { return false; }

private:
    std::string name_;
    std::vector<std::string> subTypes_;
    bool forcedOnly_;
};

class FakeGroup : public MediaSelectionGroup {
public:
    explicit FakeGroup(std::vector<std::shared_ptr<MediaSelectionOption>> options) : options_(std::move(options)) {}
    std::vector<std::shared_ptr<MediaSelectionOption>> options() const override { return options_; }
    bool allowsEmptySelection() const override { return true; }

private:
    std::vector<std::shared_ptr<MediaSelectionOption>> options_;
};

inline std::shared_ptr<FakeOption> option(std::string name, std::vector<std::string> subTypes = {"mov_text"},
    bool forcedOnly = false)
{
    return std::make_shared<FakeOption>(std::move(name), std::move(subTypes), forcedOnly);
}

inline std::shared_ptr<FakeGroup> group(std::vector<std::shared_ptr<MediaSelectionOption>> options)
{
    return std::make_shared<FakeGroup>(std::move(options));
}

}  // namespace telvane::test
