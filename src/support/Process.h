// Runs a child process without a shell and collects what it writes to its two streams.
//
//   Process::Options options{"/usr/bin/ffprobe", {"-v", "error", file}};
//   options.onOutputLine = [](const std::string& line) { ... };
//   Process::Result result = Process::run(options);
//   if (result.signal) ... Process::signalText(*result.signal) ...  else if (result.exitCode != 0) ...
//
// run blocks the calling thread until the child has exited and both streams are read; the line
// callbacks are called on that thread. The child is killed when that thread ends (a parent-death
// signal follows the thread that started the child), which run's blocking guarantees: a child
// never outlives its run, nor a Telvane that dies however it dies.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace telvane::Process {

using LineHandler = std::function<void(const std::string& line)>;

struct Options {
    std::filesystem::path executable;  // run as it is, without a search of PATH
    std::vector<std::string> arguments;  // after the program name
    std::optional<std::filesystem::path> workingFolder;   // ours when absent
    std::optional<std::vector<std::string>> environment;  // "NAME=value" each; ours when absent
    // Each stream line by line ("\n" ends a line; a "\r" stays in it; an unterminated last
    // line comes once after exit). Invalid UTF-8 is replaced.
    LineHandler onOutputLine;
    LineHandler onErrorLine;
    // On a stop request the child is sent SIGTERM, and its process group SIGKILL when it is
    // still running `killAfter` seconds later. run still returns its Result.
    std::stop_token stop;
    double killAfter = 5.0;
};

struct Result {
    int exitCode = -1;          // the child's exit code; -1 when a signal ended it
    std::optional<int> signal;  // the signal that ended the child
    std::string output;         // standard output, bytes
    std::string error;          // standard error, bytes
    bool succeeded() const { return !signal && exitCode == 0; }
};

// Standard input is the null device; the child gets no other descriptor of ours, an empty
// signal mask, default signal dispositions and a process group of its own. Throws
// std::system_error when the child cannot be started (the program is missing or not
// executable, the working folder cannot be entered).
Result run(const Options& options);

// "SIGSEGV (Segmentation fault)".
std::string signalText(int signal);

}  // namespace telvane::Process
