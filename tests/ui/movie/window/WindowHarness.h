// A movie screen in a real window under a private Xvfb, with scripted actions and receivers, for
// the window tests and the benchmark.
//
//   WindowHarness harness;                 // after the application exists
//   harness.model.setState(state);
//   harness.hover(harness.item("timeline"), 0.5);
//   harness.save("movie-remote");
//
// Main thread only.
#pragma once

#include "support/Image.h"
#include "ui/movie/MovieScreenModel.h"
#include "ui/movie/RouteList.h"

#include <QImage>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace telvane::test {

// Starts Xvfb on a display it picks itself (-displayfd) and points DISPLAY at it; stops it when
// destroyed.
class Xvfb {
public:
    Xvfb();
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;
    bool running() const { return pid_ > 0; }

private:
    int pid_ = -1;
};

struct RecordedActions : MovieActions {
    int playActions = 0;
    int toggles = 0;
    int pickers = 0;
    std::vector<double> seeks;
    std::vector<std::pair<std::shared_ptr<MediaSelectionOption>, std::shared_ptr<MediaSelectionGroup>>> selections;
    std::vector<std::shared_ptr<const Image>> previews;
    MovieScreenModel* model = nullptr;
    // What the session then does with a track choice; unset: nothing.
    std::function<void(const std::shared_ptr<MediaSelectionOption>&, const std::shared_ptr<MediaSelectionGroup>&)>
        onSelect;

    void playAction() override { ++playActions; }
    void togglePlayPause() override { ++toggles; }
    void seek(double seconds) override { seeks.push_back(seconds); }
    void select(const std::shared_ptr<MediaSelectionOption>& option,
        const std::shared_ptr<MediaSelectionGroup>& group) override
    {
        selections.emplace_back(option, group);
        if (onSelect)
            onSelect(option, group);
    }
    void setScrubPreview(std::shared_ptr<const Image> image) override { previews.push_back(std::move(image)); }
    int waits = 0;
    void waitForFile() override { ++waits; }
    // What AirPlay.presentPicker does once it is wired: open this window's route menu.
    void presentPicker() override
    {
        ++pickers;
        if (model)
            model->openRouteMenu();
    }
};

struct ScriptedRoutes : RouteList {
    std::vector<Route> list;
    ObserverList observers;
    std::vector<std::pair<std::size_t, std::optional<std::string>>> chosen;

    std::vector<Route> routes() const override { return list; }
    Subscription observe(std::function<void()> observer) override { return observers.add(std::move(observer)); }
    void choose(std::size_t index, std::optional<std::string> password) override
    {
        chosen.emplace_back(index, std::move(password));
    }
    void set(std::vector<Route> routes)
    {
        list = std::move(routes);
        observers.notify();
    }
};

// A picture drawn for the tests: a poster-like gradient, or a flat colour.
std::shared_ptr<const Image> makePicture(int width, int height, std::optional<QColor> flat = std::nullopt);
QImage toImage(const std::shared_ptr<const Image>& picture);

class WindowHarness {
public:
    explicit WindowHarness(int width = 900, int height = 620);
    ~WindowHarness();

    RecordedActions actions;
    ScriptedRoutes routes;
    MovieScreenModel model{&actions};
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
    QQuickItem* screen = nullptr;

    // The first item (visual descendant of the window) with that object name.
    QQuickItem* item(const QString& name) const;
    // Lets animations run out and the window render.
    void settle(int milliseconds = 1200);
    QImage grab();
    // Saves the window as screens/{name}.png in the build folder; the file's path.
    std::filesystem::path save(const std::string& name);

    // Pointer events at a point of an item, given as fractions of its size.
    QPointF at(QQuickItem* target, double fx, double fy = 0.5) const;
    void move(QPointF scene, Qt::MouseButtons buttons = Qt::NoButton, Qt::KeyboardModifiers modifiers = {});
    void press(QPointF scene, Qt::KeyboardModifiers modifiers = {});
    void release(QPointF scene, Qt::KeyboardModifiers modifiers = {});
    void click(QQuickItem* target);
};

}  // namespace telvane::test
