// libplist behind Plist.
#include "airplay/pairing/Plist.h"

#include <plist/plist.h>

#include <cstdlib>
#include <utility>

namespace telvane::pairing {

// Gives a libplist node a single owner that frees it. Trees start with dict or parse, grow through
// the setters and leave through toBinary; the getters copy values out and give none for a missing
// key or another type. A node put into a tree belongs to that tree, so setDict and setArray empty
// the Plist they take from, and child hands out a copy. The setters do not check the node, so they
// need a Plist that holds a dictionary.
Plist Plist::dict() { return Plist(plist_new_dict()); }

Plist Plist::parse(const Bytes& data)
{
    // Stays null for empty or unreadable data; the result is then an empty Plist, for which
    // isDict() is false, and no exception is thrown.
    plist_t node = nullptr;
    if (!data.empty())
        plist_from_memory(reinterpret_cast<const char*>(data.data()), static_cast<uint32_t>(data.size()), &node);
    return Plist(node);
}

Plist::Plist(Plist&& other) noexcept : node_(std::exchange(other.node_, nullptr)) {}

Plist& Plist::operator=(Plist&& other) noexcept
{
    // Without this test, a self-assignment would free the node and then keep the dangling pointer.
    if (this != &other) {
        if (node_)
            plist_free(static_cast<plist_t>(node_));
        node_ = std::exchange(other.node_, nullptr);
    }
    return *this;
}

Plist::~Plist()
{
    if (node_)
        plist_free(static_cast<plist_t>(node_));
}

bool Plist::isDict() const { return node_ && plist_get_node_type(static_cast<plist_t>(node_)) == PLIST_DICT; }

Plist& Plist::set(const std::string& key, const std::string& value)
{
    // The dictionary takes over the new node, so nothing is freed here; a value already under this
    // key is replaced.
    plist_dict_set_item(static_cast<plist_t>(node_), key.c_str(), plist_new_string(value.c_str()));
    return *this;
}

Plist& Plist::setReal(const std::string& key, double value)
{
    plist_dict_set_item(static_cast<plist_t>(node_), key.c_str(), plist_new_real(value));
    return *this;
}

Plist& Plist::setUint(const std::string& key, std::uint64_t value)
{
    plist_dict_set_item(static_cast<plist_t>(node_), key.c_str(), plist_new_uint(value));
    return *this;
}

Plist& Plist::setBool(const std::string& key, bool value)
{
    plist_dict_set_item(static_cast<plist_t>(node_), key.c_str(), plist_new_bool(value ? 1 : 0));
    return *this;
}

Plist& Plist::setData(const std::string& key, const Bytes& value)
{
    plist_dict_set_item(static_cast<plist_t>(node_), key.c_str(),
        plist_new_data(reinterpret_cast<const char*>(value.data()), value.size()));
    return *this;
}

Plist& Plist::setDict(const std::string& key, Plist child)
{
    // The exchange empties `child`; otherwise its destructor would free a node that the dictionary
    // now owns.
    plist_dict_set_item(static_cast<plist_t>(node_), key.c_str(), static_cast<plist_t>(std::exchange(child.node_, nullptr)));
    return *this;
}

Plist& Plist::setArray(const std::string& key, std::vector<Plist> items)
{
    plist_t array = plist_new_array();
    // Each item gives up its node in the same way, so destroying the vector frees nothing that the
    // array holds.
    for (Plist& item : items)
        plist_array_append_item(array, static_cast<plist_t>(std::exchange(item.node_, nullptr)));
    plist_dict_set_item(static_cast<plist_t>(node_), key.c_str(), array);
    return *this;
}

Bytes Plist::toBinary() const
{
    char* out = nullptr;
    uint32_t length = 0;
    plist_to_bin(static_cast<plist_t>(node_), &out, &length);
    // libplist leaves the pointer null when it cannot write the tree.
    if (!out)
        throw std::runtime_error("plist: cannot write a binary plist");
    Bytes wire(out, out + length);
    plist_to_bin_free(out);
    return wire;
}

namespace {
// The result is borrowed from the tree: callers must not free it, and it is valid only as long as
// the tree is.
plist_t item(void* node, const std::string& key)
{
    if (!node || plist_get_node_type(static_cast<plist_t>(node)) != PLIST_DICT)
        return nullptr;
    return plist_dict_get_item(static_cast<plist_t>(node), key.c_str());
}
}  // namespace

std::optional<Bytes> Plist::data(const std::string& key) const
{
    plist_t found = item(node_, key);
    if (!found || plist_get_node_type(found) != PLIST_DATA)
        return std::nullopt;
    char* value = nullptr;
    uint64_t length = 0;
    // libplist allocates this buffer for the caller, which is why it is freed once copied.
    plist_get_data_val(found, &value, &length);
    Bytes out(value, value + length);
    std::free(value);
    return out;
}

std::optional<std::string> Plist::string(const std::string& key) const
{
    plist_t found = item(node_, key);
    if (!found || plist_get_node_type(found) != PLIST_STRING)
        return std::nullopt;
    char* value = nullptr;
    plist_get_string_val(found, &value);
    std::string out = value ? value : "";
    std::free(value);
    return out;
}

std::optional<double> Plist::number(const std::string& key) const
{
    plist_t found = item(node_, key);
    if (!found)
        return std::nullopt;
    if (plist_get_node_type(found) == PLIST_REAL) {
        double value = 0;
        plist_get_real_val(found, &value);
        return value;
    }
    // An all-ones 64-bit value comes out as -1, and so anything from 2^63 up reads as negative.
    // The double is exact only up to 2^53 in size.
    if (plist_get_node_type(found) == PLIST_UINT) {
        uint64_t value = 0;
        plist_get_uint_val(found, &value);
        // libplist has one unsigned type; negative codes come back through the cast.
        return static_cast<double>(static_cast<std::int64_t>(value));
    }
    return std::nullopt;
}

std::optional<bool> Plist::boolean(const std::string& key) const
{
    plist_t found = item(node_, key);
    if (!found || plist_get_node_type(found) != PLIST_BOOLEAN)
        return std::nullopt;
    uint8_t value = 0;
    plist_get_bool_val(found, &value);
    return value != 0;
}

Plist Plist::child(const std::string& key) const
{
    plist_t found = item(node_, key);
    if (!found || plist_get_node_type(found) != PLIST_DICT)
        return {};
    // The copy lets the result outlive its parent; wrapping `found` itself would have both free
    // the same node.
    return Plist(plist_copy(found));
}

std::vector<std::string> Plist::keys() const
{
    std::vector<std::string> out;
    if (!isDict())
        return out;
    plist_dict_iter iter = nullptr;
    plist_dict_new_iter(static_cast<plist_t>(node_), &iter);
    for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(static_cast<plist_t>(node_), iter, &key, &value);
        // A null key marks the end of the dictionary. Each key is allocated for the caller and
        // freed below, while `value` still belongs to the tree.
        if (!key)
            break;
        out.emplace_back(key);
        std::free(key);
    }
    std::free(iter);
    return out;
}

}  // namespace telvane::pairing
