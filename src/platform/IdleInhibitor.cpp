// The idle inhibitor over D-Bus (sd-bus): the screensaver's Inhibit/UnInhibit on the session
// bus, logind's "idle" block on the system bus when no screensaver answers.
#include "platform/IdleInhibitor.h"

#include "support/Diagnostics.h"

#include <systemd/sd-bus.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <variant>

namespace telvane {

namespace {

constexpr const char* applicationName = "Telvane";
// A service that hangs (bus activation gone wrong) must not hold the queue for long.
constexpr std::uint64_t callTimeoutMicroseconds = 5'000'000;

// Sends what is still queued before it closes the connection and drops the reference.
struct BusCloser {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using Bus = std::unique_ptr<sd_bus, BusCloser>;

// Null on any failure. The sd_bus_open calls make a new connection, not the thread's shared
// default one, so the caller can own and close it.
Bus openBus(const std::optional<std::string>& address, bool system)
{
    sd_bus* bus = nullptr;
    if (!address) {
        int result = system ? sd_bus_open_system(&bus) : sd_bus_open_user(&bus);
        if (result < 0)
            return nullptr;
    } else {
        if (sd_bus_new(&bus) < 0)
            return nullptr;
        // Closes the half-made connection if a step below fails; release() then hands it on to the
        // return at the end. The address and the bus-client setting, which makes sd-bus greet the
        // bus with Hello, must both come before the start.
        Bus owned(bus);
        if (sd_bus_set_address(bus, address->c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
            sd_bus_start(bus) < 0)
            return nullptr;
        owned.release();
    }
    // The limit holds for each call, so a hold that tries both services can wait twice as long for
    // replies.
    sd_bus_set_method_call_timeout(bus, callTimeoutMicroseconds);
    return Bus(bus);
}

// One call with its reply; false when the call failed.
class Call {
public:
    // Both functions accept the initial values, so this is right even when no call was made.
    ~Call()
    {
        sd_bus_message_unref(reply_);
        sd_bus_error_free(&error_);
    }
    // Returned by reference so that &call.reply() gives sd_bus_call_method the place to store the
    // reply.
    sd_bus_message*& reply() { return reply_; }
    sd_bus_error* error() { return &error_; }

private:
    sd_bus_message* reply_ = nullptr;
    sd_bus_error error_ = SD_BUS_ERROR_NULL;
};

// Callers only queue jobs; one worker thread runs them and alone touches the connections and
// `held`, which therefore need no lock. The state is shared with that thread, while handles refer
// to it weakly, so a handle that outlives the inhibitor does nothing.
class DBusIdleInhibitor final : public IdleInhibitor {
public:
    explicit DBusIdleInhibitor(Buses buses) : state_(std::make_shared<State>())
    {
        state_->buses = std::move(buses);
        worker_ = std::thread([state = state_] { state->run(); });
    }

    ~DBusIdleInhibitor() override
    {
        {
            // Set under the lock: otherwise the worker could test its condition, miss the
            // notification and sleep on, and join() would never return.
            std::lock_guard guard(state_->lock);
            state_->stopping = true;
        }
        state_->wake.notify_one();
        // Waits for the jobs already queued and for the release of all that is still held.
        worker_.join();
    }

    std::shared_ptr<void> hold(const std::string& reason) override
    {
        std::uint64_t id = state_->nextID++;
        // Queued before the handle exists, so the release with the same id always comes later in
        // the queue.
        state_->enqueue([id, reason](State& state) { state.inhibit(id, reason); });
        std::weak_ptr<State> weak = state_;
        // The handle is only an identity; its deleter queues the release.
        return std::shared_ptr<void>(new char, [weak, id](void* handle) {
            delete static_cast<char*>(handle);
            if (auto state = weak.lock())
                state->enqueue([id](State& worker) { worker.release(id); });
        });
    }

private:
    struct State {
        Buses buses;
        std::atomic<std::uint64_t> nextID{1};

        // -- guarded by lock
        std::mutex lock;
        std::condition_variable wake;
        // Jobs receive the State as an argument instead of capturing it, so a queued job does not
        // keep its own queue alive.
        std::deque<std::function<void(State&)>> jobs;
        bool stopping = false;

        // -- owned by the worker thread
        Bus session;
        Bus system;
        // A screensaver cookie, or logind's descriptor.
        std::map<std::uint64_t, std::variant<std::uint32_t, int>> held;
        bool saidUnavailable = false;

        void enqueue(std::function<void(State&)> job)
        {
            {
                std::lock_guard guard(lock);
                // A late release can be dropped, because run() releases everything in `held`
                // before it ends.
                if (stopping)
                    return;
                jobs.push_back(std::move(job));
            }
            wake.notify_one();
        }

        // Called on the worker thread.
        void run()
        {
            for (;;) {
                // Taken out under the lock but run after it is let go, so that hold() never waits
                // for a D-Bus call.
                std::function<void(State&)> job;
                {
                    std::unique_lock guard(lock);
                    wake.wait(guard, [this] { return stopping || !jobs.empty(); });
                    // An empty queue here means stopping; jobs queued before that are still run
                    // first.
                    if (jobs.empty())
                        break;
                    job = std::move(jobs.front());
                    jobs.pop_front();
                }
                job(*this);
            }
            // What is still held goes with the inhibitor.
            while (!held.empty())
                release(held.begin()->first);
            // Closed here on the worker thread, since the last reference to the State may be
            // dropped by a thread that is just releasing a handle.
            session.reset();
            system.reset();
        }

        // A connection that has dropped is opened again at the next hold.
        static sd_bus* connected(Bus& bus, const std::optional<std::string>& address, bool isSystem)
        {
            // sd_bus_is_open gives 0 for a closed connection and a negative number for an error;
            // both lead to a new one.
            if (bus && sd_bus_is_open(bus.get()) <= 0)
                bus.reset();
            if (!bus)
                bus = openBus(address, isSystem);
            return bus.get();
        }

        void inhibit(std::uint64_t id, const std::string& reason)
        {
            // Any failure, from connecting to reading the cookie, falls through to logind. Only
            // success adds an entry to `held`, and its type tells release() which service granted
            // the hold.
            if (sd_bus* bus = connected(session, buses.session, false)) {
                Call call;
                std::uint32_t cookie = 0;
                if (sd_bus_call_method(bus, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                        "org.freedesktop.ScreenSaver", "Inhibit", call.error(), &call.reply(), "ss", applicationName,
                        reason.c_str()) >= 0 &&
                    sd_bus_message_read(call.reply(), "u", &cookie) >= 0) {
                    held[id] = cookie;
                    return;
                }
            }
            if (sd_bus* bus = connected(system, buses.system, true)) {
                Call call;
                int fd = -1;
                if (sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                        "org.freedesktop.login1.Manager", "Inhibit", call.error(), &call.reply(), "ssss", "idle",
                        applicationName, reason.c_str(), "block") >= 0 &&
                    sd_bus_message_read(call.reply(), "h", &fd) >= 0) {
                    // The descriptor belongs to the reply; the lock lasts while our copy is open.
                    int own = fcntl(fd, F_DUPFD_CLOEXEC, 3);
                    // The lower bound of 3 keeps the copy off the standard streams. Close-on-exec
                    // keeps it out of programs started later, where an open copy would prolong the
                    // lock.
                    if (own >= 0) {
                        held[id] = own;
                        return;
                    }
                }
            }
            if (!saidUnavailable) {
                // Only the message is limited to once; later holds still try both services.
                saidUnavailable = true;
                logger().notice("idle inhibit unavailable: no screensaver service on the session bus and no logind "
                                "on the system bus; the computer may sleep while playing");
            }
        }

        void release(std::uint64_t id)
        {
            auto found = held.find(id);
            if (found == held.end())
                return;  // the hold never got through
            if (const auto* cookie = std::get_if<std::uint32_t>(&found->second)) {
                // No connection is opened just to release: with the session bus down, the cookie
                // is only forgotten.
                if (session && sd_bus_is_open(session.get()) > 0) {
                    Call call;
                    sd_bus_call_method(session.get(), "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                        "org.freedesktop.ScreenSaver", "UnInhibit", call.error(), &call.reply(), "u", *cookie);
                }
            } else {
                // logind needs no call: closing our copy of the descriptor ends the lock.
                close(std::get<int>(found->second));
            }
            // Comes last because `cookie` points into this entry. The closing loop in run() also
            // relies on it to reach an empty map.
            held.erase(found);
        }
    };

    std::shared_ptr<State> state_;
    std::thread worker_;
};

}  // namespace

std::shared_ptr<IdleInhibitor> IdleInhibitor::overDBus(Buses buses)
{
    return std::make_shared<DBusIdleInhibitor>(std::move(buses));
}

}  // namespace telvane
