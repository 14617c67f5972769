// Makes the movie screen's QML available: its types under "Telvane.Movie 1.0" and the address of
// MovieScreen.qml in the resources.
//
//   registerMovieScreenTypes();                // once, before the first engine loads it
//   QQmlComponent screen(&engine, movieScreenUrl());
//
// Main thread only.
#pragma once

#include <QUrl>

namespace telvane {

void registerMovieScreenTypes();
QUrl movieScreenUrl();

}  // namespace telvane
