// How long the sidecar search takes in a crowded folder: 5,000 entries, 200 of them subtitle
// files of ordinary size (about 60 KB), half of which need their language read from the text.
#include "subtitles/Language.h"
#include "subtitles/Sidecar.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>

namespace {

namespace fs = std::filesystem;
using telvane::Sidecar;

std::string subtitleText(int variant)
{
    static const char* const lines[] = {
        "I know what you want, and that is not the way we do this.",
        "Ich weiß nicht, was du willst, aber das ist nicht gut für dich.",
        "Je ne sais pas ce que vous voulez, mais ce n'est pas pour nous.",
        "Ik weet niet wat je wilt, maar dat is niet goed voor ons.",
    };
    std::string text;
    for (int i = 1; text.size() < 60'000; ++i)
        text += std::to_string(i) + "\n00:01:02,345 --> 00:01:04,567\n" + lines[variant % 4] + "\n\n";
    return text;
}

void write(const fs::path& file, const std::string& contents)
{
    std::ofstream(file, std::ios::binary).write(contents.data(), static_cast<std::streamsize>(contents.size()));
}

// A folder made once per run: `movies` movie files, 200 subtitles, the rest other files.
class Folder {
public:
    explicit Folder(int movies)
    {
        std::string pattern = (fs::temp_directory_path() / "telvane-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        path_ = pattern;
        movie_ = path_ / "The.Movie.2019.1080p.BluRay.x264.mkv";
        write(movie_, "");
        int entries = 1;
        for (int i = 1; i < movies; ++i, ++entries)
            write(path_ / ("Other.Film." + std::to_string(i) + ".2018.mkv"), "");
        for (int i = 0; i < 200; ++i, ++entries) {
            // A tenth carry the movie's name; half name their language.
            std::string name = (i % 10 == 0 ? "The.Movie.2019.1080p.BluRay.x264." : "Episode." + std::to_string(i) + ".") +
                (i % 2 == 0 ? "en." : "") + std::to_string(i) + ".srt";
            write(path_ / name, subtitleText(i));
        }
        for (; entries < 5000; ++entries)
            write(path_ / ("still-" + std::to_string(entries) + ".jpg"), "");
    }
    ~Folder()
    {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& movie() const { return movie_; }

private:
    fs::path path_, movie_;
};

// The movie is the only one in its folder: every one of the 200 subtitles is read and described.
void BM_FindWithOneMovie(benchmark::State& state)
{
    static Folder folder(1);
    for (auto _ : state) {
        auto found = Sidecar::find(folder.movie());
        if (found.size() != 200)
            state.SkipWithError("expected 200 sidecars");
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_FindWithOneMovie)->Unit(benchmark::kMillisecond);

// 2,000 movies in the folder: only the subtitles named after the movie are described.
void BM_FindAmongManyMovies(benchmark::State& state)
{
    static Folder folder(2000);
    for (auto _ : state) {
        auto found = Sidecar::find(folder.movie());
        if (found.size() != 20)
            state.SkipWithError("expected 20 sidecars");
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_FindAmongManyMovies)->Unit(benchmark::kMillisecond);

// One subtitle of 512 MB beside the movie: streamed for the UTF-8 check, never held whole. The
// counter says how much the peak resident memory grew while it ran.
void BM_FindHugeSubtitle(benchmark::State& state)
{
    static const struct Huge {
        fs::path folder;
        Huge()
        {
            std::string pattern = (fs::temp_directory_path() / "telvane-bench-XXXXXX").string();
            if (!::mkdtemp(pattern.data()))
                std::abort();
            folder = pattern;
            write(folder / "Film.mkv", "");
            write(folder / "Film.srt", subtitleText(0));
            fs::resize_file(folder / "Film.srt", 512ull << 20);  // the rest reads as NUL bytes
        }
        ~Huge()
        {
            std::error_code ignored;
            fs::remove_all(folder, ignored);
        }
    } huge;
    const fs::path& folder = huge.folder;
    struct rusage before {};
    ::getrusage(RUSAGE_SELF, &before);
    for (auto _ : state) {
        auto found = Sidecar::find(folder / "Film.mkv");
        if (found.size() != 1 || found[0].language != "eng")
            state.SkipWithError("expected one English sidecar");
        benchmark::DoNotOptimize(found);
    }
    struct rusage after {};
    ::getrusage(RUSAGE_SELF, &after);
    state.counters["peakGrowthKB"] = static_cast<double>(after.ru_maxrss - before.ru_maxrss);
}
BENCHMARK(BM_FindHugeSubtitle)->Unit(benchmark::kMillisecond)->Iterations(2);

// Detection of one full sample: 120,000 characters.
void BM_DetectSample(benchmark::State& state)
{
    std::string text = subtitleText(1);
    while (text.size() < 120'000)
        text += text;
    text.resize(120'000);
    for (auto _ : state)
        benchmark::DoNotOptimize(telvane::Language::detect(text));
}
BENCHMARK(BM_DetectSample)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
