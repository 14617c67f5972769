// Ordering of the route menu.
#include "ui/movie/RouteList.h"

#include <algorithm>
#include <numeric>

namespace telvane {

// Sorts indices by the declaration order of Kind; stability keeps list order within a kind. Video,
// audio, video gives 0, 2, 1.
std::vector<std::size_t> routeMenuOrder(const std::vector<RouteList::Route>& routes)
{
    std::vector<std::size_t> order(routes.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
        [&](std::size_t a, std::size_t b) { return routes[a].kind < routes[b].kind; });
    return order;
}

}  // namespace telvane
