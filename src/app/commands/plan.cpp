// `telvane plan FILE [--force-transcode] [--json]`: what preparing the file would do, down to
// the exact ffmpeg command line, without running it.
#include "app/Commands.h"
#include "app/Headless.h"
#include "app/commands/CommandOutput.h"
#include "prepare/MediaProbe.h"
#include "prepare/Plan.h"
#include "prepare/PrepareError.h"
#include "prepare/PrepareStage.h"
#include "prepare/PreparerOutput.h"
#include "prepare/Tools.h"
#include "subtitles/Sidecar.h"
#include "support/Text.h"

namespace telvane::app {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Works out how a movie would be prepared and prints the result without doing the work. planTask
// checks for the tools and runs makeReport on a worker, which fills one Report from the probe, the
// sidecars, the plan and the state of any prepared file. reportJson or printReport then only
// formats that Report, so both outputs rest on the same decisions.
struct Report {
    Plan plan;
    // Parallel to plan.subtitles: the title at an index belongs to the subtitle at that index.
    std::vector<std::string> subtitleTitles;
    bool appleNative = false;
    std::string stage;
    PrepareStage::ReceiverPath path;
    // Kept apart from the part file below, because the text output names it when the file is
    // reused.
    fs::path prepared;  // where the prepared file goes (or is, when it is reused)
    fs::path output;    // the part file
    std::vector<std::string> arguments;
};

// Called on a worker thread: probing, the sidecar search and an encoder trial all block.
Report makeReport(const fs::path& file, const fs::path& ffprobe, bool forceTranscode, std::stop_token stop)
{
    // Probing comes first because the plan is built from its result; the stop token is passed on
    // to it.
    MediaInfo info = MediaProbe::probe(file, ffprobe, stop);
    std::vector<Sidecar> sidecars = Sidecar::find(file);
    // One locale serves both the plan and the titles, so the two cannot disagree.
    UserLocale locale = UserLocale::current();
    Report report;
    report.plan = Plan::make(info, sidecars, forceTranscode, locale);
    report.subtitleTitles = report.plan.subtitleTitles(locale);
    report.appleNative = PrepareStage::isAppleNative(report.plan);
    const Plan::Video::Encode* encode = report.plan.video.encode();
    // The encoder is detected only when the video is to be encoded, for the bit depth the plan
    // chose. A copied video skips that blocking trial and passes on a default encoder.
    const HevcEncoder encoder = encode ? HevcEncoder::detected(encode->tenBit) : HevcEncoder{};
    // The preparer's own reuse check: a forced re-encode never reuses.
    const fs::path prepared = Preparer::Output::location(file);
    // The force flag is tested first, so a forced run computes no fingerprint. The fingerprint
    // takes in the file, the sidecars and the plan, so it needs the finished plan.
    const bool fresh = !forceTranscode
        && Preparer::Output::isFresh(prepared, Preparer::Output::fingerprint(file, report.plan.sidecars, report.plan));
    // Depends on `fresh`, and the stage text below depends on the path's name, so this order must
    // stay.
    report.path = PrepareStage::receiverPath(report.plan, fresh);
    report.stage = report.path.name == "reuse" ? std::string(PrepareStage::reusing) + PrepareStage::leftOut(report.plan)
                                               : PrepareStage::whileRunning(report.plan, encoder);
    // The arguments write to the part file, not to the prepared location. They are filled in even
    // when the path is "reuse", so their presence does not mean that an encode is needed.
    report.prepared = prepared;
    report.output = Preparer::Output::partFile(prepared);
    report.arguments = report.plan.ffmpegArguments(file, report.output, false, encoder);
    return report;
}

Json videoJson(const Plan::Video& video)
{
    // Both modes give the same keys, with null where a value does not apply, so a reader of the
    // JSON need not test which keys exist.
    if (const auto* encode = video.encode())
        return Json{{"mode", "encode"}, {"retag", nullptr}, {"tenBit", encode->tenBit}, {"bitrate", encode->bitrate}};
    // A video without an encode is taken to be a copy, so copy() is dereferenced without a check.
    // A third kind of video would need its own branch before this line.
    return Json{{"mode", "copy"}, {"retag", orNull(video.copy()->retag)}, {"tenBit", nullptr}, {"bitrate", nullptr}};
}

Json audioJson(const std::optional<Plan::Audio>& audio)
{
    // No audio gives null for the whole entry, unlike a copy, which is an object with null
    // channels and bitrate.
    if (!audio)
        return nullptr;
    if (const auto* encode = audio->encode())
        return Json{{"mode", "encode"}, {"channels", encode->channels}, {"bitrate", encode->bitrate}};
    return Json{{"mode", "copy"}, {"channels", nullptr}, {"bitrate", nullptr}};
}

Json subtitleJson(const Plan::Subtitle& entry)
{
    Json json = Json::object();
    // The source decides the key: "index" for an embedded stream, "inputIndex" for a sidecar. The
    // std::get in the other branch throws if the source ever holds a third type.
    if (const auto* embedded = std::get_if<Plan::Subtitle::Embedded>(&entry.source)) {
        json["source"] = "embedded";
        json["index"] = embedded->index;
    } else {
        json["source"] = "sidecar";
        json["inputIndex"] = std::get<Plan::Subtitle::FromSidecar>(entry.source).inputIndex;
    }
    json["language"] = orNull(entry.language);
    json["title"] = orNull(entry.title);
    json["isDefault"] = entry.isDefault;
    json["isForced"] = entry.isForced;
    json["isSDH"] = entry.isSDH;
    return json;
}

Json reportJson(const Report& report)
{
    const Plan& plan = report.plan;
    // Stays [] when the plan has no subtitles. Entries keep the plan's order, which ties them to
    // "subtitleTitles" by position.
    Json subtitles = Json::array();
    for (const auto& entry : plan.subtitles)
        subtitles.push_back(subtitleJson(entry));
    // ordered_json keeps insertion order, so the order of these assignments is the order of the
    // printed keys.
    Json json = Json::object();
    json["video"] = videoJson(plan.video);
    json["videoIndex"] = plan.videoIndex;
    json["audio"] = audioJson(plan.audio);
    json["audioIndex"] = orNull(plan.audioIndex);
    json["subtitles"] = subtitles;
    json["skippedBitmapSubtitles"] = plan.skippedBitmapSubtitles;
    json["containerIsApple"] = plan.containerIsApple;
    json["moovReserve"] = plan.moovReserve;
    json["subtitleTitles"] = report.subtitleTitles;
    json["appleNative"] = report.appleNative;
    json["stage"] = report.stage;
    json["receiverPath"] = report.path.name;
    json["receiverPathReason"] = report.path.reason;
    json["output"] = report.output.string();
    json["arguments"] = report.arguments;
    return json;
}

std::string videoText(const Plan& plan)
{
    std::string text;
    // Encoding is tested first because copy() is dereferenced in the next test. A 10-bit encode
    // reads "encode to HEVC, 10-bit, " and the bitrate, then the stream number.
    if (const auto* encode = plan.video.encode())
        text = std::string("encode to HEVC, ") + (encode->tenBit ? "10-bit" : "8-bit") + ", " + encode->bitrate;
    else if (plan.video.copy()->retag)
        text = "copy, retag " + *plan.video.copy()->retag;
    else
        text = "copy";
    return text + " (stream " + std::to_string(plan.videoIndex) + ")";
}

std::string audioText(const Plan& plan)
{
    if (!plan.audio)
        return "none";
    std::string text = "copy";
    if (const auto* encode = plan.audio->encode())
        text = "encode to AAC, " + std::to_string(encode->channels) + " channels, " + encode->bitrate;
    // Relies on the plan setting audioIndex whenever it has audio; the early return covers the
    // case without.
    return text + " (stream " + std::to_string(*plan.audioIndex) + ")";
}

std::string subtitleText(const Plan::Subtitle& entry)
{
    std::string text;
    if (const auto* embedded = std::get_if<Plan::Subtitle::Embedded>(&entry.source))
        text = "embedded stream " + std::to_string(embedded->index);
    else
        text = "sidecar input " + std::to_string(std::get<Plan::Subtitle::FromSidecar>(entry.source).inputIndex);
    // Only what is known or set is added, so an embedded stream 3 in English that is forced reads
    // "embedded stream 3, language", the language, then ", forced".
    if (entry.language)
        text += ", language " + *entry.language;
    if (entry.title)
        text += ", title \"" + *entry.title + "\"";
    if (entry.isDefault)
        text += ", default";
    if (entry.isForced)
        text += ", forced";
    if (entry.isSDH)
        text += ", SDH";
    return text;
}

void printReport(const Report& report)
{
    const Plan& plan = report.plan;
    std::string text = "video: " + videoText(plan) + "\n";
    text += "audio: " + audioText(plan) + "\n";
    text += "subtitles:";
    text += plan.subtitles.empty() ? " none\n" : "\n";
    // The position printed here counts from 0 within the plan's list and is not the stream number,
    // which subtitleText gives. The arrow leads to the title from the parallel list, which must be
    // at least as long as the subtitles.
    for (size_t i = 0; i < plan.subtitles.size(); ++i)
        text += "  " + std::to_string(i) + ": " + subtitleText(plan.subtitles[i]) + " -> \"" + report.subtitleTitles[i] + "\"\n";
    for (const Sidecar& sidecar : plan.sidecars)
        text += "sidecar: " + sidecar.url.string() + (sidecar.encoding ? " (" + *sidecar.encoding + ")" : "") + "\n";
    text += "skipped image subtitles: " + std::to_string(plan.skippedBitmapSubtitles) + "\n";
    text += std::string("container is Apple: ") + Text::boolText(plan.containerIsApple) + "\n";
    text += "moov reserve: " + std::to_string(plan.moovReserve) + " bytes\n";
    text += std::string("Apple-native: ") + Text::boolText(report.appleNative) + "\n";
    text += "stage: " + report.stage + "\n";
    text += "to a receiver: ";
    // Streaming is tested before the names, so a path that streams is described that way whatever
    // its name. A name other than "source" or "reuse" falls to the last case, a file that must
    // first be written.
    if (report.path.streams)
        text += "streamed while it is being encoded";
    else if (report.path.name == "source")
        text += "the file as it is";
    else if (report.path.name == "reuse")
        text += "the prepared file " + report.prepared.string();
    else
        text += "the prepared file once it is written";
    text += std::string(" (") + std::string(report.path.reason) + ")\n";
    text += "output: " + report.output.string() + "\n";
    text += "arguments:\n";
    // One argument a line, so that an argument with spaces stays recognisable without shell
    // quoting.
    for (const auto& argument : report.arguments)
        text += "  " + argument + "\n";
    printText(text);
}

// The parameters are taken by value because a coroutine outlives the call that creates it;
// references could dangle after the first suspension.
Task<int> planTask(fs::path file, bool forceTranscode, bool json)
{
    const auto& ffmpeg = Tools::ffmpeg();
    const auto& ffprobe = Tools::ffprobe();
    // Either tool missing throws before any work goes to the worker.
    if (!ffmpeg || !ffprobe)
        throw PrepareError::toolsMissing();
    // A copy of the path, which the worker's lambda then copies again and so holds as its own.
    fs::path tool = *ffprobe;
    // Named first: g++ 12 destroys a lambda temporary inside a co_await expression twice.
    auto work = [file, tool, forceTranscode](std::stop_token stop) { return makeReport(file, tool, forceTranscode, stop); };
    Report report = co_await background(work);
    if (json)
        printJson(reportJson(report));
    else
        printReport(report);
    co_return exitOk;
}

}  // namespace

int runPlanCommand(const Invocation& invocation)
{
    // A missing result ends the command with exitFailure before the event loop is started.
    std::optional<fs::path> given = movieArgument(invocation.arguments.at(0));
    if (!given)
        return exitFailure;
    fs::path file = *given;
    bool forceTranscode = invocation.has("--force-transcode");
    bool json = invocation.has("--json");
    return runHeadless([file, forceTranscode, json] { return planTask(file, forceTranscode, json); });
}

}  // namespace telvane::app
