// Finds the external ffmpeg and ffprobe and runs a tool as a child process.
//
//   auto out = Tools::run(*Tools::ffprobe(), {"-v", "error", file}, onLine, stopToken);
//   if (out.signal) ... Tools::endedBySignal(tool, *out.signal) ...
//   else if (out.status != 0) ... out.stderrText() ...
//
// run blocks the calling thread (a worker, never the main thread) until the child has exited
// and both of its streams are read. onLine is called on that thread.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace telvane::Tools {

struct Output {
    int status = 0;             // the exit code; -1 when a signal ended the child
    std::optional<int> signal;  // the signal that ended the child
    std::string stdout;         // bytes
    std::string stderr;  // bytes
    std::string stderrText() const;
};

using LineHandler = std::function<void(const std::string& line)>;

struct RunOptions {
    // After a polite termination, how long the child gets before it is killed.
    double killAfter = 5.0;
};

// The folders of our own copies of the tools: the executable's folder, then ../libexec/telvane.
std::vector<std::filesystem::path> bundleDirs();
// "/usr/local/bin", "/usr/bin", then PATH split at ":" without empty entries.
std::vector<std::filesystem::path> searchDirs();
std::vector<std::filesystem::path> searchDirs(const char* pathVariable);

// The first executable called `name` in the bundle folders, then in the search folders.
std::optional<std::filesystem::path> find(const std::string& name);
std::optional<std::filesystem::path> find(const std::string& name, const std::vector<std::filesystem::path>& bundle,
    const std::vector<std::filesystem::path>& search);

// Resolved once per process, on first use.
const std::optional<std::filesystem::path>& ffmpeg();
const std::optional<std::filesystem::path>& ffprobe();
// True when ffmpeg is our own copy rather than one from the system.
bool isBundled();

// Runs `tool` with `arguments` through Process::run (no shell, standard input from /dev/null)
// and collects both streams. Standard output also goes to onLine line by line ("\n" ends a
// line; a "\r" stays in it; an unterminated last line comes once after exit). When `stop` is
// requested the child is sent SIGTERM, and SIGKILL if it is still running `killAfter` seconds
// later; the call still returns its Output. Throws std::system_error only when the child
// cannot be started.
Output run(const std::filesystem::path& tool, const std::vector<std::string>& arguments, LineHandler onLine = {},
    std::stop_token stop = {}, RunOptions options = {});

// What the user reads of a tool that a signal ended: "ffprobe was ended by signal SIGSEGV
// (Segmentation fault)".
std::string endedBySignal(const std::filesystem::path& tool, int signal);

}  // namespace telvane::Tools
