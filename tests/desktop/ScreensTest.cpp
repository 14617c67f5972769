// Each screen of a window, reached through a scripted preparation, checked through the
// window's objects and saved as screens/NAME.png.
#include "desktop/DesktopTestSupport.h"

#include "artwork/Poster.h"
#include "support/Defaults.h"
#include "ui/WindowModel.h"
#include "ui/movie/MovieScreenModel.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QQuickItem>
#include <QTest>

namespace telvane::test {
namespace {

namespace fs = std::filesystem;

// True only for an item that is visible and all but fully opaque, so a screen still fading in at
// opacity 0.5 counts as not shown and callers poll with `waitFor`. A name that isn't found also
// records a test failure, even where the caller expects false: use it only for items that exist by
// then, and `item` for those that may not.
bool shown(app::MovieWindow* window, const char* name)
{
    QQuickItem* found = DesktopTest::item(window, name);
    if (!found) ADD_FAILURE() << "no item " << name;
    return found && found->isVisible() && found->opacity() > 0.99;
}

QQuickWindow* quick(app::MovieWindow* window) { return window->window(); }

// Reads the property by name, so it works for any item type that has a "text". A missing item
// records a failure and gives an empty string, which lets the caller's comparison fail too instead
// of crashing.
QString text(app::MovieWindow* window, const char* name)
{
    QQuickItem* found = DesktopTest::item(window, name);
    if (!found) ADD_FAILURE() << "no item " << name;
    return found ? found->property("text").toString() : QString();
}

QString mode(app::MovieWindow* window) { return window->model()->movie()->mode(); }

// Sends a real mouse press at the item's centre in window coordinates, so the click goes through
// normal hit testing. An ASSERT here ends only this helper, not the test that called it: the test
// goes on, with the failure recorded.
void click(app::MovieWindow* window, const char* name)
{
    QQuickItem* button = DesktopTest::item(window, name);
    ASSERT_TRUE(button);
    ASSERT_TRUE(button->isVisible());
    QPointF centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
    QTest::mouseClick(window->window(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
}

// A poster with some colour in it, where the cache keeps the poster of `source`.
void writePoster(const fs::path& source)
{
    fs::path file = Poster::url(source);
    // QImage::save doesn't create folders, so the one for the poster has to exist first.
    fs::create_directories(file.parent_path());
    QImage image(640, 360, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 640, 360);
    gradient.setColorAt(0, QColor(224, 120, 40));
    gradient.setColorAt(0.5, QColor(140, 40, 90));
    gradient.setColorAt(1, QColor(20, 60, 140));
    painter.fillRect(image.rect(), gradient);
    painter.setBrush(QColor(250, 220, 120));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPoint(430, 140), 70, 70);
    // Painting has to be finished before the image is read back for saving.
    painter.end();
    // The format is given by name, so it doesn't depend on the extension of the cache's file name.
    ASSERT_TRUE(image.save(QString::fromStdString(file.string()), "JPEG"));
}

// The first visible item whose "text" is `text` (menu bar entries, menu items).
QQuickItem* withText(app::MovieWindow* window, const QString& text)
{
    // Searches the window's whole object tree, not only direct children. The match is exact,
    // including the mnemonic mark: the menu bar entry is found as "&Playback", not "Playback".
    // Entries of a closed menu may exist but are not visible, so polling this waits for the menu
    // to open.
    for (QQuickItem* found : window->window()->findChildren<QQuickItem*>())
        if (found->property("text").toString() == text && found->isVisible())
            return found;
    return nullptr;
}

using Screens = DesktopTest;

TEST_F(Screens, AnEmptyWindowShowsTheStartScreen)
{
    app::MovieWindow* window = openWindow();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->window()->title(), "Telvane");
    EXPECT_EQ(window->window()->width(), 640);
    EXPECT_EQ(item(window, "content")->height(), 460);
    EXPECT_TRUE(waitFor([&] { return shown(window, "startScreen"); }));
    EXPECT_FALSE(item(window, "toolsMissingNotice")->isVisible());
    // `shown` fails the test for an item that doesn't exist, so this also checks that the
    // movieScreen item is there but hidden. The lookups that follow use `item`, because there the
    // item itself must be absent.
    EXPECT_FALSE(shown(window, "movieScreen"));
    // The screens it does not show are not built (they are the larger part of its memory).
    EXPECT_FALSE(item(window, "movieContent"));
    EXPECT_FALSE(item(window, "failureMessage"));
    EXPECT_FALSE(window->videoSlot());
    saveScreen(window, "start");
}

TEST_F(Screens, MissingToolsShowTheNoticeAndCopyTheInstallCommand)
{
    toolsMissing = true;
    app::MovieWindow* window = openWindow();
    ASSERT_TRUE(window);
    QGuiApplication::clipboard()->setText("something else");
    // The start screen's notice may come a moment after the window (its view is loaded).
    ASSERT_TRUE(waitFor([&] {
        // Uses `item` with a null check rather than `shown`, which would record a failure on each
        // poll made before the notice exists.
        QQuickItem* notice = item(window, "toolsMissingNotice");
        return notice && notice->isVisible();
    }));
    click(window, "copyButton");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "sudo apt install ffmpeg");
    saveScreen(window, "start-tools-missing");
}

TEST_F(Screens, AFailedPreparationOffersAReEncodeOnce)
{
    script.outcome = PrepareScript::Outcome::fail;
    fs::path film = movie("Some.Film.2019.mkv");
    app::MovieWindow* window = openWindow(film);
    ASSERT_TRUE(window);
    ASSERT_TRUE(waitFor([&] { return shown(window, "failedScreen"); }));
    EXPECT_EQ(window->window()->title().toStdString(), "Some Film (2019)");
    EXPECT_EQ(text(window, "failureMessage").toStdString(),
        "ffmpeg couldn't convert this movie as it is: re-encoding it may work, but takes longer.");
    // The screen explains the failure in Telvane's words; the scripted error text is kept apart,
    // as the details.
    EXPECT_EQ(window->model()->failureDetails().toStdString(), script.failure);
    EXPECT_TRUE(item(window, "transcodeButton")->isVisible());
    EXPECT_TRUE(item(window, "detailsButton")->isVisible());
    saveScreen(window, "failed");

    click(window, "transcodeButton");
    // The screen already reads "failed" from the first attempt, so that alone would pass at once.
    // The count of two preparations proves that the re-encode was started, and the screen that it
    // has failed as well.
    ASSERT_TRUE(waitFor([&] { return script.prepared.size() == 2 && window->model()->screen() == "failed"; }));
    EXPECT_EQ(script.prepared.back(), film);
    // A forced re-encode that failed is not offered again.
    EXPECT_FALSE(window->model()->offersTranscode());
    EXPECT_EQ(window->model()->failureMessage().toStdString(),
        "ffmpeg couldn't convert this movie, even re-encoding it: choose another movie.");
    EXPECT_TRUE(waitFor([&] { return !item(window, "transcodeButton")->isVisible(); }));
    EXPECT_TRUE(item(window, "chooseAnotherButton")->isVisible());
}

TEST_F(Screens, AFileThatIsNotAMovieSaysWhatToDoWithFfprobesOwnWordsBehindDetails)
{
    // Runs the real preparation instead of a scripted result, so the details checked below are
    // what ffprobe itself printed.
    script.outcome = PrepareScript::Outcome::real;
    fs::path notAMovie = movie("Holiday.Notes.mkv");
    app::MovieWindow* window = openWindow(notAMovie);
    ASSERT_TRUE(window);
    ASSERT_TRUE(waitFor([&] { return shown(window, "failedScreen"); }));
    EXPECT_EQ(text(window, "failureMessage").toStdString(),
        "This file couldn't be read as a movie: choose a video file, or check that this one is complete.");
    // ffprobe's complaint (with its "@ 0x..." addresses) is there only once asked for.
    std::string details = window->model()->failureDetails().toStdString();
    // Only a fragment is compared, since the rest of ffprobe's output holds memory addresses that
    // differ from run to run.
    EXPECT_NE(details.find("Invalid data found"), std::string::npos) << details;
    EXPECT_EQ(text(window, "failureMessage").indexOf("0x"), -1);
    EXPECT_FALSE(item(window, "detailsPanel")->isVisible());
    // Re-encoding reads the file the same way: it is not offered.
    EXPECT_FALSE(item(window, "transcodeButton")->isVisible());
    saveScreen(window, "failed-not-a-movie");

    click(window, "detailsButton");
    ASSERT_TRUE(waitFor([&] { return item(window, "detailsPanel")->isVisible(); }));
    EXPECT_EQ(text(window, "failureDetails").toStdString(), details);
    saveScreen(window, "failed-not-a-movie-details");
}

TEST_F(Screens, WithoutFfmpegTheFailureOffersNoReEncode)
{
    script.outcome = PrepareScript::Outcome::real;
    // Empty tool paths make the real preparation fail for want of ffmpeg, whatever is installed on
    // the machine running the test.
    script.tools = ToolPaths{};
    toolsMissing = true;
    fs::path film = movie("Some.Film.mkv");
    app::MovieWindow* window = openWindow(film);
    ASSERT_TRUE(window);
    ASSERT_TRUE(waitFor([&] { return shown(window, "failedScreen"); }));
    EXPECT_EQ(text(window, "failureMessage").toStdString(),
        "Telvane needs ffmpeg to prepare movies: install it with your package manager (sudo apt install ffmpeg), "
        "then start Telvane again.");
    EXPECT_FALSE(window->model()->offersTranscode());
    EXPECT_FALSE(item(window, "transcodeButton")->isVisible());
    EXPECT_FALSE(item(window, "detailsButton")->isVisible());
    // Another movie would fail the same way: the screen offers the install command instead.
    EXPECT_FALSE(item(window, "chooseAnotherButton")->isVisible());
    // A known other text first, so the comparison after the click can't pass on a command left on
    // the clipboard by an earlier test.
    QGuiApplication::clipboard()->setText("something else");
    click(window, "copyInstallButton");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "sudo apt install ffmpeg");
    saveScreen(window, "failed-tools-missing");
}

