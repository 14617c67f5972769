// A process that starts a long-running child from a worker thread and prints both process ids,
// for the test that its child dies with it.
//
//   child_spawner    prints "{own pid} {child pid}", then waits for the child (60 s)
#include "prepare/Tools.h"

#include <cstdio>
#include <string>
#include <thread>
#include <unistd.h>

int main()
{
    std::thread worker([] {
        telvane::Tools::run("/bin/sh", {"-c", "echo $$; exec sleep 60"}, [](const std::string& line) {
            std::printf("%d %s\n", static_cast<int>(::getpid()), line.c_str());
            std::fflush(stdout);
        });
    });
    worker.join();
    return 0;
}
