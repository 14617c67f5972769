// The sleep guard: one hold while playing, released on pause and when the guard goes; and the
// idle inhibitor it holds through, against a private D-Bus with a stand-in screensaver service
// or logind, and with no bus at all.
#include "common/FakePlayback.h"
#include "common/TestSupport.h"

#include "platform/IdleInhibitor.h"
#include "routing/SleepGuard.h"

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace telvane {
namespace {

namespace fs = std::filesystem;

class SleepGuardTest : public test::MainThreadTest {
protected:
    // Shared with the guard, so the counts can still be read after the guard is gone. GoogleTest
    // builds a new fixture for each test, so they start from zero.
    std::shared_ptr<test::FakePowerService> power = std::make_shared<test::FakePowerService>();
};

TEST_F(SleepGuardTest, HoldsExactlyWhilePlaying)
{
    SleepGuard guard(power);
    guard.setActive(false);  // the first report of a paused player
    EXPECT_EQ(power->holds, 0);

    guard.setActive(true);
    guard.setActive(true);
    // The repeated setActive(true) must not take a second hold. holds counts what was ever taken,
    // held() what is still open: after the next round they read 2 and 1.
    EXPECT_EQ(power->holds, 1);
    EXPECT_EQ(power->held(), 1);
    EXPECT_TRUE(guard.assertion());

    guard.setActive(false);
    guard.setActive(false);
    EXPECT_EQ(power->held(), 0);
    EXPECT_FALSE(guard.assertion());

    guard.setActive(true);
    EXPECT_EQ(power->holds, 2);
    EXPECT_EQ(power->held(), 1);
    EXPECT_EQ(power->reasons, (std::vector<std::string>{"Telvane is streaming a movie", "Telvane is streaming a movie"}));
}

TEST_F(SleepGuardTest, AGuardClosedWhilePlayingReleases)
{
    {
        SleepGuard guard(power);
        guard.setActive(true);
        EXPECT_EQ(power->held(), 1);
    }
    // Nobody called setActive(false), so this release can come only from the guard's destructor.
    EXPECT_EQ(power->held(), 0);

    // Without a service the guard still tracks whether it is active; it just has no assertion to
    // show for it.
    SleepGuard withoutService(nullptr);
    withoutService.setActive(true);
    EXPECT_TRUE(withoutService.isActive());
    EXPECT_FALSE(withoutService.assertion());
}

// -- Over D-Bus

pid_t start(const std::vector<std::string>& arguments, int* output = nullptr)
{
    // posix_spawn wants mutable pointers. They borrow from `arguments`, which outlives the call,
    // and the list must end in a null pointer.
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int ends[2] = {-1, -1};
    if (output) {
        if (pipe(ends) != 0)
            return -1;
        // In the child the pipe's write end becomes standard output, and the child's copy of the
        // read end is closed.
        posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
        posix_spawn_file_actions_addclose(&actions, ends[0]);
    }
    pid_t pid = -1;
    // posix_spawn does not search PATH, so the first argument must be a path. It returns an error
    // number, and pid is then unspecified, hence the reset to -1.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (output) {
        // The parent has to drop its own write end: otherwise a reader would wait forever on a
        // child that exits without writing. The read end goes to the caller even when the spawn
        // failed, and then gives end of file at once.
        close(ends[1]);
        *output = ends[0];
    }
    return pid;
}

void stop(pid_t pid)
{
    // A failed start leaves -1 here, and kill(-1) would signal every process this user may signal;
    // 0 would hit the test's own process group.
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    int status = 0;
    // Reaps the child, so no zombie stays behind, and blocks until it has really exited.
    waitpid(pid, &status, 0);
}

// A bus of the test's own, with its socket in a temporary folder. Its policy lets anyone own
// any name, so the stand-ins can be logind or the screensaver without root.
class PrivateBus {
public:
    PrivateBus()
    {
        address_ = "unix:path=" + (dir_ / "bus").string();
        dir_.write("bus.conf",
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig><type>session</type><listen>" + address_ + "</listen><auth>EXTERNAL</auth>"
            "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
            "<allow own=\"*\"/></policy>"
            "</busconfig>\n");
        // With --nofork the daemon stays the direct child, so pid_ is the process that stop() must
        // end.
        pid_ = start({"/usr/bin/dbus-daemon", "--config-file=" + (dir_ / "bus.conf").string(), "--nofork",
            "--nopidfile"});
        // The socket appears once the daemon listens. Waits up to 500 times 10 ms, about 5 s;
        // running out is not reported here but shows in running().
        for (int i = 0; i < 500 && !fs::exists(dir_ / "bus"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Members are destroyed after this body, so the daemon has exited before dir_ goes.
    ~PrivateBus() { stop(pid_); }
    bool running() const { return pid_ > 0 && fs::exists(dir_ / "bus"); }
    const std::string& address() const { return address_; }

private:
    test::TempDir dir_;
    std::string address_;
    pid_t pid_ = -1;
};

// The stand-in service on `bus`, with a look at what it counted.
class StandIn {
public:
    struct Stats {
        std::uint32_t inhibits = 0, releases = 0, active = 0;
        std::string reason;
    };

    StandIn(const PrivateBus& bus, const std::string& kind) : kind_(kind), address_(bus.address())
    {
        int output = -1;
        pid_ = start({TELVANE_POWER_SERVICE, address_, kind}, &output);
        if (output >= 0) {
            // fdopen takes over the descriptor, so fclose closes both. fgets blocks until the
            // service writes a line or exits, and keeps the newline, hence the comparison with
            // "ready\n".
            FILE* lines = fdopen(output, "r");
            char line[32] = {};
            ready_ = lines && std::fgets(line, sizeof line, lines) && std::string(line) == "ready\n";
            if (lines)
                std::fclose(lines);
        }
    }
    ~StandIn() { stop(pid_); }
    bool ready() const { return ready_; }

    std::optional<Stats> stats() const
    {
        sd_bus* bus = nullptr;
        if (sd_bus_new(&bus) < 0)
            return std::nullopt;
        std::optional<Stats> answer;
        sd_bus_message* reply = nullptr;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        bool logind = kind_ == "logind";
        // Address and client mode must be set before the start. The chain stops at the first
        // failure, which leaves `answer` empty.
        if (sd_bus_set_address(bus, address_.c_str()) >= 0 && sd_bus_set_bus_client(bus, 1) >= 0 &&
            sd_bus_start(bus) >= 0 &&
            sd_bus_call_method(bus, logind ? "org.freedesktop.login1" : "org.freedesktop.ScreenSaver",
                logind ? "/org/freedesktop/login1" : "/org/freedesktop/ScreenSaver", "org.telvane.Test", "Stats",
                &error, &reply, "") >= 0) {
            Stats stats;
            const char* reason = nullptr;
            if (sd_bus_message_read(reply, "uuus", &stats.inhibits, &stats.releases, &stats.active, &reason) >= 0) {
                // The string belongs to the reply, so it is copied before the reply is released.
                stats.reason = reason;
                answer = stats;
            }
        }
        // Reached on success and failure alike once the bus object exists; these calls accept a
        // null reply and an unset error.
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
        sd_bus_flush_close_unref(bus);
        return answer;
    }

    // The calls go out on the inhibitor's worker: wait (in real time, within a budget) for them.
    Stats waitFor(std::uint32_t inhibits, std::uint32_t releases) const
    {
        Stats last;
        // At least 10 s of pauses before giving up. The last counts are returned even then, so the
        // caller's expectations show how far it got. Because of >=, too many calls end the wait as
        // well, and the exact comparisons catch them.
        for (int i = 0; i < 1000; ++i) {
            if (auto now = stats()) {
                last = *now;
                if (last.inhibits >= inhibits && last.releases >= releases)
                    break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return last;
    }

private:
    std::string kind_;
    std::string address_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

const std::string nowhere = "unix:path=/nonexistent/telvane-test-bus";

TEST_F(SleepGuardTest, HoldsThroughTheScreensaverServiceOnTheSessionBus)
{
    PrivateBus session;
    ASSERT_TRUE(session.running());
    StandIn screensaver(session, "screensaver");
    ASSERT_TRUE(screensaver.ready());

    auto inhibitor = IdleInhibitor::overDBus({session.address(), nowhere});
    {
        SleepGuard guard(inhibitor);
        guard.setActive(true);
        auto held = screensaver.waitFor(1, 0);
        EXPECT_EQ(held.inhibits, 1u);
        EXPECT_EQ(held.active, 1u);
        EXPECT_EQ(held.reason, "Telvane: Telvane is streaming a movie");

        guard.setActive(false);
        auto released = screensaver.waitFor(1, 1);
        EXPECT_EQ(released.releases, 1u);
        EXPECT_EQ(released.active, 0u);
    }

    // What is still held when the inhibitor goes is released with it.
    auto player = inhibitor->hold("Telvane is playing a movie");
    // Makes sure the service has counted the second hold before the inhibitor goes, so the release
    // that follows has something to end.
    screensaver.waitFor(2, 1);
    inhibitor.reset();
    auto afterwards = screensaver.waitFor(2, 2);
    EXPECT_EQ(afterwards.inhibits, 2u);
    EXPECT_EQ(afterwards.releases, 2u);
    EXPECT_EQ(afterwards.active, 0u);
    player.reset();  // a handle that outlives its inhibitor does nothing
}

TEST_F(SleepGuardTest, FallsBackToLogindWithoutAScreensaverService)
{
    PrivateBus session;  // a bus, but nobody serves the screensaver on it
    PrivateBus system;
    ASSERT_TRUE(session.running() && system.running());
    StandIn logind(system, "logind");
    ASSERT_TRUE(logind.ready());

    auto inhibitor = IdleInhibitor::overDBus({session.address(), system.address()});
    auto hold = inhibitor->hold(SleepGuard::reason);
    auto held = logind.waitFor(1, 0);
    EXPECT_EQ(held.active, 1u);
    // The four arguments of logind's Inhibit in one string: what ("idle"), who, why and mode
    // ("block").
    EXPECT_EQ(held.reason, "idle Telvane: Telvane is streaming a movie (block)");

    hold.reset();
    auto released = logind.waitFor(1, 1);
    EXPECT_EQ(released.releases, 1u) << "closing our copy of the descriptor ends the lock";
    EXPECT_EQ(released.active, 0u);
}

TEST_F(SleepGuardTest, WithoutAnyBusItSaysSoOnceAndGoesOn)
{
    test::LogCapture log;
    {
        auto inhibitor = IdleInhibitor::overDBus({nowhere, nowhere});
        SleepGuard guard(inhibitor);
        // Three rounds give several chances to complain, yet one message is expected in total.
        for (int i = 0; i < 3; ++i) {
            guard.setActive(true);
            guard.setActive(false);
        }
    }  // joins the worker: every call has been tried
    // The captured lines are read after a flush, so that nothing still queued is missed.
    logger().flush();
    int said = 0;
    for (const auto& line : log.lines())
        said += line.find("idle inhibit unavailable") != std::string::npos;
    EXPECT_EQ(said, 1);
}

}  // namespace
}  // namespace telvane
