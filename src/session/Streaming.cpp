// Playing while preparing: the movie's live stream from its start to the prepared file it
// becomes, or to the whole-file preparation the user chose to wait for.
#include "session/Session.h"

#include "airplay/playback/LiveStream.h"
#include "airplay/playback/LiveStreams.h"
#include "platform/OutputContext.h"
#include "prepare/PrepareError.h"
#include "prepare/PrepareStage.h"
#include "routing/AirPlay.h"
#include "routing/AirPlayDevice.h"
#include "support/Diagnostics.h"

namespace telvane {

namespace fs = std::filesystem;

bool Session::routedToAppleTV() const
{
    auto context = std::dynamic_pointer_cast<OutputContext>(airplay->context);
    auto device = context ? std::dynamic_pointer_cast<airplay::AirPlayDevice>(context->device()) : nullptr;
    return device && device->receiver().model.starts_with("AppleTV");
}

void Session::beginStreaming(const fs::path& movie, Streamed started, std::optional<double> at)
{
    assertMainThread();
    endStreaming();
    live_ = std::move(started.stream);
    liveSource_ = movie;
    livePrepared_ = std::move(started.prepared);
    liveFingerprint_ = std::move(started.fingerprint);
    livePlan_ = std::move(started.plan);
    airplay::LiveStreams::publish(movie, live_);
    std::shared_ptr<Mailbox> mailbox = Scheduler::main().mailbox();
    // The stream reports on its own threads; the session looks on the main thread.
    liveSubscriptions_.push_back(live_->observe([weak = weak_from_this(), mailbox] {
        mailbox->post([weak] {
            if (auto self = weak.lock())
                self->liveChanged();
        });
    }));
    liveSubscriptions_.push_back(isOnAppleTV.observe([weak = weak_from_this()] {
        if (auto self = weak.lock())
            self->liveChanged();
    }));
    logger().notice("streaming " + movie.string() + " while it is being encoded: " + started.result.note);
    live = LiveProgress{};
    phase = Playback{movie, started.result.file, started.result.note, started.result.subtitleTitles};
    loadThumbnails(movie);
    // It may have failed at once. Segments kept from an earlier session may make it complete
    // already: it is joined only once no receiver reads it, so playback starts first.
    liveChanged(false);
    if (!live_)
        return;
    startPlayback(started.result.file, movie, at, routedDeviceName().has_value());
    liveChanged();
}

void Session::liveChanged(bool mayJoin)
{
    assertMainThread();
    if (!live_)
        return;
    airplay::LiveStream::Status status = live_->status();
    if (status.failure) {
        logger().error("the live encoder failed: " + *status.failure);
        fs::path movie = liveSource_;
        std::string text = *status.failure;
        close();
        std::string line = lastLines(text, 1);
        phase = Failure{movie,
            "ffmpeg couldn't encode this movie for the TV" + (line.empty() ? std::string(".") : " (" + line + ")."),
            false, text};
        return;
    }
    LiveProgress progress;
    if (status.segments > 0) {
        const double count = status.segments;
        progress.prepared = status.finished / count;
        for (auto [first, end] : status.finishedRanges)
            progress.encoded.emplace_back(first / count, end / count);
    }
    progress.fallingBehind = status.fallingBehind;
    live = std::move(progress);
    // Joining takes the segments away: only once the receiver no longer reads them.
    if (mayJoin && status.complete() && !isOnAppleTV.get() && !handingOverTo.get())
        endStreaming();
}

void Session::endStreaming()
{
    assertMainThread();
    if (!live_)
        return;
    liveSubscriptions_.clear();
    std::shared_ptr<airplay::LiveStream> stream = std::exchange(live_, nullptr);
    airplay::LiveStreams::withdraw(liveSource_, stream.get());
    if (live.get())
        live = std::nullopt;
    if (stream->status().complete() && environment_.join) {
        // A running join (of another movie) goes on: each holds its own stream.
        joinTask_ = spawn(
            joinStream(weak_from_this(), stream, livePrepared_, liveFingerprint_, livePlan_, environment_.join));
        return;
    }
    // The segments stay for the next session of this movie; the encoder stops now.
    stream->stop();
}

Task<void> Session::joinStream(std::weak_ptr<Session> weak, std::shared_ptr<airplay::LiveStream> stream,
    fs::path prepared, std::string fingerprint, std::shared_ptr<const StreamablePlan> plan, JoinFunction join)
{
    logger().notice("joining the segments into " + prepared.string());
    std::string complaint;
    try {
        Task<std::string> joining = join(stream, prepared, fingerprint, plan);
        complaint = co_await std::move(joining);
    } catch (const CancellationError&) {
        co_return;
    } catch (const std::exception& error) {
        complaint = error.what();
    }
    stream.reset();
    if (!complaint.empty()) {
        logger().error("the segments could not be joined into " + prepared.string() + ": " + complaint);
        co_return;
    }
    logger().notice("prepared " + prepared.string() + " from its segments");
    auto self = weak.lock();
    if (!self)
        co_return;
    // The window goes on with what it plays; a later start (on the TV too) takes the file.
    if (const Playback* ready = self->playback(); ready && ready->file == ready->source && !self->live_) {
        Playback joined = *ready;
        joined.file = prepared;
        self->phase = std::move(joined);
    }
}

void Session::waitForFile()
{
    assertMainThread();
    if (!live_)
        return;
    fs::path movie = liveSource_;
    logger().notice("waiting for the whole file of " + movie.string());
    noStream_ = movie;
    close();
    phase = Preparation{movie, std::nullopt, std::string(PrepareStage::looking), std::nullopt};
    startPreparation(movie, lastWasTranscode_, false);
}

}  // namespace telvane
