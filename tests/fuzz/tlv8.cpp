// TLV8 from a pairing peer: decoding refuses or succeeds, and what it reads encodes to TLV8
// that decodes again. (Not to the same items: an empty item after a full one of its type reads
// as the end of that one, which the format cannot tell apart.)
#include "airplay/pairing/Tlv8.h"

#include <cstdint>
#include <cstdlib>
#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace telvane::pairing;
    Bytes bytes(data, data + size);
    try {
        Tlv8::Items items = Tlv8::decode(bytes);
        (void)Tlv8::describe(items);
        Bytes again = Tlv8::encode(items);
        std::size_t total = 0;
        for (const auto& item : Tlv8::decode(again))
            total += item.second.size();
        std::size_t before = 0;
        for (const auto& item : items)
            before += item.second.size();
        if (total != before)
            std::abort();
    } catch (const std::invalid_argument&) {
    }
    return 0;
}
