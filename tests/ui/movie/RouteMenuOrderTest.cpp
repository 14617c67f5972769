// The route menu lists this computer, then video receivers, then the others.
#include "ui/movie/RouteList.h"

#include <gtest/gtest.h>

namespace telvane {
namespace {

TEST(RouteMenu, ThisComputerThenVideoReceiversFirst)
{
    using Kind = RouteList::Route::Kind;
    std::vector<RouteList::Route> routes{{"Kitchen", Kind::audio}, {"Den", Kind::video},
        {"This Computer", Kind::thisComputer}, {"Loft", Kind::video}, {"Bath", Kind::audio}};
    EXPECT_EQ(routeMenuOrder(routes), (std::vector<std::size_t>{2, 1, 3, 0, 4}));
}

}  // namespace
}  // namespace telvane
