// `telvane title FILE`: the readable title that the window shows for a movie file.
#include "app/Commands.h"

#include "subtitles/Title.h"

#include <cstdio>

namespace telvane::app {

int runTitleCommand(const Invocation& invocation)
{
    // Only the name matters, so the file need not exist.
    std::string title = Title::pretty(invocation.arguments.front());
    title.push_back('\n');
    if (std::fwrite(title.data(), 1, title.size(), stdout) != title.size() || std::fflush(stdout) != 0) {
        std::perror("telvane: writing the title");
        return exitFailure;
    }
    return exitOk;
}

}  // namespace telvane::app
