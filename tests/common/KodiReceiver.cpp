// Kodi in a private network namespace: the namespace, the helpers, settings, JSON-RPC.
#include "common/KodiReceiver.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Starts a real Kodi and what it needs inside private network and mount namespaces, then talks to
// it over JSON-RPC. shared() makes one attempt per process and startAll() does the work in a fixed
// order: namespace, network, folder, environment, optional bus with mDNS, X server, sound server,
// Kodi. environment_ grows along the way, and a program gets it as it stands when spawn() runs, so
// an entry must be added before the program that needs it starts. The pids of started programs
// stay in kodi_ and helpers_, from which the destructor ends them even after a start that failed
// halfway.
extern char** environ;

namespace telvane::test {

namespace fs = std::filesystem;

namespace {

const char* kodiBinary = "/usr/lib/x86_64-linux-gnu/kodi/kodi.bin";

// Polls every 50 ms and reaps the child once it has exited, so no zombie is left. False means the
// time ran out with the child still there.
bool waitExit(pid_t pid, double seconds)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        int status = 0;
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        // ECHILD means there is no such child left to wait for, for instance because an earlier
        // call already reaped it, so it counts as gone.
        if (done == pid || (done < 0 && errno == ECHILD))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Asks with SIGTERM first and uses SIGKILL when the time is up. The guard on pid matters: a failed
// spawn is stored as -1, and kill(-1) would signal every process this one may signal, while 0
// means its whole process group.
void stopProcess(pid_t pid, double seconds)
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    if (!waitExit(pid, seconds)) {
        ::kill(pid, SIGKILL);
        waitExit(pid, 5);
    }
}

// Returns a connected socket that the caller must close, or -1. The timeout bounds each single
// send and receive, not a whole exchange.
int connectLocal(int port, int timeoutSeconds)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval timeout{timeoutSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Checks the condition every 250 ms and once more after the deadline, so something that came true
// during the last sleep still counts. The time the condition itself takes comes on top of the
// limit.
bool waitFor(const std::function<bool()>& condition, double seconds)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return condition();
}

// Runs a command to its end, without a shell, so arguments need no quoting. It passes on this
// process's own environ, since environment_ is not filled yet when startAll() sets up the network.
bool run(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A command ended by a signal has no exit status, so WIFEXITED is asked first and such an end
    // counts as failure.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The static owner is destroyed at normal process exit, and that runs the destructor which stops
// Kodi and the helpers.
std::unique_ptr<KodiReceiver>& instance()
{
    static std::unique_ptr<KodiReceiver> kodi;
    return kodi;
}

}  // namespace

// Later calls give the outcome of the first one: the same pointer, or null with the same stored
// reason. The cheap checks for root and for the programs come before startAll(), which changes the
// process for good.
KodiReceiver* KodiReceiver::shared(std::string& reason)
{
    static std::string failure;
    static bool tried = false;
    if (tried) {
        reason = failure;
        return instance().get();
    }
    // Set before the checks, so a failed start is not tried again by each following test. A second
    // try would wait out the same timeouts in yet another namespace.
    tried = true;
    if (::geteuid() != 0) {
        failure = "Kodi runs only as root: the test makes a private network namespace for it";
        reason = failure;
        return nullptr;
    }
    for (const char* needed : {kodiBinary, "/usr/bin/Xvfb", "/usr/bin/pulseaudio", "/usr/bin/ip"}) {
        if (fs::exists(needed))
            continue;
        failure = std::string("Kodi's test needs ") + needed + " (scripts/packages-test.txt: kodi, xvfb, pulseaudio, iproute2)";
        reason = failure;
        return nullptr;
    }
    // The constructor is private, which rules out make_unique. The object moves to instance() only
    // after startAll() succeeds, so later callers get null and never a half-started receiver.
    std::unique_ptr<KodiReceiver> kodi(new KodiReceiver());
    if (!kodi->startAll(failure)) {
        reason = failure;
        return nullptr;  // the destructor stops whatever did start
    }
    instance() = std::move(kodi);
    return instance().get();
}

// unshare() moves the calling thread, and threads and children started after it inherit the
// namespaces, so it has to come first. Making the mounts private keeps the tmpfs mounted below out
// of the host's view. On failure the method just returns with a reason and leaves what was started
// to the destructor.
bool KodiReceiver::startAll(std::string& reason)
{
    // This process (and every child from now on) lives in a fresh network and mount namespace.
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
        reason = std::string("cannot make a private network namespace: ") + std::strerror(errno);
        return false;
    }
    ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
    // The veth pair has both ends here, so the default route leads nowhere.
    bool network = run({"ip", "link", "set", "lo", "up"}) && run({"ip", "link", "set", "lo", "multicast", "on"})
        && run({"ip", "link", "add", "apA", "type", "veth", "peer", "name", "apB"})
        && run({"ip", "addr", "add", "10.211.0.1/24", "dev", "apA"}) && run({"ip", "link", "set", "apA", "up"})
        && run({"ip", "link", "set", "apB", "up"}) && run({"ip", "route", "add", "default", "dev", "apA"});
    if (!network) {
        reason = "cannot set up the namespace's network with ip(8)";
        return false;
    }
    // mkdtemp() writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char folder[] = "/tmp/telvane-kodi-XXXXXX";
    if (!::mkdtemp(folder)) {
        reason = "no temporary folder";
        return false;
    }
    // Set only once the folder exists, because the destructor takes a non-empty folder_ as the
    // order to delete it.
    folder_ = folder;
    fs::create_directories(folder_ / "runtime");
    // This becomes XDG_RUNTIME_DIR, which by the XDG base directory rules must be accessible to
    // its owner alone.
    fs::permissions(folder_ / "runtime", fs::perms::owner_all);

