// The playback commands on a Session: what the Playback menu and the keys act on.
#include "ui/PlaybackCommands.h"

#include "session/Session.h"

namespace telvane::ui {

namespace {

// Answers the playback menu's questions and carries out its actions on a Session that it holds
// only weakly. Each call locks the pointer afresh and keeps the Session alive until it returns, so
// a Session that has gone reads as not playing, nothing allowed and time 0, and its actions do
// nothing. A menu reads the answers, hands one callback to observe and reads them again when it
// runs.
class SessionCommands final : public PlaybackCommands {
public:
    explicit SessionCommands(const std::shared_ptr<Session>& session) : session_(session) {}

    bool isPlaying() const override
    {
        auto session = session_.lock();
        return session && session->isPlaying.get();
    }
    bool canPlayAction() const override
    {
        auto session = session_.lock();
        return session && session->canPlayAction();
    }
    void playAction() override
    {
        if (auto session = session_.lock())
            session->playAction();
    }
    bool canStartOver() const override
    {
        auto session = session_.lock();
        return session && session->canStartOver();
    }
    void startOver() override
    {
        if (auto session = session_.lock())
            session->startOver();
    }
    bool canControlPlayback() const override
    {
        auto session = session_.lock();
        return session && session->canControlPlayback();
    }
    double currentTime() const override
    {
        auto session = session_.lock();
        // With the Session gone, a skip of 10 seconds works out 0 + 10 = 10, and seek then drops
        // it at its own lock.
        return session ? session->currentTime.get() : 0;
    }
    void seek(double target) override
    {
        if (auto session = session_.lock())
            session->seek(target);
    }

    std::vector<Subscription> observe(std::function<void()> changed) override
    {
        std::vector<Subscription> subscriptions;
        auto session = session_.lock();
        if (!session)
            return subscriptions;
        // The callback is not moved from, because the next lines need it again. It takes no
        // argument, so it cannot tell which of the eight fields changed.
        subscriptions.push_back(session->phase.observe(changed));
        subscriptions.push_back(session->isPlaying.observe(changed));
        subscriptions.push_back(session->isOnAppleTV.observe(changed));
        subscriptions.push_back(session->playsHere.observe(changed));
        subscriptions.push_back(session->handingOverTo.observe(changed));
        subscriptions.push_back(session->lastMovie.observe(changed));
        subscriptions.push_back(session->currentTime.observe(changed));
        subscriptions.push_back(session->player.observe(changed));
        return subscriptions;
    }

private:
    std::weak_ptr<Session> session_;
};

}  // namespace

std::unique_ptr<PlaybackCommands> PlaybackCommands::forSession(const std::shared_ptr<Session>& session)
{
    return std::make_unique<SessionCommands>(session);
}

}  // namespace telvane::ui
