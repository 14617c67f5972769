// Parsing a command's options and arguments.
#include "app/Commands.h"

#include <gtest/gtest.h>

namespace telvane::app {
namespace {

// Checks parse against one made-up command, plan, whose handler is a stub because parsing alone is
// under test. A result holds either an invocation, with its arguments and options, or an error
// text, which the success cases print if they fail.
int noop(const Invocation&) { return 0; }

// Only --at takes a value. The two 1s are the fewest and the most arguments, so none and two both
// fail below.
const Command plan{"plan", "FILE [--force-transcode] [--json]", "", {{"--force-transcode"}, {"--json"}, {"--at", true}}, 1,
    1, noop};

TEST(Parse, OptionsAndArgumentsInAnyOrder)
{
    auto parsed = parse(plan, {"--json", "Film.mkv", "--at", "12.5", "--force-transcode"});
    ASSERT_TRUE(parsed.invocation) << parsed.error;
    EXPECT_EQ(parsed.invocation->arguments, std::vector<std::string>{"Film.mkv"});
    EXPECT_TRUE(parsed.invocation->has("--json"));
    EXPECT_TRUE(parsed.invocation->has("--force-transcode"));
    EXPECT_EQ(parsed.invocation->value("--at"), "12.5");
}

TEST(Parse, DoubleDashLetsAFileNameStartWithADash)
{
    auto parsed = parse(plan, {"--", "--json"});
    ASSERT_TRUE(parsed.invocation) << parsed.error;
    EXPECT_EQ(parsed.invocation->arguments, std::vector<std::string>{"--json"});
    EXPECT_FALSE(parsed.invocation->has("--json"));
    // A single dash, or a name starting with one, is an argument too.
    EXPECT_TRUE(parse(plan, {"-film.mkv"}).invocation);
}

TEST(Parse, Errors)
{
    // Each input has a single mistake, so the expected text does not depend on which check comes
    // first.
    EXPECT_EQ(parse(plan, {"--loud", "a"}).error, "unknown option --loud for plan");
    EXPECT_EQ(parse(plan, {"a", "--at"}).error, "--at needs a value");
    EXPECT_EQ(parse(plan, {"a", "--json=yes"}).error, "--json takes no value");
    EXPECT_EQ(parse(plan, {}).error, "missing argument for plan");
    EXPECT_EQ(parse(plan, {"a", "b"}).error, "too many arguments for plan");
}

}  // namespace
}  // namespace telvane::app
