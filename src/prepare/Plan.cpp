// Deciding the plan: video, audio, subtitle tracks with their names and default, index reserve.
#include "prepare/Plan.h"

#include "prepare/PrepareError.h"
#include "support/IcuPattern.h"
#include "support/Text.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <unicode/unistr.h>

namespace telvane {

namespace {

using Stream = MediaInfo::Stream;

// Both lookups against the codec tables in Plan are exact and case-sensitive, so "AAC" would not
// match "aac".
template <size_t N>
bool contains(const std::array<std::string_view, N>& set, std::string_view value)
{
    return std::find(set.begin(), set.end(), value) != set.end();
}

// Only 4:2:0 layouts are listed. Another layout, such as yuv422p, fails both tests and sends the
// video to the encoder.
bool isEightBit(std::string_view format) { return format == "yuv420p" || format == "yuvj420p" || format == "nv12"; }
bool isTenBit(std::string_view format) { return format == "yuv420p10le" || format == "p010le"; }

std::string bitrateFor(const Stream& stream)
{
    // Widened before multiplying, so the product is taken in 64 bits. 1280x720 is 921,600 pixels
    // and gets 5M, 1920x1080 is 2,073,600 and gets 10M, 3840x2160 is 8,294,400 and gets 24M.
    std::int64_t pixels = std::int64_t(stream.width) * std::int64_t(stream.height);
    if (pixels < 1'530'000)
        return "5M";
    if (pixels < 4'800'000)
        return "10M";
    return "24M";
}

// Copying needs both a known codec and a known pixel format. A missing format becomes "" and
// matches neither list, so that video is re-encoded, as is ten-bit h264.
Plan::Video videoFor(const Stream& stream, bool forceTranscode)
{
    std::string format = stream.pixelFormat.value_or("");
    if (!forceTranscode) {
        if (stream.codec == "h264" && isEightBit(format))
            return {Plan::Video::Copy{}};
        if (stream.codec == "hevc" && (isEightBit(format) || isTenBit(format))) {
            std::optional<std::string> retag;
            // Apple players expect HEVC in MP4 under the tag hvc1, so a stream tagged hev1 is
            // copied with a new tag. A set retag also keeps PrepareStage::isAppleNative from
            // passing the source through unchanged.
            if (Text::asciiLower(stream.tag) != "hvc1")
                retag = "hvc1";
            return {Plan::Video::Copy{retag}};
        }
    }
    return {Plan::Video::Encode{format.find("10") != std::string::npos, bitrateFor(stream)}};
}

// Picks one track and sets audio and audioIndex together, or leaves both absent. A stream that can
// be copied wins over re-encoding the first choice, as long as the language stays the same.
void chooseAudio(const MediaInfo& info, Plan& plan)
{
    std::vector<Stream> ranked = info.audio();
    if (ranked.empty())
        return;
    // Default streams move to the front and file order is kept within both groups, so the first
    // one settles the language.
    std::stable_partition(ranked.begin(), ranked.end(), [](const Stream& stream) { return stream.isDefault; });
    const Stream& first = ranked.front();
    for (const Stream& stream : ranked) {
        // With a default DTS track in "eng", a later "eng" AC-3 track is copied, but a "fre" one
        // is passed over. When the first stream has no language, streams of every language
        // qualify.
        bool inGroup = !first.language || stream.language == first.language;
        if (inGroup && contains(Plan::appleAudio, stream.codec) && stream.channels < 9) {
            plan.audio = Plan::Audio{Plan::Audio::Copy{}};
            plan.audioIndex = stream.index;
            return;
        }
    }
    // Nothing could be copied, so the first choice is encoded. A count of 0 becomes 1 channel at
    // 192k, and 8 channels become 6 at 448k.
    int channels = std::clamp(first.channels, 1, 6);
    plan.audio = Plan::Audio{Plan::Audio::Encode{channels, first.channels > 2 ? "448k" : "192k"}};
    plan.audioIndex = first.index;
}

// "sdh", "hearing" or the word "cc", in any letter case.
bool looksLikeSDH(const std::string& title)
{
    // Compiled once, on the first call. The word boundaries keep "cc" from matching inside
    // "Soccer".
    static const IcuPattern pattern("sdh|hearing|\\bcc\\b", UREGEX_CASE_INSENSITIVE);
    return !title.empty() && pattern.found(icu::UnicodeString::fromUTF8(title));
}

bool containsIgnoringCase(const std::string& text, std::string_view word)
{
    icu::UnicodeString folded = icu::UnicodeString::fromUTF8(text).foldCase();
    icu::UnicodeString wanted = icu::UnicodeString::fromUTF8(icu::StringPiece(word.data(), int32_t(word.size()))).foldCase();
    return folded.indexOf(wanted) >= 0;
}

// Suffixes stack because the result is fed back in: a sidecar that is both ends as "English (SDH)
// (forced)", and one without a language starts from "Subtitles".
std::string nameWith(const std::optional<std::string>& name, const char* suffix)
{
    return name.value_or("Subtitles") + suffix;
}

// Must be given plan.sidecars, after the unusable files are gone: the input numbers set here have
// to match the order in which ffmpegArguments lists those files.
void addSidecars(const std::vector<Sidecar>& sidecars, const UserLocale& locale, Plan& plan)
{
    for (size_t k = 0; k < sidecars.size(); ++k) {
        const Sidecar& sidecar = sidecars[k];
        std::optional<std::string> name;
        if (sidecar.language)
            name = locale.displayName(*sidecar.language);
        if (sidecar.isSDH)
            name = nameWith(name, " (SDH)");
        if (sidecar.isForced)
            name = nameWith(name, " (forced)");
        std::string title;
        // A lone file needs only its language name. Among several, Film.nl.srt reads like "Dutch ·
        // Film.nl", as stem() drops just the last extension.
        if (sidecars.size() == 1)
            title = name.value_or("Subtitles");
        else
            // Files of one language are told apart by their names.
            title = (name ? *name + " · " : std::string()) + sidecar.url.stem().string();
        Plan::Subtitle entry;
        // Input 0 is the movie itself, so the first sidecar is input 1.
        entry.source = Plan::Subtitle::FromSidecar{int(k) + 1};
        entry.language = sidecar.language;
        entry.title = title;
        entry.isForced = sidecar.isForced;
        entry.isSDH = sidecar.isSDH;
        plan.subtitles.push_back(std::move(entry));
    }
}

void addEmbedded(const MediaInfo& info, Plan& plan)
{
    for (const Stream& stream : info.subtitles()) {
        // Codecs outside the text list are only counted; PrepareStage::whileRunning reports the
        // number.
        if (!contains(Plan::textSubtitles, stream.codec)) {
            ++plan.skippedBitmapSubtitles;
            continue;
        }
        Plan::Subtitle entry;
        entry.source = Plan::Subtitle::Embedded{stream.index};
        entry.language = stream.language;
        entry.title = stream.title;
        entry.isForced = stream.isForced;
        entry.isSDH = looksLikeSDH(stream.title.value_or(""));
        plan.subtitles.push_back(std::move(entry));
    }
}

// Marks at most one entry. Sidecars that are not forced come first whatever their language;
// embedded tracks are considered only when there are none, and then only in a preferred language.
// Otherwise no subtitle is on by default.
void chooseDefaultSubtitle(const std::vector<std::string>& preferred, Plan& plan)
{
    // The position in the preferred list, with the list's size for a missing or unlisted language.
    // For {"nl", "en"}, nl ranks 0, en 1 and fr 2.
    auto rank = [&](const Plan::Subtitle& entry) -> size_t {
        if (!entry.language)
            return preferred.size();
        return size_t(std::find(preferred.begin(), preferred.end(), *entry.language) - preferred.begin());
    };
    // These point into plan.subtitles, so nothing may be added to that vector while they are in
    // use.
    std::vector<Plan::Subtitle*> candidates;
    for (auto& entry : plan.subtitles)
        if (std::holds_alternative<Plan::Subtitle::FromSidecar>(entry.source) && !entry.isForced)
            candidates.push_back(&entry);
    if (candidates.empty()) {
        for (auto& entry : plan.subtitles)
            if (!entry.isForced && entry.language && rank(entry) < preferred.size())
                candidates.push_back(&entry);
    }
    if (candidates.empty())
        return;
    // Lowest rank, then not SDH, then the earlier entry.
    Plan::Subtitle* best = *std::min_element(candidates.begin(), candidates.end(), [&](auto* a, auto* b) {
        size_t rankA = rank(*a), rankB = rank(*b);
        if (rankA != rankB)
            return rankA < rankB;
        return !a->isSDH && b->isSDH;
    });
    best->isDefault = true;
}

}  // namespace

// An estimate that grows with duration and track count. For 7200 seconds and 2 subtitles the sum
// is 10,368,000 + 4,320,000 + 576,000 = 15,264,000; times 1.5 plus 2,000,000 gives 24,896,000
// bytes. If it proves too small, the preparer runs ffmpeg again with faststart.
std::int64_t Plan::indexReserve(double duration, std::size_t subtitleCount)
{
    // A zero or very short duration is reckoned as one minute, which gives 2,183,600 bytes without
    // subtitles.
    double d = std::max(duration, 60.0);
    double n = double(subtitleCount);
    double reserve = std::trunc(1.5 * (d * 60 * 24 + d * 50 * 12 + (d * n + d * n) * 20));
    // An absurd duration must not overflow the conversion.
    constexpr double largest = 9.0e18;
    // The cap lies below the 64-bit limit of about 9.22e18, so adding two million still fits.
    return static_cast<std::int64_t>(std::min(reserve, largest)) + 2'000'000;
}

Plan Plan::make(const MediaInfo& info, const std::vector<Sidecar>& sidecars, bool forceTranscode, const UserLocale& locale)
{
    std::optional<Stream> video = info.video();
    if (!video)
        throw PrepareError::noVideo();
    Plan plan;
    plan.video = videoFor(*video, forceTranscode);
    plan.videoIndex = video->index;
    chooseAudio(info, plan);
    // A file that holds no subtitles (an empty download, a saved web page) would make ffmpeg fail
    // the whole preparation: it is left out, and the note says so.
    for (const Sidecar& sidecar : sidecars)
        (sidecar.unusable ? plan.leftOutSidecars : plan.sidecars).push_back(sidecar);
    // The order matters: sidecars come before embedded tracks in the list, the default is chosen
    // once both are in, and the index reserve needs the final count.
    addSidecars(plan.sidecars, locale, plan);
    addEmbedded(info, plan);
    chooseDefaultSubtitle(locale.preferredLanguages, plan);
    plan.containerIsApple = info.isAppleContainer();
    plan.moovReserve = indexReserve(info.duration, plan.subtitles.size());
    return plan;
}

std::vector<std::string> Plan::subtitleTitles(const UserLocale& locale) const
{
    std::vector<std::string> titles;
    std::map<std::string, int> seen;
    for (const Subtitle& entry : subtitles) {
        std::optional<std::string> name = entry.title;
        if (!name && entry.language)
            name = locale.displayName(*entry.language);
        std::string title = name.value_or("Subtitles");
        // A sidecar's title may already end in "(forced)", and this check keeps it from being
        // added twice.
        if (entry.isForced && !containsIgnoringCase(title, "forced"))
            title += " (forced)";
        // Counted after the suffix is added, so two "English" entries become "English" and
        // "English 2" while "English (forced)" keeps its own count.
        int count = ++seen[title];
        titles.push_back(count == 1 ? title : title + " " + std::to_string(count));
    }
    return titles;
}

}  // namespace telvane
