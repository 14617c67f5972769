// Rows of the route menu.
#include "ui/movie/RouteMenuModel.h"

#include "support/Scheduler.h"

namespace telvane {

// Mirrors a RouteList as sorted rows for a QML menu. Setting a list and each notification from it
// lead to reload, which replaces the rows and their index map together, so choose can turn a menu
// row back into the list's own index.
RouteMenuModel::RouteMenuModel(QObject* parent) : QAbstractListModel(parent) {}

void RouteMenuModel::setRouteList(RouteList* list)
{
    assertMainThread();
    // Ends the old list's subscription before switching, so a null list leaves no observer behind.
    subscription_.reset();
    list_ = list;
    if (list_)
        subscription_ = list_->observe([this] { reload(); });
    reload();
}

void RouteMenuModel::reload()
{
    std::vector<RouteList::Route> routes = list_ ? list_->routes() : std::vector<RouteList::Route>{};
    std::vector<std::size_t> order = routeMenuOrder(routes);
    std::vector<RouteList::Route> rows;
    rows.reserve(order.size());
    for (std::size_t index : order)
        rows.push_back(routes[index]);
    // The order is compared too: if video A, audio B becomes B, A in the list, the rows look the
    // same but the indices change from 0, 1 to 1, 0, and a stale map would choose the wrong
    // receiver.
    if (rows == rows_ && order == indices_)
        return;
    // With an equal count the rows are refreshed in place, without a reset or countChanged.
    const bool sameCount = rows.size() == rows_.size();
    if (sameCount) {
        rows_ = std::move(rows);
        indices_ = std::move(order);
        if (!rows_.empty())
            emit dataChanged(index(0), index(static_cast<int>(rows_.size()) - 1));
        return;
    }
    // Receivers came or went: a reset keeps an open menu's rows consistent.
    beginResetModel();
    rows_ = std::move(rows);
    indices_ = std::move(order);
    endResetModel();
    emit countChanged();
}

int RouteMenuModel::rowCount(const QModelIndex& parent) const
{
    // The list is flat, so a valid parent has no children.
    return parent.isValid() ? 0 : count();
}

QVariant RouteMenuModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= count())
        return {};
    const auto& route = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case nameRole: return QString::fromStdString(route.name);
    case kindRole:
        switch (route.kind) {
        case RouteList::Route::Kind::thisComputer: return QStringLiteral("computer");
        case RouteList::Route::Kind::video: return QStringLiteral("video");
        case RouteList::Route::Kind::audio: return QStringLiteral("audio");
        }
        return {};
    case enabledRole: return route.enabled;
    case reasonRole: return QString::fromStdString(route.reason);
    case needsPasswordRole: return route.needsPassword;
    case checkedRole: return route.checked;
    default: return {};
    }
}

QHash<int, QByteArray> RouteMenuModel::roleNames() const
{
    return {{nameRole, "name"}, {kindRole, "kind"}, {enabledRole, "enabled"}, {reasonRole, "reason"},
        {needsPasswordRole, "needsPassword"}, {checkedRole, "checked"}};
}

void RouteMenuModel::choose(int row, const QString& password)
{
    assertMainThread();
    if (!list_ || row < 0 || row >= count() || !rows_[static_cast<std::size_t>(row)].enabled)
        return;
    const auto& route = rows_[static_cast<std::size_t>(row)];
    std::optional<std::string> secret;
    // A password given for a route that needs none is dropped here.
    if (route.needsPassword)
        secret = password.toStdString();
    // Rows are in menu order: with audio, video in the list, row 0 passes index 1.
    list_->choose(indices_[static_cast<std::size_t>(row)], std::move(secret));
}

}  // namespace telvane
