// `telvane prepare FILE [--force-transcode]`: the whole preparation on a terminal, then the
// path of the playable file on standard output.
#include "app/Commands.h"
#include "app/Headless.h"
#include "app/commands/CommandOutput.h"
#include "app/commands/ProgressDisplay.h"
#include "prepare/Preparer.h"

#include <cstdio>
#include <filesystem>

namespace telvane::app {

namespace {

Task<int> prepareTask(std::filesystem::path source, bool forceTranscode)
{
    auto display = std::make_shared<ProgressDisplay>();
    std::shared_ptr<Mailbox> mailbox = Scheduler::main().mailbox();
    // Updates come from worker threads; draw them in order on the main loop.
    Preparer::UpdateHandler onUpdate = [display, mailbox](const Preparer::Update& update) {
        mailbox->post([display, update] { display->show(update); });
    };
    try {
        // Named first: g++ 12 destroys a lambda written inside a co_await expression twice.
        auto work = [source, forceTranscode, onUpdate](std::stop_token stop) {
            return Preparer::prepare(source, forceTranscode, onUpdate, stop, Preparer::standardEnvironment());
        };
        Preparer::Result result = co_await background(work);
        display->finish();
        std::fprintf(stderr, "%s\n", result.note.c_str());
        std::printf("%s\n", result.file.c_str());
        co_return exitOk;
    } catch (const CancellationError&) {
        display->finish();
        std::fprintf(stderr, "Cancelled.\n");
        co_return exitCancelled;
    } catch (const std::exception& error) {
        display->finish();
        std::fprintf(stderr, "telvane: %s\n", error.what());
        co_return exitFailure;
    }
}

}  // namespace

int runPrepareCommand(const Invocation& invocation)
{
    std::optional<std::filesystem::path> given = movieArgument(invocation.arguments.at(0));
    if (!given)
        return exitFailure;
    std::filesystem::path source = *given;
    bool force = invocation.has("--force-transcode");
    return runHeadless([source, force] { return prepareTask(source, force); });
}

}  // namespace telvane::app
