// The telvane executable's own options and the command argument parser.
#include "common/TestSupport.h"

#include "Version.h"
#include "prepare/Tools.h"

namespace telvane {
namespace {

TEST(CommandLine, VersionAndHelpAnswerWithoutWindows)
{
    Tools::Output version = Tools::run(TELVANE_BINARY, {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.stdout, std::string("telvane ") + TELVANE_VERSION + "\n");

    Tools::Output help = Tools::run(TELVANE_BINARY, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.stdout.find("Usage:"), std::string::npos);
}

TEST(CommandLine, AnUnknownOptionIsAUsageError)
{
    Tools::Output out = Tools::run(TELVANE_BINARY, {"--frobnicate"});
    EXPECT_EQ(out.status, 2);
    EXPECT_NE(out.stderr.find("unknown option --frobnicate"), std::string::npos);
}

}  // namespace
}  // namespace telvane
