// The movie screen's view model.
#include "ui/movie/MovieScreenModel.h"

#include "artwork/Thumbnails.h"
#include "support/Image.h"
#include "support/Scheduler.h"
#include "ui/movie/Clock.h"
#include "ui/movie/MediaMenu.h"
#include "ui/movie/PictureItem.h"

#include <QDateTime>
#include <QLocale>
#include <QVariantMap>

#include <cmath>
#include <utility>

namespace telvane {

namespace {

QString text(const std::string& s)
{
    return QString::fromStdString(s);
}

}  // namespace

// row_ is worked out from state_ in the initializer list, so state_ must be declared before it in
// the class. The click and drag handlers call actions_ without a check, so it must point to a live
// object whenever they run.
MovieScreenModel::MovieScreenModel(MovieActions* actions, QObject* parent)
    : QObject(parent), actions_(actions), row_(MovieScreen::timelineRow(state_))
{
}

void MovieScreenModel::setState(MovieState state)
{
    assertMainThread();
    // An equal state ends here without a signal, so the QML does not read its properties again for
    // nothing.
    if (state == state_)
        return;
    // Both comparisons need the old state and the new one, so they must come before the move into
    // state_.
    const bool pictureMoved = state.scrubPreview != state_.scrubPreview || state.poster != state_.poster;
    const bool thumbnailsMoved = state.thumbnails != state_.thumbnails;
    state_ = std::move(state);
    // rowKind() reads this stored row, so it must be renewed before a signal below makes the QML
    // ask for it.
    row_ = MovieScreen::timelineRow(state_);
    if (pictureMoved) {
        // A scrub preview covers the poster. When the poster changes beneath a preview, the source
        // stays the same and the image is neither converted again nor announced.
        const auto& source = state_.scrubPreview ? state_.scrubPreview : state_.poster;
        if (source != pictureSource_) {
            pictureSource_ = source;
            picture_ = toQImage(source);
            emit pictureChanged();
            emit layoutChanged();  // the card takes the picture's shape
        }
    }
    // Runs after state_ is replaced, because the lookup reads the new thumbnails from it. A bubble
    // that is already open gets its picture this way without a pointer move.
    if (thumbnailsMoved)
        refreshBubbleImage();
    emit changed();
    emit timelineChanged();
}

QString MovieScreenModel::mode() const
{
    return text(std::string(MovieScreen::name(MovieScreen::mode(state_))));
}

QString MovieScreenModel::title() const
{
    return text(MovieScreen::title(state_));
}

bool MovieScreenModel::hasPlayer() const
{
    return std::holds_alternative<Session::Playback>(state_.phase);
}

bool MovieScreenModel::live() const
{
    return MovieScreen::live(state_);
}

QString MovieScreenModel::glyph() const
{
    return text(MovieScreen::glyph(state_));
}

bool MovieScreenModel::stillClickable() const
{
    return MovieScreen::stillAction(state_) != MovieScreen::StillAction::none;
}

void MovieScreenModel::setScreenWidth(qreal width)
{
    // qFuzzyCompare is relative, so 0 matches nothing but 0: a first real width gets through,
    // while rounding noise between large values does not trigger a new layout.
    if (qFuzzyCompare(screenWidth_, width))
        return;
    screenWidth_ = width;
    emit layoutChanged();
}

void MovieScreenModel::setScreenHeight(qreal height)
{
    if (qFuzzyCompare(screenHeight_, height))
        return;
    screenHeight_ = height;
    emit layoutChanged();
}

qreal MovieScreenModel::boxWidth() const
{
    return MovieScreen::cardBox(screenWidth_, screenHeight_).width;
}

qreal MovieScreenModel::boxHeight() const
{
    return MovieScreen::cardBox(screenWidth_, screenHeight_).height;
}

qreal MovieScreenModel::cardWidth() const
{
    std::optional<MovieScreen::Size> poster;
    // The card takes its shape from the converted picture's pixels. With no picture the size stays
    // absent and cardSize falls back to 16:9.
    if (!picture_.isNull())
        poster = MovieScreen::Size{double(picture_.width()), double(picture_.height())};
    return MovieScreen::cardSize(MovieScreen::cardBox(screenWidth_, screenHeight_), poster).width;
}

qreal MovieScreenModel::cardHeight() const
{
    std::optional<MovieScreen::Size> poster;
    if (!picture_.isNull())
        poster = MovieScreen::Size{double(picture_.width()), double(picture_.height())};
    // Must use the same box and picture size as cardWidth(), or the two halves would no longer
    // keep the picture's ratio.
    return MovieScreen::cardSize(MovieScreen::cardBox(screenWidth_, screenHeight_), poster).height;
}

QString MovieScreenModel::rowKind() const
{
    switch (row_.kind) {
    case MovieScreen::TimelineRow::Kind::stage: return QStringLiteral("stage");
    case MovieScreen::TimelineRow::Kind::track: return QStringLiteral("track");
    case MovieScreen::TimelineRow::Kind::scrubber: return QStringLiteral("scrubber");
    }
    return {};
}

QString MovieScreenModel::scrubLeading() const
{
    // Worked out on each read from the state and the drag position, so a drag changes the text
    // without a new state.
    return text(MovieScreen::scrubber(state_, scrubbing_, scrubValue_).leading);
}

QString MovieScreenModel::scrubTrailing() const
{
    return text(MovieScreen::scrubber(state_, scrubbing_, scrubValue_).trailing);
}

QString MovieScreenModel::scrubHelp() const
{
    const auto endsIn = MovieScreen::scrubber(state_, scrubbing_, scrubValue_).endsIn;
    if (!endsIn)
        return {};
    // Counts from the moment of the read: with 5400 seconds left at 20:00 the tooltip names 21:30.
    // Reading it later while paused gives a later time.
    const QDateTime end = QDateTime::currentDateTime().addMSecs(static_cast<qint64>(*endsIn * 1000));
    return QStringLiteral("Ends at %1").arg(QLocale::system().toString(end.time(), QLocale::ShortFormat));
}

bool MovieScreenModel::scrubEmphasized() const
{
    return MovieScreen::scrubber(state_, scrubbing_, scrubValue_).emphasized;
}

void MovieScreenModel::setTimelineWidth(qreal width)
{
    if (qFuzzyCompare(timelineWidth_, width))
        return;
    timelineWidth_ = width;
    emit timelineChanged();
}

qreal MovieScreenModel::playedEdge() const
{
    // The drag position goes in beside the player's time, so the edge can be worked out from
    // either. highlighted() passes the same arguments and so describes the same moment.
    return timeline_.shown(timelineWidth_, state_.duration, state_.currentTime, state_.isSeeking, scrubbing_, scrubValue_)
        .playedEdge;
}

bool MovieScreenModel::highlighted() const
{
    return timeline_.shown(timelineWidth_, state_.duration, state_.currentTime, state_.isSeeking, scrubbing_, scrubValue_)
        .highlighted;
}

bool MovieScreenModel::bubbleVisible() const
{
    return timeline_.bubble(timelineWidth_, state_.duration, scrubbing_, scrubValue_).visible;
}

qreal MovieScreenModel::bubbleX() const
{
    return timeline_.bubble(timelineWidth_, state_.duration, scrubbing_, scrubValue_).x;
}

double MovieScreenModel::bubbleTimeValue() const
{
    return timeline_.bubble(timelineWidth_, state_.duration, scrubbing_, scrubValue_).time;
}

QString MovieScreenModel::bubbleTime() const
{
    return text(Clock::shortText(bubbleTimeValue()));
}

// Looks up the thumbnail for the bubble's time. Callers must update timeline_, scrubbing_ and
// scrubValue_ first, since the bubble's visibility and time are derived from them.
void MovieScreenModel::refreshBubbleImage()
{
    std::shared_ptr<const Image> image;
    // Without thumbnails or a visible bubble the image stays null, which clears the picture shown
    // before.
    if (state_.thumbnails && bubbleVisible())
        image = state_.thumbnails->image(bubbleTimeValue());
    // Compares pointers, so moving the pointer while the lookup returns the same image costs no
    // conversion and sends no signal.
    if (image == bubbleSource_)
        return;
    bubbleSource_ = std::move(image);
    bubbleImage_ = toQImage(bubbleSource_);
    emit bubbleImageChanged();
}

QString MovieScreenModel::playSymbol() const
{
    return text(MovieScreen::playSymbol(state_));
}

QString MovieScreenModel::playHelp() const
{
    return text(MovieScreen::playHelp(state_));
}

bool MovieScreenModel::playSpinner() const
{
    return MovieScreen::playSpinner(state_);
}

QString MovieScreenModel::airPlayHelp() const
{
    return text(MovieScreen::airPlayHelp(state_));
}

bool MovieScreenModel::mediaEnabled() const
{
    return MediaMenu::enabled(state_);
}

QString MovieScreenModel::mediaSymbol() const
{
    return text(MediaMenu::iconSymbol(state_));
}

QString MovieScreenModel::mediaLevel() const
{
    switch (MediaMenu::iconLevel(state_)) {
    case MediaMenu::Level::primary: return QStringLiteral("primary");
    case MediaMenu::Level::secondary: return QStringLiteral("secondary");
    case MediaMenu::Level::tertiary: return QStringLiteral("tertiary");
    }
    return {};
}

QString MovieScreenModel::mediaHelp() const
{
    return text(MediaMenu::help(state_));
}

QVariantList MovieScreenModel::mediaItems() const
{
    QVariantList list;
    // Headers and notes stay in the list: a row's position is the index that chooseMedia() expects
    // back, so leaving rows out here would shift the choice.
    for (const auto& item : MediaMenu::items(state_)) {
        QVariantMap entry;
        entry[QStringLiteral("header")] = item.kind == MediaMenu::Item::Kind::header;
        entry[QStringLiteral("note")] = item.kind == MediaMenu::Item::Kind::note;
        entry[QStringLiteral("title")] = text(item.title);
        entry[QStringLiteral("on")] = item.on;
        entry[QStringLiteral("enabled")] = item.enabled;
        list.push_back(entry);
    }
    return list;
}

void MovieScreenModel::clickStill()
{
    assertMainThread();
    // The action is worked out again at the click, so it fits the present state even if the QML
    // last read an older one.
    switch (MovieScreen::stillAction(state_)) {
    case MovieScreen::StillAction::playAction: actions_->playAction(); break;
    case MovieScreen::StillAction::togglePlayPause: actions_->togglePlayPause(); break;
    case MovieScreen::StillAction::none: break;
    }
}

QString MovieScreenModel::liveText() const
{
    auto note = MovieScreen::liveNote(state_);
    return note ? QString::fromStdString(note->text) : QString();
}

qreal MovieScreenModel::liveEncoded() const
{
    auto note = MovieScreen::liveNote(state_);
    // -1 tells the QML that there is no note, as distinct from a note whose value is 0.
    return note ? note->encoded : -1;
}

QVariantList MovieScreenModel::liveStretches() const
{
    QVariantList list;
    if (auto note = MovieScreen::liveNote(state_))
        for (auto [from, to] : note->stretches)
            list.append(QVariantMap{{QStringLiteral("from"), from}, {QStringLiteral("to"), to}});
    return list;
}

bool MovieScreenModel::liveOffersWait() const
{
    auto note = MovieScreen::liveNote(state_);
    return note && note->offersWait;
}

void MovieScreenModel::waitForFile()
{
    assertMainThread();
    // Checked again at the click, since the offer may have gone since the button was drawn.
    if (liveOffersWait())
        actions_->waitForFile();
}

void MovieScreenModel::clickPlay()
{
    assertMainThread();
    if (state_.canPlayAction)
        actions_->playAction();
}

void MovieScreenModel::skip(double seconds)
{
    assertMainThread();
    // The sum is handed to seek as it is: at 100 seconds a skip of -10 asks for 90.
    if (state_.canControlPlayback)
        actions_->seek(state_.currentTime + seconds);
}

void MovieScreenModel::askPassword(const std::string& receiver, bool refused,
    std::function<void(std::optional<std::string>)> answer)
{
    assertMainThread();
    // One password request can be open at a time. A newer one takes the slot and the older is
    // answered with nullopt, so its asker is not left waiting. The new answer is stored before the
    // signal, because a directly connected slot may reply at once.
    if (auto previous = std::exchange(passwordAnswer_, std::move(answer)))
        previous(std::nullopt);
    emit passwordRequested(QString::fromStdString(receiver), refused);
}

void MovieScreenModel::answerPassword(const QString& password)
{
    assertMainThread();
    // The slot is emptied before the call. The callback may lead to another askPassword, and
    // clearing afterwards would wipe the new request. An empty text still counts as an answer,
    // unlike nullopt.
    if (auto answer = std::exchange(passwordAnswer_, nullptr))
        answer(password.toStdString());
}

void MovieScreenModel::cancelPassword()
{
    assertMainThread();
    // With no open request this does nothing, so a dialog that closes after its answer was given
    // cannot answer twice.
    if (auto answer = std::exchange(passwordAnswer_, nullptr))
        answer(std::nullopt);
}

void MovieScreenModel::askPin(const std::string& receiver, const std::optional<std::string>& problem,
    std::function<void(std::optional<std::string>)> answer)
{
    assertMainThread();
    // The PIN has its own slot, so a password request and a PIN request can be open together
    // without cancelling each other. A second PIN request ends the first with nullopt.
    if (auto previous = std::exchange(pinAnswer_, std::move(answer)))
        previous(std::nullopt);
    // An absent problem goes out as an empty string, since the signal carries plain strings.
    emit pinRequested(QString::fromStdString(receiver), QString::fromStdString(problem.value_or("")));
}

void MovieScreenModel::answerPin(const QString& pin)
{
    assertMainThread();
    // Emptied before the call, as in answerPassword(), so that a new PIN request made from the
    // callback survives.
    if (auto answer = std::exchange(pinAnswer_, nullptr))
        answer(pin.toStdString());
}

void MovieScreenModel::cancelPin()
{
    assertMainThread();
    if (auto answer = std::exchange(pinAnswer_, nullptr))
        answer(std::nullopt);
}

void MovieScreenModel::showPairingFailure(const std::string& receiver, const std::string& message)
{
    assertMainThread();
    emit pairingFailed(QString::fromStdString(receiver), QString::fromStdString(message));
}

void MovieScreenModel::clickAirPlay()
{
    assertMainThread();
    if (state_.hasContext)
        actions_->presentPicker();
}

void MovieScreenModel::chooseMedia(int item)
{
    assertMainThread();
    // A local copy, not a view of state_: its shared pointers keep the option and group alive even
    // if select leads to a new state during the call.
    const auto items = MediaMenu::items(state_);
    // The index comes from a menu drawn earlier, and the list may have become shorter since, so it
    // is checked against the list built now.
    if (item < 0 || item >= static_cast<int>(items.size()) || !MediaMenu::enabled(state_))
        return;
    const auto& chosen = items[static_cast<std::size_t>(item)];
    // Headers and notes take up indexes but are no choices. Entries are disabled while the TV
    // picks its own tracks, so those clicks end here too.
    if (chosen.kind == MediaMenu::Item::Kind::entry && chosen.enabled)
        actions_->select(chosen.option, chosen.group);
}

void MovieScreenModel::timelineHover(qreal x)
{
    assertMainThread();
    // The hover position must be stored before the image refresh, which asks timeline_ whether and
    // where the bubble stands.
    timeline_.hover(x, timelineWidth_, scrubbing_);
    refreshBubbleImage();
    emit timelineChanged();
}

void MovieScreenModel::timelineLeave()
{
    assertMainThread();
    // nullopt means that the pointer is off the timeline. The refresh then drops the thumbnail if
    // the bubble is no longer visible.
    timeline_.hover(std::nullopt, timelineWidth_, scrubbing_);
    refreshBubbleImage();
    emit timelineChanged();
}

void MovieScreenModel::timelineDrag(qreal startX, qreal x, bool fine)
{
    assertMainThread();
    scrubValue_ = timeline_.dragChanged(startX, x, timelineWidth_, state_.duration, fine);
    // Read before the flag is set, so that just the first move of a drag counts as its start.
    const bool started = !scrubbing_;
    scrubbing_ = true;
    // Needs the new scrubValue_ and the set flag, or the thumbnail would belong to the position
    // before this move.
    refreshBubbleImage();
    // With no thumbnail for this position no preview is sent, so the call does not pass on a null
    // image.
    if (bubbleSource_)
        actions_->setScrubPreview(bubbleSource_);
    if (started)
        emit changed();  // the card hides its glyph while scrubbing
    emit timelineChanged();
}

void MovieScreenModel::timelineDragEnd()
{
    assertMainThread();
    // An end without a drag must not seek, since scrubValue_ would still hold the target of an
    // earlier one.
    if (!scrubbing_)
        return;
    const double value = scrubValue_;
    // The drag is closed and announced before the seek, so a state that arrives during that call
    // no longer meets a drag in progress and the texts follow the player's time again.
    scrubbing_ = false;
    timeline_.dragEnded();
    emit changed();
    emit timelineChanged();
    actions_->seek(value);
}

}  // namespace telvane
