// The main scheduler of the windows: posts and timers on the Qt event loop of the thread that
// made it (the GUI thread).
//
//   QtScheduler scheduler; Scheduler::setMain(&scheduler);
//
// post and postAfter may be called from any thread; the functions run on the GUI thread.
#pragma once

#include "support/Scheduler.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>

#include <thread>

namespace telvane::ui {

class QtScheduler final : public Scheduler {
public:
    QtScheduler();
    ~QtScheduler() override;
    void post(std::function<void()> fn) override;
    void postAfter(double seconds, std::function<void()> fn) override;
    double now() const override;
    bool isCurrentThread() const override;

private:
    QObject* context_;  // lives on the GUI thread; queued calls go through it
    QElapsedTimer clock_;
    std::thread::id thread_;
};

}  // namespace telvane::ui
