// The movie screen's copy of the Session: every field it mirrors reaches it when it changes,
// and its actions land on the Session.
#include "common/FakePlayback.h"
#include "common/MemoryDefaults.h"
#include "common/TestSupport.h"

#include "platform/OutputContext.h"
#include "routing/AirPlay.h"
#include "session/Session.h"
#include "support/Image.h"
#include "ui/RoutePicker.h"
#include "ui/SessionMovie.h"

#include <functional>

namespace telvane {
namespace {

using test::FakeGroup;

// Exercises SessionMovie, which sits between a Session and the movie screen, in both directions.
// Going out, a test changes a Session field and expects the observer to have refreshed a copied
// MovieState; coming back, calls on the movie must arrive at the Session or its route picker. The
// fixture holds the Session in a shared pointer, so a test can drop it and see that the movie does
// not keep it alive.
class SessionMovieTest : public test::MainThreadTest {
protected:
    SessionMovieTest()
    {
        Session::offeredLastMovie = true;
        Session::Environment environment;
        environment.defaults = std::make_shared<test::MemoryDefaults>();
        // Gives the Session's airplay an output context, which hasContext and the contextID
        // comparison below depend on.
        environment.outputContextClass = OutputContext::makeClass();
        session = Session::create(std::move(environment));
    }
    std::shared_ptr<Session> session;
};

TEST_F(SessionMovieTest, EveryMirroredFieldIsCopiedWhenItChanges)
{
    ui::SessionMovie movie(session);
    MovieState seen = movie.state();
    // Copies the state just when notified, so a field that changes without a notification leaves
    // this copy stale and fails the comparison. The subscription has to outlive the loop.
    Subscription subscription = movie.observe([&] { seen = movie.state(); });
    EXPECT_TRUE(seen.hasContext);

    // Four bytes a pixel: 2 x 2 x 4 = 16.
    auto image = std::make_shared<const Image>(2, 2, std::vector<std::uint8_t>(16, 200));
    auto subtitles = std::make_shared<FakeGroup>(std::vector<test::FakeOption::Spec>{{"English", "eng"}});
    auto audio = std::make_shared<FakeGroup>(std::vector<test::FakeOption::Spec>{{"French", "fra"}});
    auto context = std::dynamic_pointer_cast<OutputContext>(session->airplay->context);
    ASSERT_TRUE(context);
    struct Change {
        const char* field;
        std::function<void()> make;
    };
    // The changes pile up on one Session and are not undone, so each must write a value that
    // differs from what is already there, or it would prove nothing.
    const Change changes[] = {
        {"phase", [&] { session->phase = Session::Failure{std::nullopt, "It broke.", false}; }},
        {"isOnAppleTV", [&] { session->isOnAppleTV = true; }},
        {"isPlaying", [&] { session->isPlaying = true; }},
        {"handingOverTo", [&] { session->handingOverTo = std::string("Den"); }},
        {"lastMovie", [&] { session->lastMovie = Session::LastMovie{"/films/A.mkv", 30, 90}; }},
        {"currentTime", [&] { session->currentTime = 12.5; }},
        {"duration", [&] { session->duration = 99; }},
        {"isSeeking", [&] { session->isSeeking = true; }},
        {"scrubPreview", [&] { session->scrubPreview = image; }},
        {"poster", [&] { session->poster = image; }},
        {"subtitleGroup", [&] { session->subtitleGroup = subtitles; }},
        {"audioGroup", [&] { session->audioGroup = audio; }},
        {"selectedSubtitle", [&] { session->selectedSubtitle = subtitles->option(0); }},
        {"selectedAudio", [&] { session->selectedAudio = audio->option(0); }},
        {"trackNames", [&] { session->trackNames = Session::TrackNames{{subtitles->option(0), "English (SDH)"}}; }},
        {"deviceName", [&] { session->airplay->deviceName = std::string("Den"); }},
    };
    // No scheduler step runs between the change and the check: the observer must have been called
    // by the time make returns.
    for (const Change& change : changes) {
        change.make();
        EXPECT_TRUE(seen == ui::SessionMovie::stateOf(*session)) << change.field << " did not reach the screen";
    }
}

TEST_F(SessionMovieTest, ActionsActOnTheSessionAndThePickerOpensTheMenu)
{
    ui::SessionMovie movie(session);
    auto image = std::make_shared<const Image>(1, 1, std::vector<std::uint8_t>(4, 9));
    movie.setScrubPreview(image);
    // Compares pointers, so the Session must share this very image, not an equal copy.
    EXPECT_EQ(session->scrubPreview.get(), image);

    int opened = 0;
    auto picker = ui::RoutePicker::make(nullptr, [&] { ++opened; });
    // Binding hands the picker the context's ID, and the anchor is what presentPicker reaches the
    // menu through; both are needed before the calls below.
    session->airplay->bind(picker);
    session->airplay->pickerAnchor = picker;
    EXPECT_EQ(picker->contextID(), Runtime::asText(Runtime::call(*session->airplay->context, "contextID")));
    movie.presentPicker();
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(Runtime::call(*picker, "bounds"), RuntimeValue(Rect{}));  // no button: no rectangle

    // A Session that is gone is not reached.
    std::weak_ptr<Session> weak = session;
    session.reset();
    EXPECT_TRUE(weak.expired());
    movie.presentPicker();
    movie.seek(3);
    EXPECT_EQ(opened, 1);
}

}  // namespace
}  // namespace telvane
