// Scripted stand-ins for the media stack and the route: players, items, track groups and
// options, output contexts and devices, and a power service that counts what it holds. Each
// test sets their state and fires their observers; the session code sees only the interfaces.
//
//   FakeMedia media;
//   auto session = Session::create({prepare, media.shared()});
//   media.players[0]->setTime(754.2);
//   media.players[0]->setExternal(true);   // tells the observers
//
// Main thread only, like the real ones.
#pragma once

#include "platform/IdleInhibitor.h"
#include "platform/OutputContext.h"
#include "platform/Player.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace telvane::test {

class FakeOption final : public MediaSelectionOption {
public:
    struct Spec {
        std::string displayName;
        std::optional<std::string> language;  // ISO 639-2
        std::vector<std::string> subTypes = {"mov_text"};
        bool sdh = false;
        bool forcedOnly = false;
        std::optional<std::string> tag;
    };
    explicit FakeOption(Spec spec) : spec_(std::move(spec)) {}
    std::vector<std::string> mediaSubTypes() const override { return spec_.subTypes; }
    std::string displayName() const override { return spec_.displayName; }
    std::optional<std::string> languageCode() const override { return spec_.language; }
    std::optional<std::string> extendedLanguageTag() const override { return spec_.tag; }
    std::optional<std::string> title() const override { return std::nullopt; }
    bool describesMusicAndSound() const override { return spec_.sdh; }
    bool containsOnlyForcedSubtitles() const override { return spec_.forcedOnly; }
    bool isDefault() const override { return false; }

private:
    Spec spec_;
};

class FakeGroup final : public MediaSelectionGroup {
public:
    explicit FakeGroup(std::vector<FakeOption::Spec> specs);
    std::vector<std::shared_ptr<MediaSelectionOption>> options() const override { return options_; }
    bool allowsEmptySelection() const override { return true; }
    std::shared_ptr<MediaSelectionOption> option(std::size_t i) const { return options_.at(i); }

private:
    std::vector<std::shared_ptr<MediaSelectionOption>> options_;
};

class FakeItem final : public PlayerItem {
public:
    explicit FakeItem(std::filesystem::path file) : file_(std::move(file)) {}
    const std::filesystem::path& file() const override { return file_; }
    Status status() const override { return status_; }
    std::optional<PlayerError> error() const override { return error_; }
    double duration() const override { return duration_; }
    Subscription observeStatus(std::function<void()> observer) override { return statusObservers_.add(std::move(observer)); }
    Subscription observeFailedToPlayToEnd(std::function<void(std::optional<PlayerError>)> observer) override;
    Subscription observePlayedToEnd(std::function<void()> observer) override { return endObservers_.add(std::move(observer)); }
    // Answers on a later turn of the main loop, or when the test calls answerGroupLoads().
    void loadMediaSelectionGroup(MediaCharacteristic characteristic,
        std::function<void(std::shared_ptr<MediaSelectionGroup>)> completion) override;
    std::shared_ptr<MediaSelectionOption> selectedOption(const MediaSelectionGroup& group) const override;
    void select(const std::shared_ptr<MediaSelectionOption>& option, const MediaSelectionGroup& group) override;

    // -- Scripting
    void setStatus(Status status, std::optional<PlayerError> error = std::nullopt);
    void setDuration(double seconds) { duration_ = seconds; }
    void failToPlayToEnd(std::optional<PlayerError> error);
    // The movie reached its end (here or on the receiver).
    void playToEnd() { endObservers_.notify(); }
    std::shared_ptr<FakeGroup> legible, audible;
    std::map<const MediaSelectionGroup*, std::shared_ptr<MediaSelectionOption>> selection;
    bool holdGroupLoads = false;  // loads wait for answerGroupLoads()
    void answerGroupLoads();
    int groupLoads = 0;

private:
    std::filesystem::path file_;
    Status status_ = Status::unknown;
    std::optional<PlayerError> error_;
    double duration_ = MediaTime::invalid;
    ObserverList statusObservers_;
    ObserverList endObservers_;
    std::shared_ptr<std::map<int, std::function<void(std::optional<PlayerError>)>>> failureObservers_ =
        std::make_shared<std::map<int, std::function<void(std::optional<PlayerError>)>>>();
    int nextFailureObserver_ = 0;
    std::vector<std::function<void()>> heldLoads_;
};

class FakePlayer final : public Player {
public:
    struct Seek {
        double time, before, after;
        std::function<void(bool)> completion;
        bool done = false;
    };
    explicit FakePlayer(bool answersPlaybackType = true);

