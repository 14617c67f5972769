// Test movies, recording tools and stand-ins for the artwork tests.
#include "ArtworkTestSupport.h"

#include "prepare/Tools.h"

#include <fstream>
#include <map>
#include <mutex>

namespace telvane::test {

namespace fs = std::filesystem;

// Makes the material for the artwork tests: generated movies and shell scripts that stand in for
// tools. Each movie function names its file and hands cached() the ffmpeg call that writes it, so
// the work is done on first use and later calls get the same path. A RecordingTool script logs its
// arguments, runs() reads that log back, and argumentAfter() picks one value out of a run.
const fs::path& realFfmpeg()
{
    // Looked up once per process; when the lookup finds nothing, the fixed path is used without
    // checking that it exists.
    static const fs::path path = Tools::ffmpeg().value_or("/usr/bin/ffmpeg");
    return path;
}

const fs::path& realFfprobe()
{
    static const fs::path path = Tools::ffprobe().value_or("/usr/bin/ffprobe");
    return path;
}

ToolPaths realTools() { return {realFfmpeg(), realFfprobe()}; }

namespace Media {

namespace {

fs::path mediaFolder()
{
    fs::path folder = isolatedRoot() / "media";
    fs::create_directories(folder);
    return folder;
}

// Makes `name` once per process with `make`.
template <class Make>
const fs::path& cached(const std::string& name, Make make)
{
    // Each lambda type gets its own copy of this function with its own lock and map, so file names
    // must differ between the movie functions, as their prefixes ensure. The lock is held while
    // the movie is made, so a second thread waits for a finished file.
    static std::mutex lock;
    static std::map<std::string, fs::path> made;
    std::lock_guard guard(lock);
    if (auto found = made.find(name); found != made.end())
        return found->second;
    fs::path file = mediaFolder() / name;
    make(file);
    // Map entries do not move when others are added, so the returned reference stays valid. If
    // `make` throws, nothing is stored and the next call tries again.
    return made.emplace(name, file).first->second;
}

}  // namespace

void ffmpeg(const std::vector<std::string>& arguments)
{
    // -y replaces what a failed attempt may have left, and -nostdin stops ffmpeg from reading the
    // test's input.
    std::vector<std::string> all{"-v", "error", "-nostdin", "-y"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    auto output = Tools::run(realFfmpeg(), all);
    if (output.status != 0)
        throw std::runtime_error("ffmpeg failed making test media: " + output.stderrText());
}

const fs::path& longMovie(int seconds)
{
    return cached("long-" + std::to_string(seconds) + ".mp4", [seconds](const fs::path& file) {
        // One frame per 30 s means 120 frames for an hour, and -g 1 makes each a key frame.
        ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x36:rate=1/30:duration=" + std::to_string(seconds), "-c:v",
            "libx264", "-preset", "ultrafast", "-g", "1", file.string()});
    });
}

const fs::path& shortMovie(int seconds)
{
    return cached("short-" + std::to_string(seconds) + ".mp4", [seconds](const fs::path& file) {
        // Four frames a second in groups of four put a key frame at each full second.
        ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x36:rate=4:duration=" + std::to_string(seconds), "-c:v",
            "libx264", "-preset", "ultrafast", "-g", "4", file.string()});
    });
}

const fs::path& movieWithoutDuration()
{
    // The shell receives the two paths as $0 and $1, so spaces in them need no quoting.
    return cached("no-duration.mkv", [](const fs::path& file) {
        // Matroska written to a pipe cannot go back to fill in its duration.
        auto output = Tools::run("/bin/sh",
            {"-c", "\"$0\" -v error -nostdin -f lavfi -i testsrc=size=64x36:rate=1:duration=70 -c:v libx264 "
                   "-preset ultrafast -f matroska - > \"$1\"",
                realFfmpeg().string(), file.string()});
        if (output.status != 0)
            throw std::runtime_error("ffmpeg failed making test media: " + output.stderrText());
    });
}

const fs::path& taggedHevc(const std::string& transfer)
{
    return cached("hevc-" + transfer + ".mkv", [transfer](const fs::path& file) {
        std::string primaries = transfer == "bt709" ? "bt709" : "bt2020";
        std::string matrix = transfer == "bt709" ? "bt709" : "bt2020nc";
        ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=128x72:rate=5:duration=12", "-pix_fmt", "yuv420p10le", "-c:v",
            "libx265", "-preset", "ultrafast", "-x265-params", "log-level=error:keyint=10", "-color_primaries",
            primaries, "-color_trc", transfer, "-colorspace", matrix, file.string()});
    });
}

}  // namespace Media

fs::path writeScript(const fs::path& folder, const std::string& name, const std::string& body)
{
    fs::create_directories(folder);
    fs::path file = folder / name;
    {
        // The block closes the stream before the script can run: the text must be written out, and
        // Linux refuses to execute a file that is open for writing.
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << "#!/bin/sh\n" << body << "\n";
    }
    fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    return file;
}

// The log path stands in single quotes, so it must not contain one. `then` comes last, so its exit
// status becomes the tool's.
RecordingTool::RecordingTool(const fs::path& folder, const std::string& name, const std::string& then)
    : log_(folder / (name + ".log"))
{
    // Arguments one per line, then a marker line that ends the run.
    path_ = writeScript(folder, name,
        "printf '%s\\n' \"$@\" >> '" + log_.string() + "'\necho '<end>' >> '" + log_.string() + "'\n" + then);
}

// Reads the log anew on each call; before the first run there is no log and the list is empty.
// Arguments must not contain newlines, since each line counts as one.
std::vector<std::vector<std::string>> RecordingTool::runs() const
{
    std::vector<std::vector<std::string>> runs;
    std::ifstream in(log_);
    std::vector<std::string> current;
    for (std::string line; std::getline(in, line);) {
        if (line == "<end>") {
            runs.push_back(std::move(current));
            current.clear();
        } else {
            current.push_back(line);
        }
    }
    return runs;
}

std::string argumentAfter(const std::vector<std::string>& arguments, const std::string& flag)
{
    // Writing `i + 1 <` keeps a flag in last place from reading past the end, and an empty list
    // from wrapping below zero.
    for (size_t i = 0; i + 1 < arguments.size(); ++i)
        if (arguments[i] == flag)
            return arguments[i + 1];
    return "<absent>";
}

}  // namespace telvane::test
