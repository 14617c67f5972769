// Preparing a movie: probe, plan, reuse or write the MP4 with ffmpeg, with progress.
#include "prepare/Preparer.h"

#include "prepare/MediaProbe.h"
#include "prepare/PartFile.h"
#include "prepare/Plan.h"
#include "prepare/PrepareError.h"
#include "prepare/PrepareStage.h"
#include "prepare/PreparerOutput.h"
#include "prepare/Progress.h"
#include "prepare/Tools.h"
#include "subtitles/Sidecar.h"
#include "support/Diagnostics.h"
#include "support/FileDescriptor.h"
#include "support/Task.h"
#include "support/Text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace telvane {

namespace fs = std::filesystem;

namespace {

// A readable regular file (or a link to one). Opened without blocking, so a FIFO named
// like a movie does not hang us.
bool isReadableFile(const fs::path& file)
{
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd)
        return false;
    struct stat info {};
    bool regular = ::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode);
    char byte;
    return regular && (info.st_size == 0 || ::pread(fd.get(), &byte, 1, 0) >= 0);
}

void throwIfCancelled(const std::stop_token& stop)
{
    if (stop.stop_requested())
        throw CancellationError();
}

}  // namespace

Preparer::Environment Preparer::standardEnvironment() { return {ToolPaths::found(), {}, {}, {}}; }

Preparer::Result Preparer::prepare(const fs::path& source, bool forceTranscode, const UpdateHandler& onUpdate,
    std::stop_token stop, const Environment& environment)
{
    const auto report = [&](const Update& update) {
        if (onUpdate)
            onUpdate(update);
    };

    const auto& ffmpeg = environment.tools.ffmpeg;
    const auto& ffprobe = environment.tools.ffprobe;
    if (!ffmpeg || !ffprobe)
        throw PrepareError::toolsMissing();
    logger().notice(std::string("using ") + (environment.tools.bundled ? "bundled" : "external") + " ffmpeg at " +
        ffmpeg->string());

    if (!isReadableFile(source))
        throw PrepareError::unreadable();
    report({std::nullopt, std::string(PrepareStage::looking), std::nullopt});

    MediaInfo info = MediaProbe::probe(source, *ffprobe, stop);
    throwIfCancelled(stop);
    if (environment.probed)
        environment.probed(source, info);

    std::vector<Sidecar> sidecars = Sidecar::find(source);
    Plan plan = Plan::make(info, sidecars, forceTranscode);
    if (environment.adjustPlan)
        environment.adjustPlan(plan);

    if (PrepareStage::isAppleNative(plan))  // never with forceTranscode: the video is re-encoded
        return {source, std::string(PrepareStage::appleNative) + PrepareStage::leftOut(plan), {}};

    fs::path prepared = Output::location(source);
    std::string fingerprint = Output::fingerprint(source, plan.sidecars, plan);
    if (!forceTranscode && Output::isFresh(prepared, fingerprint))
        return {prepared, std::string(PrepareStage::reusing) + PrepareStage::leftOut(plan), plan.subtitleTitles()};
    throwIfCancelled(stop);

    if (environment.availableSpace)
        Output::ensureSpace(info.size, environment.availableSpace(prepared.parent_path()));
    else
        Output::ensureSpace(prepared, info.size);

    PartFile part(prepared);  // ours alone; removed on every way out unless installed
    // The encoder the re-encode will use (found once per machine), so the stage names it right.
    const Plan::Video::Encode* encode = plan.video.encode();
    const HevcEncoder encoder = encode ? HevcEncoder::detected(encode->tenBit) : HevcEncoder{};
    const std::string note = PrepareStage::note(plan, encoder);
    const std::string stage = PrepareStage::whileRunning(plan, encoder);
    report({0.0, stage, std::nullopt});

    for (bool faststart : {false, true}) {
        std::vector<std::string> arguments = plan.ffmpegArguments(source, part.path(), faststart, encoder);
        logger().notice("ffmpeg " + Text::join(arguments, " "));
        ProgressReader reader{info.duration, std::chrono::steady_clock::now(), faststart, stage, onUpdate};
        Tools::Output output = Tools::run(*ffmpeg, arguments, reader, stop);
        throwIfCancelled(stop);
        if (output.signal)
            throw PrepareError::ffmpegFailed(Tools::endedBySignal(*ffmpeg, *output.signal));
        std::string complaint = output.stderrText();
        std::string lowered = Text::asciiLower(complaint);
        // ffmpeg 5 exits with 0 when it could not write the index at the end ("reserved_moov_size
        // is too small"), leaving a file that does not play: that is a failure too.
        bool failed = output.status != 0 || lowered.find("error writing trailer") != std::string::npos;
        if (!failed)
            break;
        if (!faststart && lowered.find("moov") != std::string::npos) {
            logger().notice("moov reserve of " + std::to_string(plan.moovReserve) +
                " bytes was too small; retrying with faststart");
            continue;  // ffmpeg starts the part file afresh ("-y")
        }
        // An encoder kept from an earlier run may be gone (a driver changed): find one anew
        // and prepare once more with it. One this run found itself is not tried twice.
        if (encode && HevcEncoder::forget(encode->tenBit)) {
            logger().notice("the HEVC encoder kept from an earlier run failed; trying again");
            // This run's part file goes with `part` when the new run has ended.
            return prepare(source, forceTranscode, onUpdate, stop, environment);
        }
        throw PrepareError::ffmpegFailed(lastLines(complaint, 4));
    }

    // The fingerprint names the finished file's own size and time, so it can only ever vouch
    // for that file; then a rename replaces an earlier prepared file in one step.
    Output::remember(fingerprint, prepared, part.path());
    try {
        part.install(prepared);
    } catch (...) {
        std::error_code ignored;
        fs::remove(Output::fingerprintFile(prepared), ignored);
        throw;
    }
    return {prepared, note, plan.subtitleTitles()};
}

}  // namespace telvane
