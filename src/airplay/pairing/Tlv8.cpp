// TLV8 encoding and decoding.
#include "airplay/pairing/Tlv8.h"

#include <stdexcept>

namespace telvane::pairing::Tlv8 {

// Turns lists of typed byte strings into TLV8 wire bytes and back. encode cuts a long value into
// pieces of at most 255 bytes under one type, and decode joins them again by looking at the length
// of the piece before. find and describe work on the decoded list, and nothing is kept between
// calls.
Bytes encode(const Items& items)
{
    Bytes out;
    for (const auto& [type, value] : items) {
        size_t offset = 0;
        // The body runs at least once, so an empty value still goes out as a type and a zero
        // length. 300 bytes become pieces of 255 and 45; exactly 255 bytes make one piece with no
        // empty one after it.
        do {
            size_t length = std::min<size_t>(255, value.size() - offset);
            out.push_back(type);
            out.push_back(static_cast<std::uint8_t>(length));
            out.insert(out.end(), value.begin() + static_cast<std::ptrdiff_t>(offset),
                value.begin() + static_cast<std::ptrdiff_t>(offset + length));
            offset += length;
        } while (offset < value.size());
    }
    return out;
}

Items decode(const Bytes& data)
{
    Items items;
    size_t at = 0;
    bool previousFull = false;
    while (at < data.size()) {
        if (data.size() - at < 2)
            throw std::invalid_argument("TLV8: truncated item header");
        std::uint8_t type = data[at];
        size_t length = data[at + 1];
        at += 2;
        if (data.size() - at < length)
            throw std::invalid_argument("TLV8: truncated item value");
        Bytes value(data.begin() + static_cast<std::ptrdiff_t>(at),
            data.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
        // Only an item that follows a full (255-byte) one of the same type continues it.
        if (previousFull && !items.empty() && items.back().first == type)
            items.back().second.insert(items.back().second.end(), value.begin(), value.end());
        else
            items.emplace_back(type, std::move(value));
        // Taken from this piece, not from the joined value: 255, 255 and 10 bytes of one type
        // become one value of 520, and the 10 closes it.
        previousFull = length == 255;
    }
    return items;
}

const Bytes* find(const Items& items, std::uint8_t type)
{
    for (const auto& item : items)
        if (item.first == type)
            return &item.second;
    return nullptr;
}

std::string describe(const Items& items)
{
    // Indexed by type number, so the gaps 9 and 11 need entries too. Name and Flags lie beyond the
    // table and are tested separately.
    static const char* names[] = {"Method", "Identifier", "Salt", "PublicKey", "Proof", "EncryptedData", "State",
        "Error", "BackOff", "9", "Signature", "11", "FragmentData", "FragmentLast"};
    std::string out;
    for (const auto& item : items) {
        if (!out.empty())
            out += ' ';
        if (item.first < std::size(names))
            out += names[item.first];
        else if (item.first == name)
            out += "Name";
        else if (item.first == flags)
            out += "Flags";
        else
            out += "type" + std::to_string(item.first);
        // Small public values (state, error, method) are safe and useful to see.
        if ((item.first == state || item.first == error || item.first == method || item.first == backOff) &&
            item.second.size() <= 2)
            out += "=" + std::to_string(item.second.empty() ? 0 : item.second[0]);
    }
    return out.empty() ? "(empty)" : out;
}

}  // namespace telvane::pairing::Tlv8
