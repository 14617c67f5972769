// The route menu's rows for QML: this computer and the receivers of a RouteList, video receivers
// first, kept up to date while the menu is open.
//
//   RouteMenuModel routes;
//   routes.setRouteList(&airplayRoutes);     // rows follow the list's changes
//   routes.choose(row, "");                 // routes the window there
//
// Main thread only.
#pragma once

// moc cannot parse the C++20 library headers these bring in.
#ifndef Q_MOC_RUN
#include "ui/movie/RouteList.h"
#endif

#include <QAbstractListModel>

#include <vector>

namespace telvane {

class RouteMenuModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    enum Role { nameRole = Qt::UserRole + 1, kindRole, enabledRole, reasonRole, needsPasswordRole, checkedRole };

    explicit RouteMenuModel(QObject* parent = nullptr);
    // Not owned; it must outlive this model or be replaced first. Null empties the menu.
    void setRouteList(RouteList* list);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return static_cast<int>(rows_.size()); }

    // Chooses the receiver of a row; the password only for one that needs it.
    Q_INVOKABLE void choose(int row, const QString& password);

signals:
    void countChanged();

private:
    void reload();

    RouteList* list_ = nullptr;
    Subscription subscription_;
    std::vector<RouteList::Route> rows_;
    std::vector<std::size_t> indices_;  // row -> index in the list
};

}  // namespace telvane
