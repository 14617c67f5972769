// Property lists from receivers: the limit scan, then libplist and the conversion, never crash
// or run away, and what comes back is as shallow as the scan promised.
#include "airplay/wire/Plist.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

int depthOf(const telvane::airplay::Plist& value)
{
    int deepest = 0;
    for (const auto& item : value.items)
        deepest = std::max(deepest, depthOf(item));
    for (const auto& entry : value.entries)
        deepest = std::max(deepest, depthOf(entry.second));
    return deepest + (value.kind == telvane::airplay::Plist::Kind::scalar ? 0 : 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using telvane::airplay::Plist;
    std::string_view body(reinterpret_cast<const char*>(data), size);
    telvane::airplay::PlistLimits limits;
    limits.depth = 8;  // small, so that the fuzzer reaches the limit easily
    auto value = Plist::parse(body, limits);
    if (value && depthOf(*value) > limits.depth)
        std::abort();
    if (value && value->isDict())
        (void)Plist::parse(value->toBinary(), limits);
    return 0;
}