TEST_F(Screens, AfterCancelPreparingPreparingAgainIsALabelledAction)
{
    // A preparation that hangs stays at 30% until it is cancelled, so the test can't lose a race
    // against it finishing.
    script.outcome = PrepareScript::Outcome::hang;
    script.progress = 0.3;
    fs::path film = movie("Long.Encode.mkv");
    app::MovieWindow* window = openWindow(film);
    ASSERT_TRUE(window);
    ASSERT_TRUE(waitFor([&] { return mode(window) == "preparing"; }));
    window->model()->cancelPreparing();
    ASSERT_TRUE(waitFor([&] { return window->model()->movie()->preparationCancelled(); }));
    // The mode is the same "resume" that a remembered movie gets; `preparationCancelled` is what
    // tells the two apart here.
    EXPECT_EQ(mode(window), "resume");
    EXPECT_EQ(window->model()->playTitle().toStdString(), "Prepare Again");
    EXPECT_EQ(window->model()->movie()->playHelp().toStdString(), "Prepare Again from the Start (Space)");
    EXPECT_TRUE(waitFor([&] { return shown(window, "prepareAgainButton"); }));

    // A click on the picture no longer starts it again from nothing.
    click(window, "still");
    // There is no event to wait for when nothing should happen, so the event loop runs for 300 ms
    // to give an unwanted preparation time to appear in `script.prepared`.
    QTest::qWait(300);
    EXPECT_EQ(script.prepared.size(), 1u);
    EXPECT_TRUE(window->session()->isIdle());
    saveScreen(window, "movie-cancelled");

    click(window, "prepareAgainButton");
    // The script still says hang, so the second preparation stays in "preparing" for the checks
    // that follow.
    ASSERT_TRUE(waitFor([&] { return script.prepared.size() == 2 && mode(window) == "preparing"; }));
    EXPECT_EQ(script.prepared.back(), film);
    EXPECT_FALSE(window->model()->movie()->preparationCancelled());
    EXPECT_FALSE(item(window, "prepareAgainButton")->isVisible());
}

