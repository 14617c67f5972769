// The movie screen's view model: everything MovieScreen.qml draws, worked out from one MovieState,
// and the screen's own state (scrubbing, the timeline's pointer and drag). Clicks and drags come
// back as MovieActions calls.
//
//   MovieScreenModel model(&actions);
//   model.setState(stateFromSession());   // on every change of a published field
//   model.routes()->setRouteList(&routeList);
//   engine.setInitialProperties({{"model", QVariant::fromValue(&model)}});
//
// Main thread only.
#pragma once

// moc cannot parse the C++20 library headers these bring in.
#ifndef Q_MOC_RUN
#include "ui/movie/MovieScreen.h"
#include "ui/movie/MovieState.h"
#include "ui/movie/Timeline.h"
#endif
#include "ui/movie/RouteMenuModel.h"

#include <QImage>
#include <QObject>
#include <QVariantList>

#include <functional>
#include <optional>
#include <string>

namespace telvane {

class MovieScreenModel : public QObject {
    Q_OBJECT
    // -- Mode and card
    Q_PROPERTY(QString mode READ mode NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QImage picture READ picture NOTIFY pictureChanged)
    Q_PROPERTY(bool hasPicture READ hasPicture NOTIFY pictureChanged)
    Q_PROPERTY(bool hasPlayer READ hasPlayer NOTIFY changed)
    Q_PROPERTY(bool live READ live NOTIFY changed)
    Q_PROPERTY(QString glyph READ glyph NOTIFY changed)
    Q_PROPERTY(bool stillClickable READ stillClickable NOTIFY changed)
    Q_PROPERTY(bool hidesGlyph READ hidesGlyph NOTIFY changed)
    // -- Layout: the screen writes its size, the box and card follow
    Q_PROPERTY(qreal screenWidth READ screenWidth WRITE setScreenWidth NOTIFY layoutChanged)
    Q_PROPERTY(qreal screenHeight READ screenHeight WRITE setScreenHeight NOTIFY layoutChanged)
    Q_PROPERTY(qreal boxWidth READ boxWidth NOTIFY layoutChanged)
    Q_PROPERTY(qreal boxHeight READ boxHeight NOTIFY layoutChanged)
    Q_PROPERTY(qreal cardWidth READ cardWidth NOTIFY layoutChanged)
    Q_PROPERTY(qreal cardHeight READ cardHeight NOTIFY layoutChanged)
    // -- Timeline row
    Q_PROPERTY(QString rowKind READ rowKind NOTIFY changed)
    Q_PROPERTY(QString rowStage READ rowStage NOTIFY changed)
    Q_PROPERTY(qreal rowFraction READ rowFraction NOTIFY changed)  // -1: no fraction
    Q_PROPERTY(bool rowDim READ rowDim NOTIFY changed)
    Q_PROPERTY(QString rowLeading READ rowLeading NOTIFY changed)
    Q_PROPERTY(QString rowTrailing READ rowTrailing NOTIFY changed)
    // -- Scrubber and timeline
    Q_PROPERTY(QString scrubLeading READ scrubLeading NOTIFY timelineChanged)
    Q_PROPERTY(QString scrubTrailing READ scrubTrailing NOTIFY timelineChanged)
    Q_PROPERTY(QString scrubHelp READ scrubHelp NOTIFY timelineChanged)
    Q_PROPERTY(bool scrubEmphasized READ scrubEmphasized NOTIFY timelineChanged)
    Q_PROPERTY(bool scrubbing READ scrubbing NOTIFY timelineChanged)
    Q_PROPERTY(qreal scrubValue READ scrubValue NOTIFY timelineChanged)
    Q_PROPERTY(qreal timelineWidth READ timelineWidth WRITE setTimelineWidth NOTIFY timelineChanged)
    Q_PROPERTY(qreal playedEdge READ playedEdge NOTIFY timelineChanged)
    Q_PROPERTY(bool highlighted READ highlighted NOTIFY timelineChanged)
    Q_PROPERTY(bool pointerInside READ pointerInside NOTIFY timelineChanged)
    Q_PROPERTY(bool bubbleVisible READ bubbleVisible NOTIFY timelineChanged)
    Q_PROPERTY(qreal bubbleX READ bubbleX NOTIFY timelineChanged)
    Q_PROPERTY(QString bubbleTime READ bubbleTime NOTIFY timelineChanged)
    Q_PROPERTY(QImage bubbleImage READ bubbleImage NOTIFY bubbleImageChanged)
    Q_PROPERTY(bool bubbleHasImage READ bubbleHasImage NOTIFY bubbleImageChanged)
    // -- Controls
    Q_PROPERTY(QString playSymbol READ playSymbol NOTIFY changed)
    Q_PROPERTY(QString playHelp READ playHelp NOTIFY changed)
    Q_PROPERTY(bool playSpinner READ playSpinner NOTIFY changed)
    Q_PROPERTY(bool isPlaying READ isPlaying NOTIFY changed)
    Q_PROPERTY(bool canPlayAction READ canPlayAction NOTIFY changed)
    Q_PROPERTY(bool canControlPlayback READ canControlPlayback NOTIFY changed)
    Q_PROPERTY(bool preparationCancelled READ preparationCancelled NOTIFY changed)
    Q_PROPERTY(bool liveShown READ liveShown NOTIFY changed)
    Q_PROPERTY(QString liveText READ liveText NOTIFY changed)
    Q_PROPERTY(qreal liveEncoded READ liveEncoded NOTIFY changed)  // -1: not streaming
    // The encoded stretches: {from, to} fractions of the movie.
    Q_PROPERTY(QVariantList liveStretches READ liveStretches NOTIFY changed)
    Q_PROPERTY(bool liveOffersWait READ liveOffersWait NOTIFY changed)
    Q_PROPERTY(bool airPlayEnabled READ airPlayEnabled NOTIFY changed)
    Q_PROPERTY(bool airPlayRouted READ airPlayRouted NOTIFY changed)
    Q_PROPERTY(QString airPlayHelp READ airPlayHelp NOTIFY changed)
    Q_PROPERTY(bool mediaEnabled READ mediaEnabled NOTIFY changed)
    Q_PROPERTY(QString mediaSymbol READ mediaSymbol NOTIFY changed)
    Q_PROPERTY(QString mediaLevel READ mediaLevel NOTIFY changed)
    Q_PROPERTY(QString mediaHelp READ mediaHelp NOTIFY changed)
    Q_PROPERTY(QVariantList mediaItems READ mediaItems NOTIFY changed)
    Q_PROPERTY(telvane::RouteMenuModel* routes READ routes CONSTANT)
public:
    // `actions` is not owned and must outlive the model.
    explicit MovieScreenModel(MovieActions* actions, QObject* parent = nullptr);

