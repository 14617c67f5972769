// The open-file queue: files from the desktop before and after windows can be opened.
#include "common/MemoryDefaults.h"
#include "common/TestSupport.h"

#include "app/AppDelegate.h"
#include "session/Session.h"

namespace telvane {
namespace {

namespace fs = std::filesystem;
using app::AppDelegate;

// Drives AppDelegate through its file queue and its record of the focused session, without real
// windows. openFiles either queues paths or, once windowShown has supplied an action, passes them
// to it; takePendingURL gives the caller the first queued path and sends the rest to that action.
// The recorder stands in for the action and appends what it receives to opened, so the tests can
// check both which files got a window and in what order.
class AppDelegateTest : public test::MainThreadTest {
protected:
    AppDelegate::OpenWindow recorder()
    {
        return [this](std::optional<fs::path> file) { opened.push_back(file); };
    }
    AppDelegate delegate;
    std::vector<std::optional<fs::path>> opened;
};

TEST_F(AppDelegateTest, FilesAtLaunchGoFirstToTheFirstWindowThenEachToAWindowOfItsOwn)
{
    int activations = 0;
    delegate.activate = [&] { ++activations; };
    delegate.openFiles({"/m/A.mkv", "/m/B.mkv", "/m/C.mkv"});
    EXPECT_EQ(delegate.pending().size(), 3u);
    // Three files arriving together bring the application forward once, not once per file.
    EXPECT_EQ(activations, 1);

    // The action is stored first (the order this shell uses) ...
    delegate.windowShown(recorder());
    // Storing the action must not flush the queue: A belongs to the window that has just been
    // shown, which still has to ask for it.
    EXPECT_TRUE(opened.empty());
    // This one call has two effects: A goes to the caller, and B and C go to the recorder at once
    // because the action is already known.
    EXPECT_EQ(delegate.takePendingURL(), fs::path("/m/A.mkv"));
    EXPECT_EQ(opened, (std::vector<std::optional<fs::path>>{fs::path("/m/B.mkv"), fs::path("/m/C.mkv")}));
    EXPECT_TRUE(delegate.pending().empty());
    // ... and a later window without a file opens nothing.
    EXPECT_EQ(delegate.takePendingURL(), std::nullopt);
}

TEST_F(AppDelegateTest, FilesTakenBeforeAnyActionIsKnownAreKeptForTheirOwnWindows)
{
    delegate.openFiles({"/m/A.mkv", "/m/B.mkv", "/m/C.mkv"});
    EXPECT_EQ(delegate.takePendingURL(), fs::path("/m/A.mkv"));
    EXPECT_TRUE(opened.empty());
    // With no action to call, taking A must leave B and C queued, or they would be lost.
    EXPECT_EQ(delegate.pending().size(), 2u);
    delegate.windowShown(recorder());
    EXPECT_EQ(opened, (std::vector<std::optional<fs::path>>{fs::path("/m/B.mkv"), fs::path("/m/C.mkv")}));
    EXPECT_TRUE(delegate.pending().empty());
    // Showing more windows opens nothing more.
    delegate.windowShown(recorder());
    EXPECT_EQ(opened.size(), 2u);
}

TEST_F(AppDelegateTest, OnceWindowsCanBeOpenedEveryFileGetsANewWindow)
{
    delegate.windowShown(recorder());
    delegate.openFiles({"/m/D.mkv"});
    delegate.openFiles({"/m/E.mkv", "/m/F.mkv"});
    EXPECT_EQ(opened, (std::vector<std::optional<fs::path>>{fs::path("/m/D.mkv"), fs::path("/m/E.mkv"),
                          fs::path("/m/F.mkv")}));
    EXPECT_TRUE(delegate.pending().empty());
    EXPECT_EQ(delegate.takePendingURL(), std::nullopt);
}

TEST_F(AppDelegateTest, TheFocusedSessionFollowsTheWindowsAndIsNotKeptAlive)
{
    Session::offeredLastMovie = true;
    Session::Environment environment;
    environment.defaults = std::make_shared<test::MemoryDefaults>();
    std::shared_ptr<Session> first = Session::create(environment);
    std::shared_ptr<Session> second = Session::create(environment);
    delegate.windowFocused(first);
    EXPECT_EQ(delegate.focusedSession(), first);
    delegate.windowFocused(second);
    // Losing focus clears the record only if the session named is the one on record; here that is
    // already the second.
    delegate.windowUnfocused(first);  // a late "lost focus" of the other window changes nothing
    EXPECT_EQ(delegate.focusedSession(), second);
    delegate.windowUnfocused(second);
    EXPECT_EQ(delegate.focusedSession(), nullptr);
    delegate.windowFocused(first);
    // This drops the test's own reference. A delegate holding a shared pointer would still return
    // the session below.
    first.reset();  // the window closed
    EXPECT_EQ(delegate.focusedSession(), nullptr);
}

}  // namespace
}  // namespace telvane
