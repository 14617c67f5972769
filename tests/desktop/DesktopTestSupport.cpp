// The private X server and session bus, the Qt application, and the fixture's stand-ins.
#include "desktop/DesktopTestSupport.h"

#include "platform/OutputContext.h"

#include "prepare/PrepareError.h"
#include "session/Session.h"
#include "support/Scheduler.h"
#include "ui/QtScheduler.h"

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTest>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/prctl.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace telvane::test {

namespace fs = std::filesystem;

namespace {

// Starts `argv` with the write end of a pipe as descriptor `childFd` and reads its first
// line. The child ends with this process, also when a test crashes.
pid_t spawnReadingLine(std::vector<std::string> argv, int childFd, std::string& line)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        throw std::runtime_error("pipe failed");
    std::vector<char*> args;
    for (auto& arg : argv)
        args.push_back(arg.data());
    args.push_back(nullptr);
    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)
            ::_exit(127);
        ::close(pipeFds[0]);
        if (pipeFds[1] != childFd) {
            ::dup2(pipeFds[1], childFd);
            ::close(pipeFds[1]);
        }
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    if (pid < 0) {
        ::close(pipeFds[0]);
        throw std::runtime_error("could not start " + argv[0]);
    }
    char c;
    while (::read(pipeFds[0], &c, 1) == 1 && c != '\n')
        line.push_back(c);
    ::close(pipeFds[0]);
    return pid;
}

// One X server, one session bus and one Qt application for the whole test process.
class Desktop final : public ::testing::Environment {
public:
    void start()
    {
        if (application_)
            return;
        fs::path runtime = isolatedRoot() / "runtime";
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

        // -displayfd picks a free display: tests run in parallel, each with a server of its own.
        std::string number;
        spawnReadingLine({"Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"}, 3,
            number);
        if (number.empty())
            throw std::runtime_error("Xvfb did not start");
        display_ = ":" + number;
        ::setenv("DISPLAY", display_.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        ::unsetenv("WAYLAND_DISPLAY");
        ::setenv("XDG_CURRENT_DESKTOP", "", 1);  // Qt's own dialogs, whatever the host runs

        spawnReadingLine({"dbus-daemon", "--session", "--nofork", "--print-address=3"}, 3, address_);
        if (address_.empty())
            throw std::runtime_error("dbus-daemon did not start");
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);

        static int argc = 1;
        static char name[] = "test_desktop";
        static char* argv[] = {name, nullptr};
        QQuickStyle::setStyle(QStringLiteral("Fusion"));
        application_ = new QGuiApplication(argc, argv);
        // The tests close windows themselves; the event loop is theirs.
        QGuiApplication::setQuitOnLastWindowClosed(false);
        scheduler_ = new ui::QtScheduler;
        Scheduler::setMain(scheduler_);
    }
    // Nothing is torn down: the X server and the bus end with this process (they were started
    // with a parent-death signal), so Qt and the GL driver never see their display go away.

    std::string display_, address_;

private:
    QGuiApplication* application_ = nullptr;
    ui::QtScheduler* scheduler_ = nullptr;
};

Desktop* desktop = static_cast<Desktop*>(::testing::AddGlobalTestEnvironment(new Desktop));

class Recorded final : public ui::PlaybackCommands {
public:
    explicit Recorded(std::shared_ptr<RecordedPlayback> state) : state_(std::move(state)) {}
    bool isPlaying() const override { return state_->playing; }
    bool canPlayAction() const override { return state_->canPlay; }
    void playAction() override { ++state_->playActions; }
    bool canStartOver() const override { return true; }
    void startOver() override { ++state_->startOvers; }
    bool canControlPlayback() const override { return state_->canControl; }
    double currentTime() const override { return state_->time; }
    void seek(double seconds) override
    {
        state_->seeks.push_back(seconds);
        state_->time = seconds;
    }
    std::vector<Subscription> observe(std::function<void()>) override { return {}; }

private:
    std::shared_ptr<RecordedPlayback> state_;
};

Task<Preparer::Result> runScript(PrepareScript* script, fs::path movie, Preparer::UpdateHandler onUpdate)
{
    script->prepared.push_back(movie);
    if (script->progress)
        onUpdate({script->progress, script->stage, 125});
    // Counted while it runs, also when it ends by cancellation.
    struct Running {
        int& count;
        explicit Running(int& c) : count(++c) {}
        ~Running() { --count; }
    } running(script->running);
    // A hanging preparation waits until the test is over.
    while (script->outcome == PrepareScript::Outcome::hang && !script->released)
        co_await sleepFor(0.05);
    co_await sleepFor(0.05);
    if (script->released)
        throw CancellationError();
    if (script->outcome == PrepareScript::Outcome::fail)
        throw PrepareError::ffmpegFailed(script->failure);
    if (script->playAsIs)
        co_return Preparer::Result{movie, "Already Apple-native, playing as is", {}};
    co_return Preparer::Result{movie.parent_path() / (movie.stem().string() + " (Telvane).mp4"), "Repacked", {}};
}