    void setState(MovieState state);
    const MovieState& state() const { return state_; }
    RouteMenuModel* routes() { return &routes_; }
    // Opens the route menu at the AirPlay button: what AirPlay.presentPicker does for this window.
    Q_INVOKABLE void openRouteMenu() { emit routeMenuRequested(); }
    // Shows the password dialog for a receiver (after a refusal when `refused`); `answer` gets
    // the typed password, or none when the person cancels. A newer request cancels an open one.
    void askPassword(const std::string& receiver, bool refused, std::function<void(std::optional<std::string>)> answer);
    Q_INVOKABLE void answerPassword(const QString& password);
    Q_INVOKABLE void cancelPassword();
    // Pairing with a TV: shows the dialog for the code the TV shows (`problem`: why the last
    // code did not work; the TV shows a new one). `answer` gets the four digits, or none when
    // the person cancels. A newer request cancels an open one.
    void askPin(const std::string& receiver, const std::optional<std::string>& problem,
        std::function<void(std::optional<std::string>)> answer);
    Q_INVOKABLE void answerPin(const QString& pin);
    Q_INVOKABLE void cancelPin();
    // Pairing stopped for a reason the person should read (the TV is busy, waits, is full ...).
    void showPairingFailure(const std::string& receiver, const std::string& message);
    // Pairing is over (paired, or cancelled): the dialog goes.
    void endPairing() { emit pairingEnded(); }

    QString mode() const;
    QString title() const;
    QImage picture() const { return picture_; }
    bool hasPicture() const { return !picture_.isNull(); }
    bool hasPlayer() const;
    bool live() const;
    QString glyph() const;
    bool stillClickable() const;
    bool hidesGlyph() const { return scrubbing_ || state_.isSeeking; }