TEST_F(Screens, AFolderWithoutAMovieFailsWithoutASource)
{
    fs::path folder = dir / "Holiday";
    fs::create_directories(folder);
    app::MovieWindow* window = openWindow(folder);
    ASSERT_TRUE(window);
    ASSERT_TRUE(waitFor([&] { return shown(window, "failedScreen"); }));
    // With no source there is no movie title to show, so the window keeps the application's name.
    EXPECT_EQ(window->window()->title(), "Telvane");
    EXPECT_EQ(item(window, "failureMessage")->property("text").toString(),
        "No movie found at Holiday: choose a movie file, or a folder with one in it.");
    EXPECT_FALSE(item(window, "transcodeButton")->isVisible());
    saveScreen(window, "failed-no-movie");
}

TEST_F(Screens, PreparingAndReadyShowTheMovieScreen)
{
    script.outcome = PrepareScript::Outcome::hang;
    script.progress = 0.42;
    fs::path film = movie("Night.Train.1999.1080p.mkv");
    // Written before the window opens, so the poster is already in the cache when the movie screen
    // looks for a picture.
    writePoster(film);
    app::MovieWindow* window = openWindow(film);
    ASSERT_TRUE(window);
    // The real movie screen, with the Session's progress in its timeline row.
    ASSERT_TRUE(waitFor([&] { return mode(window) == "preparing" && text(window, "leadingText") == "42%"; }));
    EXPECT_TRUE(waitFor([&] { return shown(window, "movieScreen") && shown(window, "track"); }));
    EXPECT_EQ(window->model()->movie()->rowStage().toStdString(), "Repacking…");
    // The title comes from the file name: in "Night.Train.1999.1080p.mkv" the dots become spaces,
    // the year goes in parentheses and "1080p" is dropped.
    EXPECT_EQ(text(window, "title").toStdString(), "Night Train (1999)");
    EXPECT_EQ(window->window()->title().toStdString(), "Night Train (1999)");
    EXPECT_TRUE(waitFor([&] { return window->model()->movie()->hasPicture(); }));
    saveScreen(window, "window-movie-preparing");

    // The Playback menu while preparing: only Cancel Preparing can be chosen.
    QQuickItem* playbackMenu = withText(window, "&Playback");
    ASSERT_TRUE(playbackMenu);
    // The `click` helper finds items by object name; this entry was found by its text, so its
    // centre is worked out here.
    QTest::mouseClick(quick(window), Qt::LeftButton, Qt::NoModifier,
        playbackMenu->mapToScene(QPointF(playbackMenu->width() / 2, playbackMenu->height() / 2)).toPoint());
    QQuickItem* cancel = nullptr;
    ASSERT_TRUE(waitFor([&] { return (cancel = withText(window, "Cancel Preparing")) != nullptr; }));
    EXPECT_TRUE(cancel->isEnabled());
    // Cancel Preparing is visible by now, so the menu is open and its other entries are looked up
    // without waiting. Each must exist and be disabled; a missing entry is a failure of its own.
    for (const char* title : {"Play", "Start Over", "Back 10 Seconds", "Forward 10 Seconds", "Back 1 Minute",
             "Forward 1 Minute"}) {
        QQuickItem* entry = withText(window, title);
        ASSERT_TRUE(entry) << title;
        EXPECT_FALSE(entry->isEnabled()) << title;
    }
    saveScreen(window, "menu-playback");
    // Closes the menu, so it doesn't cover the movie screen in the next picture.
    QTest::keyClick(quick(window), Qt::Key_Escape);

    // The script is changed before the movie is opened again, so that the new preparation follows
    // it: it ends ready, with no scripted progress left over from the 42%.
    script.outcome = PrepareScript::Outcome::ready;
    script.progress.reset();
    window->session()->open(film, false);
    ASSERT_TRUE(waitFor([&] { return window->model()->phaseName() == "ready"; }));
    // Ready here, with no receiver chosen: the screen waits for one.
    EXPECT_TRUE(waitFor([&] { return mode(window) == "waiting"; }));
    EXPECT_EQ(text(window, "title").toStdString(), "Night Train (1999)");
    saveScreen(window, "window-movie-ready");
}

