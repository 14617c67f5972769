// A window's session on virtual time with scripted players, the platform's output context and
// fake route devices, a counting power service, and scripted poster and strip makers.
#pragma once

#include "common/FakePlayback.h"
#include "common/MemoryDefaults.h"
#include "common/TestSupport.h"

#include "artwork/Thumbnails.h"
#include "platform/OutputContext.h"
#include "routing/AirPlay.h"
#include "session/Session.h"
#include "support/Defaults.h"
#include "support/Lifecycle.h"

#include <gtest/gtest.h>

namespace telvane::test {

class PlaybackTest : public MainThreadTest {
protected:
    PlaybackTest();
    ~PlaybackTest() override;
    // Lets every scripted wait and flow end and closes the session; a fixture whose environment
    // captures its own members calls it from its destructor, before those members go.
    void finish();

    // Opens the movie and lets its preparation finish (it takes one virtual second).
    void openReady(const std::filesystem::path& movie);
    void openReady() { openReady(movie); }
    // Routes the window's context to a device (null: this computer) and lets the poll see it.
    void route(const std::optional<std::string>& name, std::optional<std::string> id = std::nullopt);
    // Ready, routed to "Living Room", handed over on the first attempt and on the TV; the
    // adoption is at the moment it returns.
    void onAppleTV();

    FakePlayer& player() const { return dynamic_cast<FakePlayer&>(*session->player.get()); }
    FakePlayer& ownPlayer() const { return *media->players.at(0); }
    FakeItem& item() const { return *player().fakeItem(); }
    std::shared_ptr<OutputContext> context() const { return std::dynamic_pointer_cast<OutputContext>(session->airplay->context); }
    void savePosition(const std::filesystem::path& source, double seconds)
    {
        store->setDouble(seconds, "position:" + source.lexically_normal().string());
    }
    std::optional<double> storedPosition(const std::filesystem::path& source) const
    {
        auto value = store->objectForKey("position:" + source.lexically_normal().string());
        if (!value || !std::holds_alternative<double>(*value))
            return std::nullopt;
        return std::get<double>(*value);
    }
    bool logged(const std::string& line) const
    {
        logger().flush();
        return log.contains(line);
    }
    int loggedCount(const std::string& part) const;

    // Scripted artwork: each capture is recorded and takes `captureSeconds`.
    struct Capture {
        std::filesystem::path source;
        std::optional<double> at;
    };
    std::vector<Capture> captures;
    double captureSeconds = 1;
    bool captureSucceeds = true;
    std::vector<std::filesystem::path> generations;
    int generationsCancelled = 0;
    double generationSeconds = 10;

    LogCapture log;
    TempDir dir;
    std::filesystem::path movie;     // what the user opens
    std::filesystem::path prepared;  // what the preparer makes of it
    std::vector<std::string> subtitleTitles;
    std::shared_ptr<MemoryDefaults> store = std::make_shared<MemoryDefaults>();
    std::shared_ptr<FakeMedia> media = FakeMedia::make();
    std::shared_ptr<FakePowerService> power = std::make_shared<FakePowerService>();
    std::shared_ptr<ScriptedObject> anchor = std::make_shared<ScriptedObject>("RoutePickerView");
    std::shared_ptr<Session> session;

    static constexpr const char* pickerCall = "showRoutePickingControlsForOutputContext:relativeToRect:ofView:";
};

// A small picture the scripted capture puts where the poster of a movie is kept.
const std::filesystem::path& samplePoster();

}  // namespace telvane::test
