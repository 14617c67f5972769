// ffmpeg progress lines to fractions, stage texts and time left.
#include "prepare/Progress.h"

#include "prepare/PrepareStage.h"

#include <algorithm>
#include <charconv>

namespace telvane {

std::optional<Preparer::Update> progressUpdate(std::string_view line, double duration, double elapsed, bool faststart,
    const std::string& stage)
{
    if (!(duration > 0))
        return std::nullopt;  // without a duration the bar stays where it is
    if (!line.starts_with("out_time_us=") && !line.starts_with("out_time_ms="))
        return std::nullopt;
    std::string_view text = line.substr(line.find('=') + 1);
    // Both keys carry microseconds. ffmpeg writes "N/A" before the first frame.
    double micros = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), micros);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    double fraction = std::clamp(micros / 1'000'000 / duration, 0.0, 1.0);
    if (faststart && fraction >= 0.995)
        return Preparer::Update{std::nullopt, std::string(PrepareStage::finishing), std::nullopt};
    std::optional<double> eta;
    if (fraction > 0.02)
        eta = elapsed / fraction - elapsed;
    return Preparer::Update{fraction, stage, eta};
}

void ProgressReader::operator()(const std::string& line) const
{
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (auto update = progressUpdate(line, duration, elapsed, faststart, stage); update && onUpdate)
        onUpdate(*update);
}

}  // namespace telvane