    void setAllowsExternalPlayback(bool allows) override { allowsExternalPlayback = allows; }
    void setActionAtItemEnd(ActionAtItemEnd action) override { actionAtItemEnd = action; }
    void setPreventsDisplaySleepDuringVideoPlayback(bool prevents) override { preventsDisplaySleep = prevents; }
    void replaceCurrentItem(std::shared_ptr<PlayerItem> item) override;
    std::shared_ptr<PlayerItem> currentItem() const override { return item_; }
    void play() override;
    void pause() override;
    double currentTime() const override { return item_ ? time_ : MediaTime::invalid; }
    TimeControlStatus timeControlStatus() const override { return status_; }
    bool isExternalPlaybackActive() const override { return external_; }
    void seek(double time, double before, double after, std::function<void(bool)> completion) override;
    TimeObserverToken addPeriodicTimeObserver(double interval, std::function<void(double)> tick) override;
    void removeTimeObserver(const TimeObserverToken& token) override;
    Subscription observeExternalPlaybackActive(std::function<void()> observer) override;
    Subscription observeTimeControlStatus(std::function<void()> observer) override;

    // -- Scripting
    void setTime(double seconds) { time_ = seconds; }
    void setExternal(bool active);
    void setStatus(TimeControlStatus status);
    // Calls every periodic observer with `time` (the player's time when absent).
    void tick(std::optional<double> time = std::nullopt);
    // Completes seek `index` (the oldest unfinished one when absent); a finished seek moves the time.
    void completeSeek(bool finished = true, std::optional<std::size_t> index = std::nullopt);
    FakeItem* fakeItem() const { return dynamic_cast<FakeItem*>(item_.get()); }
    std::size_t timeObserverCount() const { return timeObservers_.size(); }

    bool allowsExternalPlayback = false;
    bool preventsDisplaySleep = false;
    std::optional<ActionAtItemEnd> actionAtItemEnd;
    std::vector<Seek> seeks;
    std::vector<std::shared_ptr<RuntimeObject>> outputContexts;  // every "setOutputContext:" argument
    int plays = 0;
    int pauses = 0;
    std::int64_t playbackType = 1;

private:
    std::shared_ptr<PlayerItem> item_;
    double time_ = 0;
    TimeControlStatus status_ = TimeControlStatus::paused;
    bool external_ = false;
    ObserverList externalObservers_;
    ObserverList statusObservers_;
    std::map<const void*, std::function<void(double)>> timeObservers_;
};

class FakeMedia final : public Media, public std::enable_shared_from_this<FakeMedia> {
public:
    static std::shared_ptr<FakeMedia> make() { return std::make_shared<FakeMedia>(); }
    std::shared_ptr<Player> makePlayer() override;
    std::shared_ptr<PlayerItem> makeItem(const std::filesystem::path& file) override;

    std::vector<std::shared_ptr<FakePlayer>> players;
    std::vector<std::shared_ptr<FakeItem>> items;
    // Runs on every new item, so a test can script what items do (ready, a duration).
    std::function<void(FakeItem&)> onItem;
    bool playersAnswerPlaybackType = true;
};

// A receiver that a context can be routed to; starting playback on it is not used here.
class FakeDevice final : public RouteDevice {
public:
    FakeDevice(std::string name, std::optional<std::string> id) : RouteDevice("AVOutputDevice", std::move(name), std::move(id)) {}
    std::shared_ptr<ExternalPlayback> startPlayback(const std::filesystem::path&, double) override;
};

// Any object with the methods the test gives it (a route picker, an anchor view, a context
// that lacks methods).
class ScriptedObject final : public RuntimeObject {
public:
    explicit ScriptedObject(std::string typeName) : RuntimeObject(std::move(typeName)) {}
    using RuntimeObject::define;
    // One call. Objects among the arguments are held weakly (an anchor is passed itself), and
    // stand as Nothing in `arguments`.
    struct Call {
        std::string name;
        std::vector<RuntimeValue> arguments;
        std::vector<std::weak_ptr<RuntimeObject>> objects;
        std::shared_ptr<RuntimeObject> object(std::size_t i) const { return objects.at(i).lock(); }
    };
    std::vector<Call> calls;
    void note(const std::string& name, std::span<const RuntimeValue> arguments);
    // Defines `name` to record its arguments and give `result`.
    void record(const std::string& name, RuntimeValue result = Nothing{});
    int callsOf(const std::string& name) const;
};

// A power service that counts its holds; a hold ends when its handle goes.
class FakePowerService final : public IdleInhibitor {
public:
    std::shared_ptr<void> hold(const std::string& reason) override;
    int held() const { return *active_; }
    int holds = 0;
    std::vector<std::string> reasons;

private:
    std::shared_ptr<int> active_ = std::make_shared<int>(0);
};

}  // namespace telvane::test
