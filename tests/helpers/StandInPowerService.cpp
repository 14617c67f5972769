// A stand-in for the desktop's screensaver service or for logind, on a private bus, for the
// idle-inhibitor tests: it counts Inhibit and UnInhibit (for logind: descriptors closed) and
// answers org.telvane.Test.Stats() -> (inhibits, releases, active, last reason).
//
//   stand_in_power_service unix:path=/tmp/x/bus screensaver   # prints "ready" once named
//
// One thread; sd-bus dispatch with a short wait so closed logind descriptors are noticed.
#include <systemd/sd-bus.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace {

std::uint32_t inhibits = 0;
std::uint32_t releases = 0;
std::uint32_t nextCookie = 1000;
std::map<std::uint32_t, bool> cookies;
std::map<int, bool> descriptors;  // read ends of the pipes handed out
std::string lastReason;

int inhibit(sd_bus_message* m, void*, sd_bus_error*)
{
    const char* application = nullptr;
    const char* reason = nullptr;
    if (sd_bus_message_read(m, "ss", &application, &reason) < 0)
        return -EINVAL;
    ++inhibits;
    lastReason = std::string(application) + ": " + reason;
    std::uint32_t cookie = nextCookie++;
    cookies[cookie] = true;
    return sd_bus_reply_method_return(m, "u", cookie);
}

int unInhibit(sd_bus_message* m, void*, sd_bus_error*)
{
    std::uint32_t cookie = 0;
    if (sd_bus_message_read(m, "u", &cookie) < 0)
        return -EINVAL;
    if (cookies.erase(cookie))
        ++releases;
    return sd_bus_reply_method_return(m, "");
}

int logindInhibit(sd_bus_message* m, void*, sd_bus_error*)
{
    const char *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
    if (sd_bus_message_read(m, "ssss", &what, &who, &why, &mode) < 0)
        return -EINVAL;
    int ends[2];
    if (pipe(ends) < 0)
        return -errno;
    ++inhibits;
    lastReason = std::string(what) + " " + who + ": " + why + " (" + mode + ")";
    descriptors[ends[0]] = true;
    int result = sd_bus_reply_method_return(m, "h", ends[1]);
    close(ends[1]);  // the reply holds its own copy
    return result;
}

int stats(sd_bus_message* m, void*, sd_bus_error*)
{
    auto active = static_cast<std::uint32_t>(cookies.size() + descriptors.size());
    return sd_bus_reply_method_return(m, "uuus", inhibits, releases, active, lastReason.c_str());
}

const sd_bus_vtable screensaverTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Inhibit", "ss", "u", inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("UnInhibit", "u", "", unInhibit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};
const sd_bus_vtable logindTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Inhibit", "ssss", "h", logindInhibit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};
const sd_bus_vtable statsTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Stats", "", "uuus", stats, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

// Counts the logind locks whose every copy has been closed.
void noticeClosedDescriptors()
{
    for (auto it = descriptors.begin(); it != descriptors.end();) {
        pollfd watch{it->first, 0, 0};
        if (poll(&watch, 1, 0) > 0 && (watch.revents & (POLLHUP | POLLERR))) {
            close(it->first);
            ++releases;
            it = descriptors.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s ADDRESS screensaver|logind\n", argv[0]);
        return 2;
    }
    bool logind = std::strcmp(argv[2], "logind") == 0;
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0 || sd_bus_set_address(bus, argv[1]) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
        sd_bus_start(bus) < 0) {
        std::fprintf(stderr, "cannot connect to %s\n", argv[1]);
        return 1;
    }
    const char* name = logind ? "org.freedesktop.login1" : "org.freedesktop.ScreenSaver";
    const char* path = logind ? "/org/freedesktop/login1" : "/org/freedesktop/ScreenSaver";
    const char* interface = logind ? "org.freedesktop.login1.Manager" : "org.freedesktop.ScreenSaver";
    if (sd_bus_add_object_vtable(bus, nullptr, path, interface, logind ? logindTable : screensaverTable, nullptr) < 0 ||
        sd_bus_add_object_vtable(bus, nullptr, path, "org.telvane.Test", statsTable, nullptr) < 0 ||
        sd_bus_request_name(bus, name, 0) < 0) {
        std::fprintf(stderr, "cannot serve %s\n", name);
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        int result = sd_bus_process(bus, nullptr);
        if (result < 0)
            return 0;  // the bus went away: the test is over
        noticeClosedDescriptors();
        if (result == 0)
            sd_bus_wait(bus, 20'000);
    }
}
