// The update checker: reads the release feed, compares its version with this build's and tells
// the user. It never downloads or runs anything.
//
//   Updater& updater = Updater::shared();
//   Subscription s = updater.canCheckForUpdates.observe([&] { item.setEnabled(updater.canCheckForUpdates); });
//   updater.checkForUpdates([](const Updater::Result& result) { showDialog(result.title(), result.message()); });
//
// A development build (version "0.0.0" or none, or no feed address) never starts: no controller,
// canCheckForUpdates stays false, nothing is fetched. Otherwise the checker looks at the network
// every few seconds and makes at most one automatic check a day, remembered in the defaults
// store. The download and parsing run on a worker thread; everything else is main-thread only.
#pragma once

#include "support/Defaults.h"
#include "support/Fetch.h"
#include "support/Observable.h"
#include "support/Task.h"
#include "support/UpdateFeed.h"

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

namespace telvane {

class Updater : public std::enable_shared_from_this<Updater> {
public:
    using Release = UpdateFeed::Release;

    // What one check found: the texts for the dialog that shows it.
    struct UpToDate {
        std::string version;  // this build's
    };
    struct Available {
        std::string version;  // this build's
        Release release;
    };
    struct Failed {
        std::string reason;
    };
    struct Result {
        std::variant<UpToDate, Available, Failed> outcome;

        // "You're up to date", "Telvane 1.2.0 is available", "Telvane could not check for updates".
        std::string title() const;
        // One or two sentences under the title: the versions and the release day, or why it failed.
        std::string message() const;
        // The newer release, with the notes (plain text: show them as such, never as markup) and
        // the page to offer in the browser. Absent unless a newer version is available.
        const Release* release() const;
        bool failed() const { return std::holds_alternative<Failed>(outcome); }
    };

    struct Configuration {
        std::string version;  // this build's; "" or "0.0.0" for a development build
        std::string feed;     // the feed's address; "" when the build has none
        Defaults* defaults = nullptr;  // where the last successful check is remembered
        Fetch::Limits limits;
        // Whether the network can be reached now; absent: always. Called on the main thread
        // every pollInterval seconds, so it must answer at once.
        std::function<bool()> networkReachable;
        // Seconds since 1970 on the wall clock, which outlives the process; absent: the system's.
        std::function<double()> wallClock;
    };

    static constexpr std::string_view menuItemTitle = "Check for Updates…";
    // The defaults key of the last successful check (seconds since 1970).
    static constexpr std::string_view lastCheckKey = "lastUpdateCheck";
    // The defaults key of the newest version the user was told of (text).
    static constexpr std::string_view announcedKey = "announcedUpdate";
    static constexpr double automaticInterval = 24 * 3600;
    // After an automatic check failed, the next one waits this long.
    static constexpr double retryInterval = 3600;
    static constexpr double pollInterval = 5;

    // The one instance, for this build, created on first use on the main thread.
    static Updater& shared();
    // This build's configuration: its version and feed address, the standard defaults store.
    static Configuration buildConfiguration();
    // Starts at once unless `configuration` is a development build.
    static std::shared_ptr<Updater> make(Configuration configuration);

    static bool isDevelopmentBuild();
    static bool isDevelopmentBuild(std::string_view version, std::string_view feed);

    // One check, blocking, for a worker thread: fetch `feed`, read it, compare with `version`.
    // Throws only CancellationError.
    static Result check(const std::string& feed, const std::string& version, const Fetch::Limits& limits,
        std::stop_token stop);

    ~Updater();
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    // Absent in a development build; the "Check for Updates…" item exists only with it.
    bool hasController() const;
    // True while a check could start now: started, no check running, the network reachable.
    Observable<bool> canCheckForUpdates{false};
    // A newer release that an automatic check found, for the windows to announce; absent again
    // once the user has seen it, and never set twice for one version.
    Observable<std::optional<Release>> announcedRelease;
    // The user has seen the announcement (opened it or put it away): no window shows it again,
    // nor a later process for the same version.
    void acknowledgeAnnouncement();

    // A user-initiated check; `done` gets its result on the main thread. False, and nothing
    // happens, while canCheckForUpdates is false.
    bool checkForUpdates(std::function<void(const Result&)> done);

private:
    enum class Kind { automatic, user };
    explicit Updater(Configuration configuration);
    void poll();
    void refresh();
    bool automaticCheckDue() const;
    double wallNow() const;
    void begin(Kind kind, std::function<void(const Result&)> done);
    static Task<void> runCheck(std::weak_ptr<Updater> weak, Kind kind, std::string feed, std::string version,
        Fetch::Limits limits, std::function<void(const Result&)> done);
    void finish(Kind kind, const Result& result, const std::function<void(const Result&)>& done);

    Configuration configuration_;
    bool controller_ = false;
    bool reachable_ = true;
    bool checking_ = false;
    // On the scheduler's clock: when the last automatic check failed.
    std::optional<double> lastFailure_;
    TaskHandle checkTask_;
};

}  // namespace telvane