TEST_F(Screens, ARememberedMovieIsOfferedInsteadOfTheStartScreen)
{
    fs::path film = movie("The.Long.Walk.mkv");
    writePoster(film);
    // The value comes first and the key second. It has to be stored before the window opens, which
    // is when the last movie is offered.
    script.store->setString(film.string(), "lastMovie");
    // This flag is static, shared by every window and test in the process, so an earlier test may
    // have left it set. It is not cleared again before the second window below, which is why that
    // one starts empty.
    Session::offeredLastMovie = false;
    app::MovieWindow* window = openWindow();
    ASSERT_TRUE(window);
    ASSERT_TRUE(waitFor([&] { return shown(window, "movieScreen"); }));
    // The movie is only offered: the phase stays idle, and nothing is prepared until the user
    // plays it.
    EXPECT_EQ(window->model()->phaseName(), "idle");
    EXPECT_EQ(mode(window), "resume");
    EXPECT_EQ(text(window, "title"), "The Long Walk");
    EXPECT_TRUE(window->model()->movie()->canPlayAction());
    EXPECT_FALSE(shown(window, "startScreen"));
    saveScreen(window, "window-movie-resume");

    // A second window starts empty.
    app::MovieWindow* second = openWindow();
    ASSERT_TRUE(second);
    EXPECT_TRUE(waitFor([&] { return shown(second, "startScreen"); }));
}

}  // namespace
}  // namespace telvane::test
