// Running the built telvane executable for tests of the probe and plan commands.
#pragma once

#include "prepare/Tools.h"

#include <filesystem>
#include <string>
#include <vector>

namespace telvane::test {

// Runs `telvane args...` in `folder` with an English locale (so language names are known).
inline Tools::Output runTelvane(std::vector<std::string> args, const std::filesystem::path& folder = "/")
{
    std::vector<std::string> command{"-c", "cd \"$1\" && shift && exec \"$@\"", "sh", folder.string(), "env", "-u", "LANGUAGE",
        "-u", "LC_ALL", "-u", "LC_MESSAGES", "LANG=en_US.UTF-8", TELVANE_BINARY};
    command.insert(command.end(), args.begin(), args.end());
    return Tools::run("/bin/sh", command);
}

}  // namespace telvane::test
