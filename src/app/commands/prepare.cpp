// `telvane prepare FILE [--force-transcode]`: the whole preparation on a terminal, then the
// path of the playable file on standard output.
#include "app/Commands.h"
#include "app/Headless.h"
#include "app/commands/CommandOutput.h"
#include "prepare/Preparer.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <unistd.h>

namespace telvane::app {

namespace {

std::string clockText(double seconds)
{
    long total = std::lround(std::max(0.0, seconds));
    char text[32];
    if (total >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
    return text;
}

// Draws updates on standard error: one line redrawn in place on a terminal, otherwise a
// plain line whenever the stage or the whole percentage changes.
class ProgressDisplay {
public:
    ProgressDisplay() : terminal_(::isatty(STDERR_FILENO) == 1) {}

    void show(const Preparer::Update& update)
    {
        int percent = update.progress ? static_cast<int>(std::floor(*update.progress * 100)) : -1;
        if (!terminal_ && update.stage == lastStage_ && percent == lastPercent_)
            return;
        lastStage_ = update.stage;
        lastPercent_ = percent;
        std::string line;
        if (update.progress) {
            constexpr int width = 24;
            int filled = static_cast<int>(std::lround(*update.progress * width));
            line = "[" + std::string(filled, '#') + std::string(width - filled, '-') + "] ";
            char number[8];
            std::snprintf(number, sizeof number, "%3d%% ", percent);
            line += number;
        }
        line += update.stage;
        if (update.eta)
            line += "  " + clockText(*update.eta) + " left";
        if (terminal_) {
            std::fprintf(stderr, "\r%s\x1b[K", line.c_str());
            drawn_ = true;
        } else {
            std::fprintf(stderr, "%s\n", line.c_str());
        }
        std::fflush(stderr);
    }

    void finish()
    {
        if (terminal_ && drawn_)
            std::fprintf(stderr, "\r\x1b[K");
        drawn_ = false;
    }

private:
    bool terminal_;
    bool drawn_ = false;
    std::string lastStage_;
    int lastPercent_ = -2;
};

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