    // Copies the caller's environment without the entries that tie programs to the caller's
    // session. "KODI_" has no equals sign, so it drops every variable with that prefix. A match
    // empties the text, and empty texts are not kept.
    for (char** entry = environ; *entry; ++entry) {
        std::string text = *entry;
        for (const char* dropped : {"HOME=", "DISPLAY=", "XDG_RUNTIME_DIR=", "DBUS_SESSION_BUS_ADDRESS=",
                 "DBUS_SYSTEM_BUS_ADDRESS=", "KODI_"})
            if (text.rfind(dropped, 0) == 0)
                text.clear();
        if (!text.empty())
            environment_.push_back(text);
    }
    environment_.push_back("HOME=" + (folder_ / "home").string());
    // Must name the same home/.kodi folder in which writeSettings() puts the settings and
    // logTail() looks for the log.
    environment_.push_back("KODI_DATA=" + (folder_ / "home/.kodi").string());
    environment_.push_back("XDG_RUNTIME_DIR=" + (folder_ / "runtime").string());
    environment_.push_back("KODI_AE_SINK=PULSE");

    // mDNS: a private system bus with avahi-daemon on loopback, when installed.
    if (fs::exists("/usr/sbin/avahi-daemon") && fs::exists("/usr/bin/dbus-daemon")) {
        // The folder is the mount point for an empty tmpfs. The mount hides a socket that the
        // host's own avahi-daemon may have there, which would otherwise satisfy the wait below
        // before our daemon is up.
        fs::create_directories("/run/avahi-daemon");
        ::mount("tmpfs", "/run/avahi-daemon", "tmpfs", 0, "mode=0755");
        std::string socket = (folder_ / "system_bus_socket").string();
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before dbus-daemon reads it.
        std::ofstream(folder_ / "bus.conf")
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
               "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n<busconfig><type>system</type>"
               "<listen>unix:path="
            << socket
            << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
               "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/></policy></busconfig>\n";
        // Only lo is allowed, which keeps announcements on loopback. mDNS needs multicast, and
        // that is why startAll() switched it on for lo.
        std::ofstream(folder_ / "avahi.conf") << "[server]\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=lo\n"
                                                 "enable-dbus=yes\n[wide-area]\nenable-wide-area=no\n[publish]\n"
                                                 "publish-hinfo=no\npublish-workstation=no\n[rlimits]\n";
        // With --nofork the daemon stays the process that was spawned, so the pid kept in helpers_
        // is the one to stop.
        helpers_.push_back(spawn({"dbus-daemon", "--config-file=" + (folder_ / "bus.conf").string(), "--nofork"}, "dbus"));
        // Discovery is optional: if the bus does not come up in 10 seconds, systemBus_ stays empty
        // and the start goes on.
        if (waitFor([&] { return fs::exists(socket); }, 10)) {
            systemBus_ = "unix:path=" + socket;
            // Has to be in environment_ before avahi-daemon and Kodi are spawned, or they would
            // look for the system bus at its usual place.
            environment_.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + systemBus_);
            helpers_.push_back(spawn({"/usr/sbin/avahi-daemon", "--no-drop-root", "--no-chroot", "--no-rlimits",
                                         "--no-proc-title", "-f", (folder_ / "avahi.conf").string()},
                "avahi"));
            if (!waitFor([] { return fs::exists("/run/avahi-daemon/socket"); }, 10))
                systemBus_.clear();
        }
    }

    // Xvfb picks a free display and tells it on fd 3.
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        reason = "no pipe";
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File actions run in the order they are added: the pipe goes to fd 3, the log to fd 1, and
    // then fd 2 copies fd 1. Copying before the log is opened would send errors to the old output.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, (folder_ / "xvfb.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // -noreset: a server that regenerates when Kodi is killed does not come back for the next start.
    std::vector<std::string> xArgs{"Xvfb", "-displayfd", "3", "-screen", "0", "1280x720x24", "-nolisten", "tcp", "-noreset"};
    std::vector<char*> argv;
    for (auto& argument : xArgs)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    // These pointers lead into the strings of environment_, so that vector must not change before
    // the spawn call returns.
    std::vector<char*> envp;
    for (auto& entry : environment_)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    pid_t xvfb = -1;
    int spawned = ::posix_spawnp(&xvfb, "Xvfb", &actions, nullptr, argv.data(), envp.data());
    // The parent then closes its write end at once. If it stayed open, the read loop below would
    // see no end of file when Xvfb dies early and would sit out the whole timeout.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        reason = "cannot start Xvfb";
        return false;
    }
    // Recorded before the display number is read, so that the destructor stops Xvfb if the steps
    // below fail.
    helpers_.push_back(xvfb);
    std::string display;
    pollfd entry{pipeFds[0], POLLIN, 0};
    // The number may come in pieces, so reading goes on until a newline, end of file or 15 seconds
    // without data. With "99\n" the trimming below leaves "99" and DISPLAY becomes ":99".
    while (::poll(&entry, 1, 15000) > 0) {
        char chunk[16];
        ssize_t got = ::read(pipeFds[0], chunk, sizeof chunk);
        if (got <= 0)
            break;
        display.append(chunk, static_cast<size_t>(got));
        if (display.find('\n') != std::string::npos)
            break;
    }
    ::close(pipeFds[0]);
    while (!display.empty() && (display.back() == '\n' || display.back() == ' '))
        display.pop_back();
    if (display.empty()) {
        reason = "Xvfb did not start";
        return false;
    }
    environment_.push_back("DISPLAY=:" + display);

    // PulseAudio on a null sink paces playback and seeks the way a sound card would.
    helpers_.push_back(spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "-L",
                                 "module-null-sink sink_name=nullsink", "-L", "module-native-protocol-unix"},
        "pulseaudio"));
    // PulseAudio puts its socket under XDG_RUNTIME_DIR, where Kodi finds it through the same
    // variable. Waiting for it here means sound is ready before Kodi starts.
    if (!waitFor([&] { return fs::exists(folder_ / "runtime/pulse/native"); }, 15)) {
        reason = "PulseAudio did not start";
        return false;
    }
    return startKodi(reason);
}

