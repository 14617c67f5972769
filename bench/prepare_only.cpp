// The preparer alone, as `telvane prepare FILE` runs it but without the application's libraries
// (Qt, libmpv and what they load): bench/prepare.sh times it beside the command, so the cost of
// starting the application shows apart from the preparer's own.
#include "prepare/Preparer.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: prepare_only FILE\n");
        return 2;
    }
    try {
        auto result = telvane::Preparer::prepare(argv[1], false, {}, {}, telvane::Preparer::standardEnvironment());
        std::printf("%s\n", result.file.c_str());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
