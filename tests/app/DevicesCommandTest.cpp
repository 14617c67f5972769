// `telvane devices` without an Avahi daemon (the bus points nowhere, so nothing is browsed
// beyond this machine), and its argument errors. Discovery of a real receiver is in test_kodi.
#include "app/CommandRun.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace telvane;

namespace {

Tools::Output devices(std::vector<std::string> args)
{
    test::TempDir dir;
    std::vector<std::string> command{"DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + (dir / "no-bus").string(), TELVANE_BINARY,
        "devices"};
    command.insert(command.end(), args.begin(), args.end());
    return Tools::run("/usr/bin/env", command);
}

}  // namespace

TEST(DevicesCommand, WithoutAvahiDaemon)
{
    auto json = devices({"--wait", "0.3", "--json"});
    EXPECT_EQ(json.status, 0) << json.stderr;
    EXPECT_EQ(nlohmann::json::parse(json.stdout), nlohmann::json::array());

    auto text = devices({"--wait=0.3"});
    EXPECT_EQ(text.status, 0);
    EXPECT_EQ(text.stdout, "no AirPlay receivers found (no Avahi daemon is running)\n");
}

TEST(DevicesCommand, BadArguments)
{
    for (const auto& args : std::vector<std::vector<std::string>>{{"--wait", "soon"}, {"--wait", "-1"}, {"--wait"},
             {"extra"}, {"--nope"}}) {
        auto output = devices(args);
        EXPECT_EQ(output.status, 2) << args.front();
        EXPECT_FALSE(output.stderr.empty());
    }
}
