// Drag and drop onto a window, as Qt delivers it: enter, move and drop events with a mime
// payload, sent to the window.
#include "desktop/DesktopTestSupport.h"

#include "session/Session.h"
#include "ui/WindowModel.h"

#include <QCoreApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QQuickItem>
#include <QTest>

namespace telvane::test {
namespace {

namespace fs = std::filesystem;

QList<QUrl> files(std::initializer_list<fs::path> paths)
{
    QList<QUrl> urls;
    for (const auto& path : paths)
        urls << QUrl::fromLocalFile(QString::fromStdString(path.string()));
    return urls;
}

class Drops : public DesktopTest {
protected:
    // Drags `mime` into the middle of the window; answers whether the window took the drag.
    bool dragIn(app::MovieWindow* window, QMimeData* mime)
    {
        QPoint centre(window->window()->width() / 2, window->window()->height() / 2);
        QDragEnterEvent enter(centre, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window->window(), &enter);
        QDragMoveEvent move(centre, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window->window(), &move);
        return move.isAccepted();
    }
    // Then lets go; answers whether the drop was accepted.
    bool drop(app::MovieWindow* window, QMimeData* mime)
    {
        QPointF centre(window->window()->width() / 2.0, window->window()->height() / 2.0);
        QDropEvent dropped(centre, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window->window(), &dropped);
        return dropped.isAccepted();
    }
    bool overlayShown(app::MovieWindow* window) { return item(window, "dropOverlay")->isVisible(); }
};

TEST_F(Drops, AMovieDroppedOnTheWindowOpensThereAndOnlyTheFirstOfSeveral)
{
    script.outcome = PrepareScript::Outcome::hang;
    fs::path first = movie("In/First.Movie.mkv");
    fs::path second = movie("In/Second.Movie.mkv");
    app::MovieWindow* window = openWindow();
    ASSERT_TRUE(window);

    QMimeData mime;
    mime.setUrls(files({first, second}));
    ASSERT_TRUE(dragIn(window, &mime));
    ASSERT_TRUE(waitFor([&] {
        QQuickItem* overlay = item(window, "dropOverlay");
        return overlay && overlay->opacity() > 0.99;
    }));
    saveScreen(window, "drop");
    EXPECT_TRUE(drop(window, &mime));
    EXPECT_TRUE(waitFor([&] { return !overlayShown(window); }));
    ASSERT_TRUE(window->session()->preparation());
    EXPECT_EQ(window->session()->preparation()->source, first);
    EXPECT_EQ(script.prepared, std::vector<fs::path>{first});
    EXPECT_EQ(workspace->recent, std::vector<fs::path>{first});
}

TEST_F(Drops, ASubtitleDroppedOnAMovieFromElsewhereIsCopiedBesideItAndTheMovieReopens)
{
    fs::path film = movie("Movies/Film.mkv");
    fs::path subtitle = dir.write("Downloads/whatever.srt",
        "1\n00:00:01,000 --> 00:00:03,000\nWhere are you going tonight?\n\n"
        "2\n00:00:04,000 --> 00:00:06,000\nI don't know, but it is going to be a long night.\n");
    app::MovieWindow* window = openWindow(film);
    ASSERT_TRUE(window);
    ASSERT_TRUE(waitFor([&] { return window->model()->phaseName() == "ready"; }));

    QMimeData mime;
    mime.setUrls(files({subtitle}));
    ASSERT_TRUE(dragIn(window, &mime));
    EXPECT_TRUE(drop(window, &mime));
    ASSERT_TRUE(waitFor([&] { return script.prepared.size() == 2; }));
    EXPECT_EQ(script.prepared.back(), film);
    std::vector<std::string> besideTheMovie;
    for (const auto& entry : fs::directory_iterator(film.parent_path()))
        if (entry.path().extension() == ".srt")
            besideTheMovie.push_back(entry.path().filename().string());
    // Named after the movie (with the language when one is recognised).
    ASSERT_EQ(besideTheMovie.size(), 1u);
    EXPECT_EQ(besideTheMovie.front().rfind("Film.", 0), 0u);
    EXPECT_TRUE(fs::exists(subtitle));
}

TEST_F(Drops, WhatIsNotAFileIsRefusedOrNamedInANotice)
{
    app::MovieWindow* window = openWindow();
    ASSERT_TRUE(window);

    // Plain text carries no URL: the window does not take the drag.
    QMimeData text;
    text.setText("/some/film.mkv");
    EXPECT_FALSE(dragIn(window, &text));
    EXPECT_FALSE(overlayShown(window));
    EXPECT_FALSE(drop(window, &text));
    EXPECT_EQ(window->model()->screen(), "start");

    // A web address is not a file here: a notice says so over the screen that stays.
    QMimeData web;
    web.setUrls({QUrl("https://user:secret@example.com/films/film.mkv?x=1")});
    ASSERT_TRUE(dragIn(window, &web));
    EXPECT_TRUE(drop(window, &web));
    EXPECT_EQ(window->model()->screen(), "start");
    EXPECT_EQ(window->model()->notice().toStdString(),
        "Only files on this computer can be opened, not https://example.com/films/film.mkv.");
    EXPECT_TRUE(waitFor([&] { return item(window, "notice")->opacity() > 0.99; }));
    EXPECT_TRUE(window->session()->isIdle());
    saveScreen(window, "start-not-a-file");

    // A file that went away between the drag and the drop.
    fs::path gone = movie("Gone.mkv");
    QMimeData vanishing;
    vanishing.setUrls(files({gone}));
    ASSERT_TRUE(dragIn(window, &vanishing));
    fs::remove(gone);
    EXPECT_TRUE(drop(window, &vanishing));
    EXPECT_EQ(window->model()->failureMessage().toStdString(),
        "No movie found at Gone.mkv: choose a movie file, or a folder with one in it.");
    EXPECT_TRUE(window->model()->notice().isEmpty());  // the newer drop replaced it
    EXPECT_TRUE(script.prepared.empty());
}

TEST_F(Drops, AWebAddressDroppedWhileAMovieIsReadyIsRefusedOnTheMovieScreen)
{
    fs::path film = movie("Playing.Now.mkv");
    app::MovieWindow* window = openWindow(film);
    ASSERT_TRUE(window);
    ASSERT_TRUE(waitFor([&] { return window->model()->phaseName() == "ready"; }));
    ASSERT_EQ(window->model()->screen(), "movie");

    QMimeData web;
    web.setUrls({QUrl("https://example.com/trailer.mp4")});
    ASSERT_TRUE(dragIn(window, &web));
    EXPECT_TRUE(drop(window, &web));
    // The Session goes on changing (as it does while a movie plays); the screen and the notice stay.
    window->session()->currentTime = 12.0;
    window->session()->currentTime = 13.0;
    EXPECT_EQ(window->model()->screen(), "movie");
    EXPECT_FALSE(window->model()->notice().isEmpty());
    EXPECT_TRUE(window->session()->playback());
    EXPECT_TRUE(waitFor([&] { return item(window, "notice")->opacity() > 0.99; }));
    EXPECT_EQ(window->model()->screen(), "movie");
    saveScreen(window, "movie-not-a-file");
}

}  // namespace
}  // namespace telvane::test
