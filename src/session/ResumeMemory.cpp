// Resume memory: where each movie was left, whether it was watched to the end, the last movie
// for a new window, starting over, and the one-time copy from the predecessor's store.
#include "session/Session.h"

#include "platform/Player.h"
#include "support/Defaults.h"

#include <algorithm>
#include <cmath>

namespace telvane {

namespace fs = std::filesystem;

namespace {

// Positions at or below this are the first seconds of a movie, not worth resuming.
constexpr double minimumPosition = 10;
// With less than this left, the movie counts as watched; for a short movie, the last tenth
// of it (a minute before the end of a 90-second clip is most of it).
constexpr double finishedMargin = 60;
constexpr double finishedFraction = 0.1;

constexpr std::string_view positionPrefix = "position:";
constexpr std::string_view durationPrefix = "duration:";
constexpr std::string_view finishedPrefix = "finished:";
constexpr std::string_view lastMovieKey = "lastMovie";
constexpr std::string_view migratedKey = "migratedFromLumatra";

// Keys belong to the movie's path with "." and ".." removed, never resolved further.
std::string key(std::string_view prefix, const fs::path& source)
{
    return std::string(prefix) + source.lexically_normal().string();
}

bool isResumeKey(std::string_view name)
{
    return name == lastMovieKey || name.starts_with(positionPrefix) || name.starts_with(durationPrefix) ||
        name.starts_with(finishedPrefix);
}

void forgetPosition(Defaults& defaults, const fs::path& source)
{
    defaults.removeObject(key(positionPrefix, source));
    defaults.removeObject(key(finishedPrefix, source));
}

}  // namespace

std::optional<double> Session::savedPosition(const Defaults& defaults, const fs::path& source)
{
    double position = defaults.doubleForKey(key(positionPrefix, source));
    if (position > minimumPosition)
        return position;
    return std::nullopt;
}

void Session::rememberPosition(double time)
{
    assertMainThread();
    const Playback* ready = playback();
    // A movie that played to its end stays finished until it is started or sought again.
    if (!ready || playedToEnd.get())
        return;
    std::optional<double> itemDuration = currentItemDuration();
    if (!itemDuration || !MediaTime::isNumeric(time))
        return;
    double length = MediaTime::isNumeric(*itemDuration) ? *itemDuration : 0;

    Defaults& defaults = *environment_.defaults;
    if (length > 0)
        defaults.setDouble(length, key(durationPrefix, ready->source));
    if (length <= 0 || length - time >= std::min(finishedMargin, length * finishedFraction)) {
        // The first seconds never overwrite an older position: they are what plays before
        // the seek to that position.
        if (time <= minimumPosition)
            return;
        defaults.setDouble(time, key(positionPrefix, ready->source));
        defaults.removeObject(key(finishedPrefix, ready->source));
    } else {
        defaults.removeObject(key(positionPrefix, ready->source));
        defaults.setBool(true, key(finishedPrefix, ready->source));
    }
}

void Session::rememberFinished()
{
    const Playback* ready = playback();
    if (!ready)
        return;
    Defaults& defaults = *environment_.defaults;
    if (std::optional<double> length = currentItemDuration(); length && MediaTime::isNumeric(*length) && *length > 0)
        defaults.setDouble(*length, key(durationPrefix, ready->source));
    defaults.removeObject(key(positionPrefix, ready->source));
    defaults.setBool(true, key(finishedPrefix, ready->source));
}

std::optional<Session::LastMovie> Session::loadLastMovie(const Defaults& defaults)
{
    std::optional<std::string> path = defaults.stringForKey(lastMovieKey);
    if (!path)
        return std::nullopt;
    fs::path source(*path);
    std::error_code error;
    if (!fs::exists(source, error))
        return std::nullopt;
    LastMovie movie{source, savedPosition(defaults, source), std::nullopt};
    if (double length = defaults.doubleForKey(key(durationPrefix, source)); length > 0)
        movie.duration = length;
    return movie;
}

std::optional<std::pair<double, double>> Session::savedTimeline() const
{
    if (playback()) {
        if (duration.get() > 0)
            return std::pair(std::min(currentTime.get(), duration.get()), duration.get());
        return std::nullopt;
    }
    if (isIdle() && lastMovie.get() && lastMovie.get()->duration) {
        double length = *lastMovie.get()->duration;
        return std::pair(std::min(lastMovie.get()->position.value_or(0), length), length);
    }
    return std::nullopt;
}

bool Session::canStartOver() const
{
    if (canControlPlayback())
        return true;
    return isIdle() && lastMovie.get() && lastMovie.get()->position;
}

void Session::startOver()
{
    assertMainThread();
    if (std::optional<fs::path> source = currentSource(); source && canControlPlayback()) {
        forgetPosition(*environment_.defaults, *source);
        seek(0);
        return;
    }
    if (isIdle()) {
        startLastMovieOver();
        askForAppleTV();
    }
}

void Session::startLastMovieOver()
{
    assertMainThread();
    if (!lastMovie.get())
        return;
    fs::path source = lastMovie.get()->source;
    forgetPosition(*environment_.defaults, source);
    open(source, false);
}

void Session::migrateFromLumatra()
{
    Defaults& defaults = *environment_.defaults;
    if (defaults.boolForKey(migratedKey) || !environment_.predecessorDefaults)
        return;
    // A store that is missing or unreadable leaves the flag unset, so a later window tries again.
    std::optional<DefaultsDictionary> predecessor = environment_.predecessorDefaults();
    if (!predecessor)
        return;
    for (const auto& [name, value] : *predecessor) {
        if (isResumeKey(name) && !defaults.objectForKey(name))
            defaults.setObject(value, name);
    }
    defaults.setBool(true, migratedKey);
}

double Session::storedDuration(const fs::path& source) const
{
    return environment_.defaults->doubleForKey(key(durationPrefix, source));
}

}  // namespace telvane
