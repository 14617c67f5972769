// Registration of the movie screen's QML types.
#include "ui/movie/MovieScreenQml.h"

#include "ui/movie/MovieScreenModel.h"
#include "ui/movie/PictureItem.h"
#include "ui/movie/RouteMenuModel.h"

#include <QQmlEngine>

namespace telvane {

// Makes the movie screen loadable from QML: one function registers its item and model types, the
// other gives the resource address of the root file. Registration has to come first, because
// loading that file resolves the types.
void registerMovieScreenTypes()
{
    // A function-local static runs its initializer once, so repeated calls register nothing twice.
    static const bool registered = [] {
        qmlRegisterType<PictureItem>("Telvane.Movie", 1, 0, "PictureItem");
        qmlRegisterUncreatableType<MovieScreenModel>("Telvane.Movie", 1, 0, "MovieScreenModel",
            QStringLiteral("made by the window"));
        qmlRegisterUncreatableType<RouteMenuModel>("Telvane.Movie", 1, 0, "RouteMenuModel",
            QStringLiteral("made by the movie screen model"));
        return true;
    }();
    (void)registered;
}

QUrl movieScreenUrl()
{
    return QUrl(QStringLiteral("qrc:/telvane/movie/qml/MovieScreen.qml"));
}

}  // namespace telvane
