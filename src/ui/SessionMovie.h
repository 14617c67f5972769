// The movie screen over a window's Session: the MovieState copied from the Session's published
// fields (again whenever one changes) and the screen's actions carried out on the Session.
//
//   SessionMovie movie(session);
//   MovieScreenModel model(&movie);
//   Subscription s = movie.observe([&] { model.setState(movie.state()); });
//
// Main thread only. The object holds its Session weakly: the window model keeps it alive.
#pragma once

#include "ui/movie/MovieState.h"
#include "support/Observable.h"

#include <functional>
#include <memory>
#include <vector>

namespace telvane::ui {

class SessionMovie final : public MovieActions {
public:
    explicit SessionMovie(const std::shared_ptr<Session>& session);
    ~SessionMovie() override;

    // What the screen shows now.
    static MovieState stateOf(const Session& session);
    MovieState state() const;
    // Told after any field the state mirrors changed.
    [[nodiscard]] Subscription observe(std::function<void()> observer) { return observers_.add(std::move(observer)); }

    void playAction() override;
    void togglePlayPause() override;
    void seek(double seconds) override;
    void select(const std::shared_ptr<MediaSelectionOption>& option,
        const std::shared_ptr<MediaSelectionGroup>& group) override;
    void setScrubPreview(std::shared_ptr<const Image> image) override;
    void presentPicker() override;
    void waitForFile() override;

private:
    std::weak_ptr<Session> session_;
    ObserverList observers_;
    std::vector<Subscription> subscriptions_;
};

}  // namespace telvane::ui