// Runs before each start of Kodi and takes the password from password_, so restart() has to set
// that first. Without a password the switch is false and the field is empty.
void KodiReceiver::writeSettings()
{
    fs::path userdata = folder_ / "home/.kodi/userdata";
    fs::create_directories(userdata);
    // Kodi rewrites these on exit, so every start gets them afresh.
    std::ofstream(userdata / "guisettings.xml")
        << "<settings version=\"2\">\n"
           "<setting id=\"services.zeroconf\">true</setting>\n"
           "<setting id=\"services.airplay\">true</setting>\n"
           "<setting id=\"services.airplayvolumecontrol\">true</setting>\n"
           "<setting id=\"services.airplayvideosupport\">true</setting>\n"
           "<setting id=\"services.useairplaypassword\">"
        << (password_ ? "true" : "false")
        << "</setting>\n"
           "<setting id=\"services.airplaypassword\">"
        << password_.value_or("")
        << "</setting>\n"
           "<setting id=\"services.webserver\">false</setting>\n"
           "<setting id=\"services.upnp\">false</setting>\n"
           "<setting id=\"lookandfeel.enablerssfeeds\">false</setting>\n"
           "<setting id=\"general.addonupdates\">2</setting>\n"
           "</settings>\n";
    // The AirPlay port here must stay equal to airPlayPort in the header, which startKodi() probes
    // and hostPort() hands to tests.
    std::ofstream(userdata / "advancedsettings.xml")
        << "<advancedsettings version=\"1.0\"><airplayport>36667</airplayport><airtunesport>36666</airtunesport>"
           "<loglevel hide=\"false\">2</loglevel></advancedsettings>\n";
}

