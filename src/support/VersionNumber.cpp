// Parsing and comparing release version numbers without converting them to integers, so no
// part is too long to compare.
#include "support/VersionNumber.h"

#include <algorithm>
#include <vector>

namespace telvane::VersionNumber {

namespace {

// The parts without their leading zeros ("007" is "7", "0" and "000" are "").
std::optional<std::vector<std::string_view>> parts(std::string_view text)
{
    // The limit is on the whole text, dots included: 32 characters pass, 33 do not.
    if (text.empty() || text.size() > maximumLength)
        return std::nullopt;
    std::vector<std::string_view> result;
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find('.', start);
        std::string_view part = text.substr(start, end == std::string_view::npos ? end : end - start);
        // Catches a leading, trailing or doubled dot. For "1.", start is 2, the text's size, where
        // substr() still gives an empty part.
        if (part.empty())
            return std::nullopt;
        for (char c : part)
            if (c < '0' || c > '9')
                return std::nullopt;
        // For a part of zeros only, the search gives npos, and min() cuts that to the part's size,
        // leaving it empty.
        part.remove_prefix(std::min(part.find_first_not_of('0'), part.size()));
        result.push_back(part);
        if (end == std::string_view::npos)
            return result;
        start = end + 1;
    }
}

int compareParts(std::string_view a, std::string_view b)
{
    // Relies on parts() having removed leading zeros: then more digits means a larger number, so
    // "10" beats "9". At equal length, text order is numeric order.
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    int order = a.compare(b);
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

}  // namespace

bool isValid(std::string_view text) { return parts(text).has_value(); }

std::optional<int> compare(std::string_view a, std::string_view b)
{
    auto left = parts(a), right = parts(b);
    if (!left || !right)
        return std::nullopt;
    std::size_t count = std::max(left->size(), right->size());
    for (std::size_t i = 0; i < count; ++i) {
        // A missing part is empty, just like a zero part, so "1.0" and "1" compare as equal.
        std::string_view x = i < left->size() ? (*left)[i] : std::string_view();
        std::string_view y = i < right->size() ? (*right)[i] : std::string_view();
        if (int order = compareParts(x, y))
            return order;
    }
    return 0;
}

}  // namespace telvane::VersionNumber
