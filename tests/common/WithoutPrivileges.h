// Running a check where file permissions apply. Root reads every file, so as root the check runs
// in a child process that has given root up; as an ordinary user it simply runs here.
//
//   std::string seen = withoutPrivileges([&] { return describe(Sidecar::find(movie)); });
//
// The check returns its findings as text, which the test then compares; assertions inside a
// child process would not reach the test.
#pragma once

#include "common/TestSupport.h"
#include "support/Diagnostics.h"

#include <cerrno>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace telvane::test {

inline std::string withoutPrivileges(const std::function<std::string()>& check)
{
    if (::geteuid() != 0)
        return check();

    // The unprivileged child must be able to walk down to the test's folders.
    namespace fs = std::filesystem;
    std::error_code ignored;
    for (const fs::path& folder : {isolatedRoot(), isolatedRoot() / "tmp"})
        fs::permissions(folder, fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add, ignored);

    int channel[2];
    if (::pipe(channel) != 0)
        return "pipe failed";
    // Nothing may hold the log's lock while the process is copied.
    logger().flush();
    pid_t child = ::fork();
    if (child < 0)
        return "fork failed";
    if (child == 0) {
        ::close(channel[0]);
        constexpr uid_t nobody = 65534;
        std::string result = "could not give up root";
        if (::setgroups(0, nullptr) == 0 && ::setresgid(nobody, nobody, nobody) == 0 &&
            ::setresuid(nobody, nobody, nobody) == 0)
            result = check();
        const char* data = result.data();
        std::size_t left = result.size();
        while (left > 0) {
            ssize_t written = ::write(channel[1], data, left);
            if (written <= 0)
                break;
            data += written;
            left -= static_cast<std::size_t>(written);
        }
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string result;
    char buffer[4096];
    for (;;) {
        ssize_t got = ::read(channel[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        result.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status))
        return "the unprivileged check crashed";
    return result;
}

}  // namespace telvane::test
