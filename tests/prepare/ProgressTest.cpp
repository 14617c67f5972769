// ffmpeg's progress report turned into updates.
#include "prepare/Progress.h"

#include <gtest/gtest.h>

namespace telvane {
namespace {

struct ProgressCase {
    const char* line;
    double duration;
    double elapsed;
    bool faststart;
    std::optional<Preparer::Update> expected;
};

class ProgressLines : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(ProgressLines, GiveTheUpdateOfTheirTime)
{
    // The case is held by reference to the parameter the test framework owns, and c.line doubles
    // as the failure message so that a failing row can be told from the others.
    const auto& c = GetParam();
    EXPECT_EQ(progressUpdate(c.line, c.duration, c.elapsed, c.faststart, "Repacking"), c.expected) << c.line;
}

using U = Preparer::Update;
INSTANTIATE_TEST_SUITE_P(Cases, ProgressLines,
    ::testing::Values(ProgressCase{"out_time_us=50000000", 100, 20, false, U{0.5, "Repacking", 20}},
        ProgressCase{"out_time_ms=1000000", 100, 5, false, U{0.01, "Repacking", std::nullopt}},
        ProgressCase{"out_time_us=2000000", 100, 5, false, U{0.02, "Repacking", std::nullopt}},
        ProgressCase{"out_time_us=250000000", 100, 5, false, U{1.0, "Repacking", 0}},
        ProgressCase{"out_time_us=-5000", 100, 5, false, U{0.0, "Repacking", std::nullopt}},
        ProgressCase{"out_time_us=99500000", 100, 50, true, U{std::nullopt, "Finishing up…", std::nullopt}},
        ProgressCase{"out_time_us=99500000", 100, 50, false, U{0.995, "Repacking", 50 / 0.995 - 50}},
        ProgressCase{"out_time_us=99000000", 100, 50, true, U{0.99, "Repacking", 50 / 0.99 - 50}},
        ProgressCase{"out_time_us=N/A", 100, 5, false, std::nullopt},
        ProgressCase{"out_time=00:00:50.000000", 100, 5, false, std::nullopt},
        ProgressCase{"progress=continue", 100, 5, false, std::nullopt},
        ProgressCase{"out_time_us=50000000", 0, 5, false, std::nullopt},
        ProgressCase{"out_time_us=50000000\r", 100, 5, false, std::nullopt}));

TEST(ProgressReader, ReportsThroughItsHandler)
{
    std::vector<Preparer::Update> seen;
    // The clock starts here, so the elapsed time is close to zero and the time left cannot be
    // foreseen. Only its presence is checked below.
    ProgressReader reader{10, std::chrono::steady_clock::now(), false, "Repacking", [&](const Preparer::Update& u) {
                              seen.push_back(u);
                          }};
    reader("frame=12");
    reader("out_time_us=5000000");
    // The same position under the other key is reported again, as repeats are not filtered; the
    // frame line gives no update, hence two in all.
    reader("out_time_ms=5000000");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].progress, 0.5);
    EXPECT_TRUE(seen[0].eta.has_value());
}

}  // namespace
}  // namespace telvane
