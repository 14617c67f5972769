// The movie-header reader over any bytes, as a file Telvane would hand to AirPlay: it answers
// (a duration or none) without looping or reading past what it was given.
#include "airplay/playback/Mp4Duration.h"

#include <cstdint>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    (void)telvane::airplay::mp4Duration(in, size);
    return 0;
}