// Kodi counts as ready when both the AirPlay port and the JSON-RPC port accept a connection,
// because tests use both. After a failure kodi_ keeps the pid, so kill() or the destructor can
// still end the process.
bool KodiReceiver::startKodi(std::string& reason)
{
    writeSettings();
    kodi_ = spawn({kodiBinary, "--windowing=x11", "--debug"}, "kodi");
    // A failed spawn gives -1 and skips the wait, so it is reported at once and not after 60
    // seconds.
    bool ready = kodi_ > 0 && waitFor(
        [&] {
            int fd = connectLocal(airPlayPort, 1);
            if (fd < 0)
                return false;
            ::close(fd);
            fd = connectLocal(jsonRpcPort, 1);
            if (fd < 0)
                return false;
            ::close(fd);
            return true;
        },
        60);
    if (!ready) {
        reason = "Kodi did not open its AirPlay port within 60 s:\n" + logTail();
        return false;
    }
    return true;
}

// Starts a program with no input and with both outputs in a log named after logName. The result is
// its pid or -1, which stopProcess() ignores, so a failed start may be stored in helpers_ without
// harm.
pid_t KodiReceiver::spawn(const std::vector<std::string>& arguments, const std::string& logName)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Appending keeps the output of earlier runs, so after restart() the log still shows what the
    // killed Kodi printed.
    posix_spawn_file_actions_addopen(&actions, 1, (folder_ / (logName + ".log")).c_str(), O_WRONLY | O_CREAT | O_APPEND,
        0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<std::string> copy = arguments;
    std::vector<char*> argv;
    for (auto& argument : copy)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& entry : environment_)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Kodi goes first and the helpers follow in reverse order, so a server outlives the programs that
