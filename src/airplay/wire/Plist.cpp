// Property lists on libplist 2.2.
#include "airplay/wire/Plist.h"

#include <cstdlib>
#include <plist/plist.h>

namespace telvane::airplay {

namespace {

PlistValue convert(plist_t node)
{
    PlistValue value;
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        std::uint8_t flag = 0;
        plist_get_bool_val(node, &flag);
        value.scalar = flag != 0;
        break;
    }
    case PLIST_UINT: {
        std::uint64_t number = 0;
        plist_get_uint_val(node, &number);
        // libplist 2.2 knows only unsigned integers; negative codes come back by the cast.
        value.scalar = static_cast<std::int64_t>(number);
        break;
    }
    case PLIST_REAL: {
        double number = 0;
        plist_get_real_val(node, &number);
        value.scalar = number;
        break;
    }
    case PLIST_STRING: {
        char* text = nullptr;
        plist_get_string_val(node, &text);
        if (text) {
            value.scalar = std::string(text);
            std::free(text);
        }
        break;
    }
    case PLIST_DICT: {
        value.isDict = true;
        plist_dict_iter iterator = nullptr;
        plist_dict_new_iter(node, &iterator);
        for (;;) {
            char* key = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(node, iterator, &key, &item);
            if (!item) {
                std::free(key);
                break;
            }
            if (key)
                value.dict.emplace(key, convert(item));
            std::free(key);
        }
        std::free(iterator);
        break;
    }
    case PLIST_ARRAY: {
        std::uint32_t size = plist_array_get_size(node);
        for (std::uint32_t i = 0; i < size; ++i)
            value.array.push_back(convert(plist_array_get_item(node, i)));
        break;
    }
    default:
        break;
    }
    return value;
}

}  // namespace

const PlistValue* PlistValue::find(const std::string& key) const
{
    auto found = dict.find(key);
    return found == dict.end() ? nullptr : &found->second;
}

std::optional<double> PlistValue::number(const std::string& key) const
{
    const PlistValue* item = find(key);
    if (!item)
        return std::nullopt;
    if (const auto* real = std::get_if<double>(&item->scalar))
        return *real;
    if (const auto* whole = std::get_if<std::int64_t>(&item->scalar))
        return static_cast<double>(*whole);
    if (const auto* text = std::get_if<std::string>(&item->scalar)) {
        char* end = nullptr;
        double parsed = std::strtod(text->c_str(), &end);
        if (end && *end == 0 && !text->empty())
            return parsed;
    }
    return std::nullopt;
}

std::optional<std::int64_t> PlistValue::integer(const std::string& key) const
{
    const PlistValue* item = find(key);
    if (!item)
        return std::nullopt;
    if (const auto* whole = std::get_if<std::int64_t>(&item->scalar))
        return *whole;
    if (const auto* real = std::get_if<double>(&item->scalar))
        return static_cast<std::int64_t>(*real);
    return std::nullopt;
}

std::optional<bool> PlistValue::boolean(const std::string& key) const
{
    const PlistValue* item = find(key);
    if (!item)
        return std::nullopt;
    if (const auto* flag = std::get_if<bool>(&item->scalar))
        return *flag;
    return std::nullopt;
}

std::optional<std::string> PlistValue::text(const std::string& key) const
{
    const PlistValue* item = find(key);
    if (!item)
        return std::nullopt;
    if (const auto* text = std::get_if<std::string>(&item->scalar))
        return *text;
    return std::nullopt;
}

namespace Plist {

std::optional<PlistValue> parse(std::string_view body)
{
    if (body.empty() || body.size() > 0x7fffffff)
        return std::nullopt;
    plist_t root = nullptr;
    if (body.starts_with("bplist00"))
        plist_from_bin(body.data(), static_cast<std::uint32_t>(body.size()), &root);
    else
        plist_from_xml(body.data(), static_cast<std::uint32_t>(body.size()), &root);
    if (!root)
        return std::nullopt;
    PlistValue value = convert(root);
    plist_free(root);
    return value;
}

std::string playBody(const std::string& url, double startFraction)
{
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "Content-Location", plist_new_string(url.c_str()));
    // A real node even for 0: receivers read it with the real getter and ignore an integer.
    plist_dict_set_item(dict, "Start-Position", plist_new_real(startFraction));
    char* data = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(dict, &data, &length);
    plist_free(dict);
    std::string body = data ? std::string(data, length) : std::string();
    std::free(data);
    return body;
}

}  // namespace Plist

}  // namespace telvane::airplay
