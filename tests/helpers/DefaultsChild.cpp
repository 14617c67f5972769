// A second process for the defaults store tests: writes to a store file and either waits to be
// killed or exits.
//
//   defaults_child FILE hold KEY SECONDS     sets KEY, synchronizes, prints "synced", waits
//   defaults_child FILE write PREFIX COUNT   sets PREFIX0..PREFIX{COUNT-1}, each synchronized
#include "platform/SqliteDefaults.h"

#include <cstdio>
#include <string>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 5)
        return 2;
    telvane::SqliteDefaults store(argv[1]);
    const std::string mode = argv[2];
    if (mode == "hold") {
        store.setDouble(std::stod(argv[4]), argv[3]);
        if (!store.synchronize())
            return 1;
        std::printf("synced\n");
        std::fflush(stdout);
        for (;;)
            ::pause();
    }
    if (mode == "write") {
        const std::string prefix = argv[3];
        const int count = std::stoi(argv[4]);
        for (int i = 0; i < count; ++i) {
            store.setDouble(i, prefix + std::to_string(i));
            if (!store.synchronize())
                return 1;
        }
        return 0;
    }
    return 2;
}
