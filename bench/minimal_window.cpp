// The yardstick for telvane's start-up and idle cost: the smallest Qt Quick window of the same
// size, which prints when its first frame is drawn and quits (with --stay it stays open). It
// only clears; with --draw it also shows one grey rectangle, the least a window can draw: with
// the software renderer (llvmpipe) that is when the shader compiler starts.
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>

#include <cstdio>
#include <memory>
#include <utility>

int main(int argc, char** argv)
{
    QElapsedTimer started;
    started.start();
    QGuiApplication application(argc, argv);
    QQmlEngine engine;
    QQmlComponent component(&engine);
    bool draws = QCoreApplication::arguments().contains(QStringLiteral("--draw"));
    component.setData(draws ? "import QtQuick\nWindow { width: 640; height: 460; visible: true; color: \"black\"\n"
                              "  Rectangle { x: 10; y: 10; width: 100; height: 30; color: \"grey\" } }"
                            : "import QtQuick\nWindow { width: 640; height: 460; visible: true; color: \"black\" }",
        QUrl());
    std::unique_ptr<QObject> window(component.create());
    auto* quick = qobject_cast<QQuickWindow*>(window.get());
    if (!quick) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }
    if (QCoreApplication::arguments().contains(QStringLiteral("--stay")))
        return QGuiApplication::exec();
    bool printed = false;
    QObject::connect(quick, &QQuickWindow::frameSwapped, &application, [&] {
        if (std::exchange(printed, true))
            return;
        std::printf("first frame after %.1f ms\n", static_cast<double>(started.nsecsElapsed()) / 1e6);
        QCoreApplication::quit();
    }, Qt::QueuedConnection);
    return QGuiApplication::exec();
}