// The preparer itself on a worker thread, as the application runs it.
Task<Preparer::Result> runPreparer(
    ToolPaths tools, fs::path movie, bool forceTranscode, Preparer::UpdateHandler onUpdate)
{
    Preparer::Environment environment{std::move(tools), {}, {}, {}};
    // Named first: g++ 12 destroys a lambda written inside a co_await expression twice.
    auto work = [environment, movie, forceTranscode, onUpdate](std::stop_token stop) {
        return Preparer::prepare(movie, forceTranscode, onUpdate, stop, environment);
    };
    co_return co_await background(work);
}

}  // namespace

std::string displayName() { return desktop->display_; }
std::string busAddress() { return desktop->address_; }

QQuickItem* visualChild(QQuickItem* root, const QString& name)
{
    if (!root || root->objectName() == name)
        return root;
    for (QQuickItem* child : root->childItems())
        if (QQuickItem* found = visualChild(child, name))
            return found;
    return nullptr;
}

Session::Environment PrepareScript::environment()
{
    Session::Environment environment;
    environment.prepare = [this](fs::path movie, bool forceTranscode, Preparer::UpdateHandler onUpdate) {
        if (outcome == Outcome::real) {
            prepared.push_back(movie);
            return runPreparer(tools, std::move(movie), forceTranscode, std::move(onUpdate));
        }
        return runScript(this, std::move(movie), std::move(onUpdate));
    };
    environment.defaults = store;
    environment.media = media;
    if (outputContext)
        environment.outputContextClass = OutputContext::makeClass();
    return environment;
}

DesktopTest::DesktopTest()
{
    desktop->start();
    Workspace::install(workspace);
    Session::offeredLastMovie = true;  // windows start empty unless a test offers a last movie
    app::DesktopOptions options;
    options.environment = [this] { return script.environment(); };
    options.commands = [this](const std::shared_ptr<Session>& session) -> std::unique_ptr<ui::PlaybackCommands> {
        if (recordPlayback)
            return std::make_unique<Recorded>(playback);
        return ui::PlaybackCommands::forSession(session);
    };
    options.toolsMissing = [this] { return toolsMissing; };
    // No Avahi here: receivers come from the tests themselves.
    options.discovery = [] { return std::shared_ptr<airplay::Discovery>(); };
    options.passwords = [] { return std::make_shared<airplay::MemoryPasswordStore>(); };
    // Pairings in the test folder's file: the private bus has no unlocked keyring to save to.
    options.pairings = [] { return pairing::CredentialStore::file(); };
    options.updater = [this] { return updater.get(); };
    shell_ = std::make_unique<app::DesktopShell>(std::move(options));
}

DesktopTest::~DesktopTest()
{
    shell_.reset();
    // Lets every scripted preparation end, so no task outlives the test.
    script.released = true;
    waitFor([this] { return script.running == 0; });
    Workspace::install(nullptr);
    // Let deferred deletions run before the next test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

bool DesktopTest::waitFor(const std::function<bool()>& done, int timeoutMs)
{
    return QTest::qWaitFor(done, timeoutMs);
}

app::MovieWindow* DesktopTest::openWindow(std::optional<fs::path> url)
{
    app::MovieWindow* window = shell_->openWindow(std::move(url));
    if (!window)
        return nullptr;
    QQuickWindow* quick = window->window();
    bool drawn = false;
    QObject::connect(quick, &QQuickWindow::frameSwapped, quick, [&drawn] { drawn = true; });
    quick->requestActivate();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(quick));
    EXPECT_TRUE(QTest::qWaitForWindowActive(quick));
    EXPECT_TRUE(waitFor([&] { return drawn; }));
    QObject::disconnect(quick, &QQuickWindow::frameSwapped, quick, nullptr);
    return window;
}

void DesktopTest::saveScreen(app::MovieWindow* window, const std::string& name)
{
    // The screens move in over 0.45 s, a poster over 0.6 s.
    QTest::qWait(900);
    fs::path folder = TELVANE_SCREENS_DIR;
    fs::create_directories(folder);
    QImage image = window->window()->grabWindow();
    ASSERT_FALSE(image.isNull());
    ASSERT_TRUE(image.save(QString::fromStdString((folder / (name + ".png")).string())));
}

QQuickItem* DesktopTest::item(app::MovieWindow* window, const char* objectName)
{
    return window->window()->findChild<QQuickItem*>(QString::fromLatin1(objectName));
}

fs::path DesktopTest::movie(const std::string& relative) { return dir.write(relative, "not really a movie"); }

}  // namespace telvane::test