    qreal screenWidth() const { return screenWidth_; }
    void setScreenWidth(qreal width);
    qreal screenHeight() const { return screenHeight_; }
    void setScreenHeight(qreal height);
    qreal boxWidth() const;
    qreal boxHeight() const;
    qreal cardWidth() const;
    qreal cardHeight() const;

    QString rowKind() const;
    QString rowStage() const { return QString::fromStdString(row_.stage); }
    qreal rowFraction() const { return row_.fraction ? *row_.fraction : -1; }
    bool rowDim() const { return row_.dim; }
    QString rowLeading() const { return QString::fromStdString(row_.leading); }
    QString rowTrailing() const { return QString::fromStdString(row_.trailing); }

    QString scrubLeading() const;
    QString scrubTrailing() const;
    QString scrubHelp() const;
    bool scrubEmphasized() const;
    bool scrubbing() const { return scrubbing_; }
    qreal scrubValue() const { return scrubValue_; }
    qreal timelineWidth() const { return timelineWidth_; }
    void setTimelineWidth(qreal width);
    qreal playedEdge() const;
    bool highlighted() const;
    bool pointerInside() const { return timeline_.pointerX().has_value(); }
    bool bubbleVisible() const;
    qreal bubbleX() const;
    QString bubbleTime() const;
    QImage bubbleImage() const { return bubbleImage_; }
    bool bubbleHasImage() const { return !bubbleImage_.isNull(); }

    QString playSymbol() const;
    QString playHelp() const;
    bool playSpinner() const;
    bool isPlaying() const { return state_.isPlaying; }
    bool canPlayAction() const { return state_.canPlayAction; }
    bool canControlPlayback() const { return state_.canControlPlayback; }
    bool preparationCancelled() const { return state_.preparationCancelled; }
    bool liveShown() const { return MovieScreen::liveNote(state_).has_value(); }
    QString liveText() const;
    qreal liveEncoded() const;
    QVariantList liveStretches() const;
    bool liveOffersWait() const;
    bool airPlayEnabled() const { return state_.hasContext; }
    bool airPlayRouted() const { return state_.deviceName.has_value(); }
    QString airPlayHelp() const;
    bool mediaEnabled() const;
    QString mediaSymbol() const;
    QString mediaLevel() const;
    QString mediaHelp() const;
    QVariantList mediaItems() const;

    // -- From the QML
    Q_INVOKABLE void clickStill();
    Q_INVOKABLE void clickPlay();
    // "Wait for the File" while the encoder falls behind.
    Q_INVOKABLE void waitForFile();
    Q_INVOKABLE void skip(double seconds);  // back (-10) or forward (+10)
    Q_INVOKABLE void clickAirPlay();
    Q_INVOKABLE void chooseMedia(int item);
    // Pointer over the timeline at x (points from its leading edge), or gone from it.
    Q_INVOKABLE void timelineHover(qreal x);
    Q_INVOKABLE void timelineLeave();
    // A drag on the timeline that began at startX is at x; fine while Alt is held.
    Q_INVOKABLE void timelineDrag(qreal startX, qreal x, bool fine);
    Q_INVOKABLE void timelineDragEnd();

signals:
    void changed();
    void pictureChanged();
    void layoutChanged();
    void timelineChanged();
    void bubbleImageChanged();
    void routeMenuRequested();
    void passwordRequested(const QString& receiver, bool refused);
    void pinRequested(const QString& receiver, const QString& problem);
    void pairingFailed(const QString& receiver, const QString& message);
    void pairingEnded();

private:
    double bubbleTimeValue() const;
    void refreshBubbleImage();

    MovieActions* actions_;
    MovieState state_;
    MovieScreen::TimelineRow row_;
    QImage picture_;
    std::shared_ptr<const Image> pictureSource_;
    qreal screenWidth_ = 640;
    qreal screenHeight_ = 460;
    // -- Screen state kept across rebuilds of the timeline
    bool scrubbing_ = false;
    double scrubValue_ = 0;
    Timeline timeline_;
    qreal timelineWidth_ = 1;
    QImage bubbleImage_;
    std::shared_ptr<const Image> bubbleSource_;
    RouteMenuModel routes_;
    std::function<void(std::optional<std::string>)> passwordAnswer_;
    std::function<void(std::optional<std::string>)> pinAnswer_;
};

}  // namespace telvane
