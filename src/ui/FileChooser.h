// The window's open dialogs: the desktop's own file chooser through the XDG desktop portal where
// one answers on the session bus, else the window's QML dialog, both starting in the folder last used.
//
//   FileChooser chooser(defaults);            // defaults may be null: remembered for the process
//   connect(&chooser, &FileChooser::picked, model, &WindowModel::openUrl);
//   chooser.pick(false, window);              // "Open Movie…"; true for "Open Folder…"
//
// Main thread only.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <memory>

class QWindow;

namespace telvane {
class Defaults;
}

namespace telvane::ui {

class FileChooser final : public QObject {
    Q_OBJECT
    // Where the next dialog starts: the folder last chosen from, else the videos folder, else home.
    Q_PROPERTY(QUrl startFolder READ startFolder NOTIFY startFolderChanged)
    Q_PROPERTY(QStringList movieFilters READ movieFilters CONSTANT)

public:
    explicit FileChooser(std::shared_ptr<Defaults> defaults);
    ~FileChooser() override;

    // One named filter of the portal's dialog: glob patterns, matched in either letter case.
    struct Filter {
        QString name;
        QStringList extensions;  // "mkv", "mp4", … ; empty: every file
    };
    static const QList<Filter>& filters();
    // The fallback dialog's filters, readable: "Movies (*.mkv *.mp4 …)".
    static QStringList movieFilters();

    QUrl startFolder() const;
    // Shows a dialog for a movie file, or for a folder. A portal dialog still waited on is
    // closed first (it is modal to the window, so that is one nobody sees).
    void pick(bool folder, QWindow* parent = nullptr);
    // What a path typed into the fallback dialog names: "~" is home, a relative path is in `folder`.
    Q_INVOKABLE QUrl typedUrl(const QString& text, const QUrl& folder) const;
    Q_INVOKABLE bool isFolder(const QUrl& url) const;
    // The fallback dialog's answer: remembers where it was and emits picked.
    Q_INVOKABLE void choose(const QUrl& url);

    // The portal's service name; tests point it at a stand-in.
    static constexpr const char* portalService = "org.freedesktop.portal.Desktop";

signals:
    void picked(const QUrl& url);
    // No portal answered: the window shows its own dialog for a folder or a file.
    void fallbackRequested(bool folder);
    void startFolderChanged();

private slots:
    void portalResponse(uint response, const QVariantMap& results);

private:
    void fallBack(bool folder);
    void listen(const QString& path);
    void stopListening();

    std::shared_ptr<Defaults> defaults_;
    QString request_;  // the portal Request object being waited on; empty when none
    bool folder_ = false;
    int generation_ = 0;
};

}  // namespace telvane::ui
