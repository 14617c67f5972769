// Fuzz target for the movie-header reader: any bytes, as a file Telvane would hand to AirPlay.
// With Clang it is a libFuzzer target; with other compilers a driver that runs the files it is given.
#include "airplay/playback/Mp4Duration.h"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    (void)telvane::airplay::mp4Duration(in, size);
    return 0;
}

#ifndef TELVANE_LIBFUZZER
#include <fstream>
#include <iterator>

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        std::ifstream file(argv[i], std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
    return 0;
}
#endif
