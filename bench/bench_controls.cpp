// `telvane play`'s standard-input lines: a 20 MB line without a newline, fed in the 256-byte
// pieces a pipe gives, then a command. The time grows with the size, not with its square.
#include "app/commands/PlayControls.h"

#include <benchmark/benchmark.h>

#include <string>

using telvane::app::PlayControls;

namespace {

void BM_OverlongLine(benchmark::State& state)
{
    const auto size = static_cast<std::size_t>(state.range(0)) * 1024 * 1024;
    const std::string chunk(256, 'x');
    for (auto _ : state) {
        PlayControls::Lines lines;
        for (std::size_t fed = 0; fed < size; fed += chunk.size())
            benchmark::DoNotOptimize(lines.feed(chunk));
        auto commands = lines.feed("\nstop\n");
        if (commands.size() != 2)
            state.SkipWithError("the overlong line or the command was lost");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_OverlongLine)->Arg(5)->Arg(20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