// use it: Xvfb ends after PulseAudio and Kodi, the bus after avahi-daemon. The folder goes last
// because they write their logs there.
KodiReceiver::~KodiReceiver()
{
    stopProcess(kodi_, 15);
    for (auto it = helpers_.rbegin(); it != helpers_.rend(); ++it)
        stopProcess(*it, 5);
    if (!folder_.empty()) {
        // The overload with an error code does not throw on file system errors, which would end
        // the process if it happened in a destructor.
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
}

void KodiReceiver::stopHelper(pid_t pid) { stopProcess(pid, 5); }

// Gives Kodi no chance to close connections or save anything. Reaping it and setting kodi_ to -1
// makes running() false and a second call harmless.
void KodiReceiver::kill()
{
    if (kodi_ > 0) {
        ::kill(kodi_, SIGKILL);
        waitExit(kodi_, 10);
        kodi_ = -1;
    }
}

// The password replaces the old one even when it is none, so a plain restart(reason) brings back
// an open receiver. It is stored before startKodi(), which writes it into the settings.
bool KodiReceiver::restart(std::string& reason, std::optional<std::string> password)
{
    kill();
    password_ = std::move(password);
    // A start after a kill has been seen to hang on a loaded machine; a second one does not.
    if (startKodi(reason))
        return true;
    // The first attempt may have left a hanging process behind, which must be gone before a new
    // one can take the same ports.
    kill();
    return startKodi(reason);
}

// Lines that match come first and may appear again among the last 15. With no log file yet, the
// result is just the dots.
std::string KodiReceiver::logTail() const
{
    std::ifstream in(folder_ / "home/.kodi/temp/kodi.log");
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    // What AirPlay and the network said, then the last lines.
    std::string tail;
    for (const auto& each : lines)
        if (each.find("AirPlay") != std::string::npos || each.find("ERROR") != std::string::npos
            || each.find("error <") != std::string::npos)
            tail += each + "\n";
    tail += "...\n";
    // The comparison keeps the unsigned subtraction from wrapping: 40 lines start at index 25, 10
    // lines at index 0.
    for (std::size_t i = lines.size() > 15 ? lines.size() - 15 : 0; i < lines.size(); ++i)
        tail += lines[i] + "\n";
    // Cuts from the front, since the newest lines at the end tell most.
    return tail.size() > 8000 ? tail.substr(tail.size() - 8000) : tail;
}

// Opens a new connection for each call, so no state carries over between calls. No connection, a
// timeout, a closed socket and an error answer all come back as none.
std::optional<nlohmann::json> KodiReceiver::rpc(const std::string& method, const nlohmann::json& params)
{
    int fd = connectLocal(jsonRpcPort, 5);
    if (fd < 0)
        return std::nullopt;
    nlohmann::json request{{"jsonrpc", "2.0"}, {"method", method}, {"params", params}, {"id", 7}};
    std::string text = request.dump();
    ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    std::string answer;
    char chunk[4096];
    for (;;) {
        // Zero means Kodi closed the connection, and a negative result includes the 5-second
        // timeout set by connectLocal().
        ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0)
            break;
        answer.append(chunk, static_cast<size_t>(got));
        // Kodi may send notifications first; the answer is the object with our id.
        std::size_t at = 0;
        // Each read scans the whole answer again from the start, so an object split over several
        // reads is found once its last brace is in. In {"method":"x"}{"id":7} the first object
        // spans 0 to 13 and the second starts at 14.
        int depth = 0;
        bool inString = false;
        for (std::size_t i = 0; i < answer.size(); ++i) {
            char c = answer[i];
            if (inString) {
                // Skips the escaped character, so \" does not end the string. Braces inside
                // strings must not be counted, or the depth would go wrong.
                if (c == '\\')
                    ++i;
                else if (c == '"')
                    inString = false;
                continue;
            }
            if (c == '"')
                inString = true;
            else if (c == '{' && depth++ == 0)
                at = i;
            else if (c == '}' && --depth == 0) {
                // Parsing with exceptions off gives a discarded value for bad text. A notification
                // has no id, reads as 0 and is passed over.
                auto object = nlohmann::json::parse(answer.substr(at, i - at + 1), nullptr, false);
                if (!object.is_discarded() && object.value("id", 0) == 7) {
                    ::close(fd);
                    // A JSON-RPC error answer carries "error" in place of "result", and callers
                    // see it as none.
                    if (!object.contains("result"))
                        return std::nullopt;
                    return object["result"];
                }
            }
        }
    }
    ::close(fd);
    return std::nullopt;
}

// Adds up the parts of Kodi's time object, with absent parts as 0: 1 h, 2 min, 3 s and 500 ms give
// 3600 + 120 + 3 + 0.5 = 3723.5.
std::optional<double> KodiReceiver::time()
{
    auto result = rpc("Player.GetProperties", {{"playerid", 1}, {"properties", {"time", "speed"}}});
    if (!result || !result->contains("time"))
        return std::nullopt;
    const auto& t = (*result)["time"];
    return t.value("hours", 0) * 3600.0 + t.value("minutes", 0) * 60.0 + t.value("seconds", 0)
        + t.value("milliseconds", 0) / 1000.0;
}

std::optional<double> KodiReceiver::speed()
{
    auto result = rpc("Player.GetProperties", {{"playerid", 1}, {"properties", {"speed"}}});
    if (!result || !result->contains("speed"))
        return std::nullopt;
    return (*result)["speed"].get<double>();
}

// Kodi answers with an empty array when nothing plays. A failed call also gives false, so false
// alone does not prove that Kodi is idle.
bool KodiReceiver::hasActivePlayer()
{
    auto result = rpc("Player.GetActivePlayers");
    return result && result->is_array() && !result->empty();
}

// True means Kodi accepted the command. It does not wait for the player to be gone, which
// hasActivePlayer() can tell.
bool KodiReceiver::stopPlayback()
{
    auto result = rpc("Player.Stop", {{"playerid", 1}});
    return result.has_value();
}

}  // namespace telvane::test
