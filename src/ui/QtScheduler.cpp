// Posts and timers through QMetaObject::invokeMethod and QTimer on the GUI thread.
#include "ui/QtScheduler.h"

#include <QMetaObject>
#include <QTimer>

#include <cmath>

namespace telvane::ui {

QtScheduler::QtScheduler() : context_(new QObject), thread_(std::this_thread::get_id()) { clock_.start(); }

QtScheduler::~QtScheduler()
{
    closeMailbox();
    delete context_;
}

void QtScheduler::post(std::function<void()> fn)
{
    QMetaObject::invokeMethod(context_, std::move(fn), Qt::QueuedConnection);
}

void QtScheduler::postAfter(double seconds, std::function<void()> fn)
{
    // QTimer wants whole milliseconds on the thread that owns the context.
    int ms = seconds <= 0 ? 0 : static_cast<int>(std::min(std::ceil(seconds * 1000), 2.0e9));
    QPointer<QObject> context = context_;
    QMetaObject::invokeMethod(context_, [context, ms, fn = std::move(fn)]() mutable {
        if (context)
            QTimer::singleShot(ms, context, std::move(fn));
    }, Qt::QueuedConnection);
}

double QtScheduler::now() const { return static_cast<double>(clock_.nsecsElapsed()) / 1e9; }

bool QtScheduler::isCurrentThread() const { return std::this_thread::get_id() == thread_; }

}  // namespace telvane::ui
