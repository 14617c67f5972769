// One Telvane per desktop session: the first process owns the application's name on the
// session bus and answers org.freedesktop.Application; a later `telvane FILE...` hands its
// files to it there and ends.
//
//   if (SingleInstance::handOver(files)) return 0;       // another Telvane took them
//   SingleInstance instance(shell);                      // this process answers from now on
//
// Main thread only. Without a session bus every process is on its own.
#pragma once

#include <QDBusAbstractAdaptor>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <filesystem>
#include <vector>

namespace telvane::app {

class DesktopShell;

class SingleInstance final : public QObject {
    Q_OBJECT
public:
    // The application id, as the desktop entry and the AppStream file have it.
    static constexpr const char* serviceName = "org.telvane.Telvane";
    static constexpr const char* objectPath = "/org/telvane/Telvane";

    // True when another Telvane owns the name and took the files (or, without files, opened a
    // window). False when this process should go on by itself: no bus, no other Telvane, or
    // one that did not answer.
    static bool handOver(const std::vector<std::filesystem::path>& files);

    // Claims the name for this process and answers on it; `claimed()` is false when that
    // failed (no bus, or the name was taken meanwhile).
    explicit SingleInstance(DesktopShell& shell);
    ~SingleInstance() override;
    bool claimed() const { return claimed_; }

    DesktopShell& shell() { return shell_; }

private:
    DesktopShell& shell_;
    bool claimed_ = false;
};

// org.freedesktop.Application on the instance's object.
class ApplicationAdaptor final : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")
public:
    explicit ApplicationAdaptor(SingleInstance* instance);

public slots:
    void Activate(const QVariantMap& platformData);
    void Open(const QStringList& uris, const QVariantMap& platformData);
    void ActivateAction(const QString& actionName, const QVariantList& parameter, const QVariantMap& platformData);

private:
    SingleInstance* instance_;
};

}  // namespace telvane::app
