// The scripted media stack, route devices and power service of the session tests.
#include "common/FakePlayback.h"

#include "support/Scheduler.h"

#include <algorithm>

namespace telvane::test {

FakeGroup::FakeGroup(std::vector<FakeOption::Spec> specs)
{
    // The specs are taken by value so that their strings can be moved out. Options keep the order
    // of the specs, so option(0) belongs to the first one.
    for (auto& spec : specs)
        options_.push_back(std::make_shared<FakeOption>(std::move(spec)));
}

Subscription FakeItem::observeFailedToPlayToEnd(std::function<void(std::optional<PlayerError>)> observer)
{
    int id = nextFailureObserver_++;
    (*failureObservers_)[id] = std::move(observer);
    // The closure given to the Subscription erases this observer's entry. It holds the map weakly,
    // so it does nothing once the item is gone.
    std::weak_ptr<std::map<int, std::function<void(std::optional<PlayerError>)>>> weak = failureObservers_;
    return Subscription([weak, id] {
        if (auto observers = weak.lock())
            observers->erase(id);
    });
}

void FakeItem::loadMediaSelectionGroup(MediaCharacteristic characteristic,
    std::function<void(std::shared_ptr<MediaSelectionGroup>)> completion)
{
    ++groupLoads;
    std::shared_ptr<MediaSelectionGroup> group = characteristic == MediaCharacteristic::legible
        ? std::static_pointer_cast<MediaSelectionGroup>(legible)
        : std::static_pointer_cast<MediaSelectionGroup>(audible);
    // The group is picked now, so a test that replaces legible or audible later does not change
    // this answer. The completion never runs inside this call, whether the answer is posted or
    // held.
    auto answer = [completion = std::move(completion), group] { completion(group); };
    if (holdGroupLoads)
        heldLoads_.push_back(std::move(answer));
    else
        Scheduler::main().post(std::move(answer));
}

void FakeItem::answerGroupLoads()
{
    // Loads asked for from here on are posted directly. The held ones are posted in the order they
    // came, not run here.
    holdGroupLoads = false;
    auto held = std::move(heldLoads_);
    heldLoads_.clear();
    for (auto& answer : held)
        Scheduler::main().post(std::move(answer));
}

std::shared_ptr<MediaSelectionOption> FakeItem::selectedOption(const MediaSelectionGroup& group) const
{
    // Groups are told apart by address. A group never selected in and one whose selection was set
    // to null both give nullptr.
    auto found = selection.find(&group);
    return found == selection.end() ? nullptr : found->second;
}

void FakeItem::select(const std::shared_ptr<MediaSelectionOption>& option, const MediaSelectionGroup& group)
{
    selection[&group] = option;
}

void FakeItem::setStatus(Status status, std::optional<PlayerError> error)
{
    // Both fields are set before the observers run, so one that reads error() gets the error that
    // goes with the status. Leaving the error out clears an earlier one.
    status_ = status;
    error_ = std::move(error);
    statusObservers_.notify();
}

void FakeItem::failToPlayToEnd(std::optional<PlayerError> error)
{
    // The loop runs over a copy because an observer may drop its subscription, or add another,
    // while it is being called.
    auto observers = *failureObservers_;
    for (auto& [id, observer] : observers)
        observer(error);
}

FakePlayer::FakePlayer(bool answersPlaybackType) : Player("AVPlayer")
{
    define("setOutputContext:", [this](std::span<const RuntimeValue> arguments) -> RuntimeValue {
        // A call without arguments is recorded as a null context.
        outputContexts.push_back(arguments.empty() ? nullptr : Runtime::asObject(arguments[0]));
        return Nothing{};
    });
    // Without this definition the player stands for one that does not know the method. The lambda
    // reads playbackType at each call, so a test can change it later.
    if (answersPlaybackType)
        define("externalPlaybackType", [this](auto) -> RuntimeValue { return playbackType; });
}

void FakePlayer::replaceCurrentItem(std::shared_ptr<PlayerItem> item)
{
    // Only the item and the time change. Status, observers and recorded seeks carry over to the
    // new item.
    item_ = std::move(item);
    time_ = 0;
}

void FakePlayer::play()
{
    // Counts each call, even when the status is already playing and setStatus therefore tells
    // nobody.
    ++plays;
    setStatus(TimeControlStatus::playing);
}

void FakePlayer::pause()
{
    ++pauses;
    setStatus(TimeControlStatus::paused);
}

void FakePlayer::seek(double time, double before, double after, std::function<void(bool)> completion)
{
    // Nothing moves yet: the time changes when the test calls completeSeek.
    seeks.push_back({time, before, after, std::move(completion)});
}

Player::TimeObserverToken FakePlayer::addPeriodicTimeObserver(double, std::function<void(double)> tick)
{
    // The int's address is the observer's key, and it stays unique while the caller holds the
    // token.
    auto token = std::make_shared<int>(0);
    timeObservers_[token.get()] = std::move(tick);
    return token;
}

void FakePlayer::removeTimeObserver(const TimeObserverToken& token) { timeObservers_.erase(token.get()); }

Subscription FakePlayer::observeExternalPlaybackActive(std::function<void()> observer)
{
    // The observer hears the current state once, before the subscription exists.
    observer();
    return externalObservers_.add(std::move(observer));
}

Subscription FakePlayer::observeTimeControlStatus(std::function<void()> observer)
{
    observer();
    return statusObservers_.add(std::move(observer));
}

void FakePlayer::setExternal(bool active)
{
    if (active == external_)
        return;
    external_ = active;
    externalObservers_.notify();
}

void FakePlayer::setStatus(TimeControlStatus status)
{
    if (status == status_)
        return;
    status_ = status;
    statusObservers_.notify();
}

void FakePlayer::tick(std::optional<double> time)
{
    double at = time.value_or(currentTime());
    auto observers = timeObservers_;
    for (auto& [token, observer] : observers)
        observer(at);
}

void FakePlayer::completeSeek(bool finished, std::optional<std::size_t> index)
{
    // Without an index the first seek not yet done is taken: with seeks done, pending, pending
    // that is number 1. An index past the end or a finished seek is ignored.
    std::size_t i = 0;
    if (index) {
        i = *index;
    } else {
        while (i < seeks.size() && seeks[i].done)
            ++i;
    }
    if (i >= seeks.size() || seeks[i].done)
        return;
    // The seek is marked and its completion moved out before the call, because a completion may
    // seek again and make the vector reallocate.
    seeks[i].done = true;
    auto completion = std::exchange(seeks[i].completion, {});
    if (finished)
        time_ = seeks[i].time;
    if (completion)
        completion(finished);
}

std::shared_ptr<Player> FakeMedia::makePlayer()
{
    auto player = std::make_shared<FakePlayer>(playersAnswerPlaybackType);
    players.push_back(player);
    return player;
}

std::shared_ptr<PlayerItem> FakeMedia::makeItem(const std::filesystem::path& file)
{
    auto item = std::make_shared<FakeItem>(file);
    items.push_back(item);
    // The hook runs before the caller has the item, so what it sets is in place when the caller
    // first looks.
    if (onItem)
        onItem(*item);
    return item;
}

namespace {

// A playback that is over from the start: it never notifies, and a seek reports false within the
// call.
class EndedPlayback final : public ExternalPlayback {
public:
    State state() const override { return State::ended; }
    double currentTime() const override { return 0; }
    double duration() const override { return 0; }
    void play() override {}
    void pause() override {}
    void seek(double, std::function<void(bool)> completion) override
    {
        if (completion)
            completion(false);
    }
    void stop() override {}
    Subscription observe(std::function<void()>) override { return {}; }
    Subscription observeEnd(std::function<void(const End&)>) override { return {}; }
};

}  // namespace

std::shared_ptr<ExternalPlayback> FakeDevice::startPlayback(const std::filesystem::path&, double)
{
    return std::make_shared<EndedPlayback>();
}

void ScriptedObject::record(const std::string& name, RuntimeValue result)
{
    define(name, [this, name, result](std::span<const RuntimeValue> arguments) -> RuntimeValue {
        note(name, arguments);
        return result;
    });
}

void ScriptedObject::note(const std::string& name, std::span<const RuntimeValue> arguments)
{
    Call call{name, {}, {}};
    // Both vectors grow together, so an index means the same argument in each. A number followed
    // by an object gives arguments {number, Nothing} and objects {empty, object}.
    for (const auto& argument : arguments) {
        auto object = Runtime::asObject(argument);
        call.arguments.push_back(object ? RuntimeValue(Nothing{}) : argument);
        call.objects.push_back(object);
    }
    calls.push_back(std::move(call));
}

int ScriptedObject::callsOf(const std::string& name) const
{
    return static_cast<int>(std::count_if(calls.begin(), calls.end(), [&](const Call& call) { return call.name == name; }));
}

std::shared_ptr<void> FakePowerService::hold(const std::string& reason)
{
    // holds counts every hold ever made, *active_ those still open: after two holds and one
    // release they are 2 and 1.
    ++holds;
    ++*active_;
    reasons.push_back(reason);
    // The handle may outlive the service, so its deleter reaches the counter through a weak
    // pointer. The char only gives the handle a non-null address.
    std::weak_ptr<int> active = active_;
    return std::shared_ptr<void>(new char, [active](void* handle) {
        delete static_cast<char*>(handle);
        if (auto count = active.lock())
            --*count;
    });
}

}  // namespace telvane::test
