// Property lists on libplist 2.2, behind a scan of the bytes that bounds what its parsers see.
#include "airplay/wire/Plist.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <plist/plist.h>

namespace telvane::airplay {

namespace {

// The reasons returned by both scans are phrases meant to follow a subject, so a new one should
// read the same way.
std::string deeper(int depth) { return "nested deeper than " + std::to_string(depth) + " levels"; }

// XML: the nesting of elements, counted over the bytes without building anything. Dictionaries
// and arrays count against the limit; every element counts against the limit plus two (the
// <plist> element and a leaf), as libplist's parser recurses on each. Comments, processing
// instructions, CDATA and declarations are skipped.
std::optional<std::string> scanXml(std::string_view text, int limit)
{
    std::vector<bool> open;  // per open element: a container or not
    int containers = 0;
    std::size_t i = 0;
    // Moves i behind the next `end`, or to the end of the text when there is none, which finishes
    // the main loop.
    auto skipPast = [&](std::string_view end) {
        auto at = text.find(end, i);
        i = at == std::string_view::npos ? text.size() : at + end.size();
    };
    // A NUL character, raw or as a reference: libplist 2.2 asserts that a string's length is its strlen().
    if (text.find('\0') != std::string_view::npos)
        return "with a NUL character in a string";
    // Looks at the whole text, comments and CDATA included, so it may refuse a reference that
    // would never be decoded. "&#0;" and "&#x00;" are refused; in "&#10;" the 1 clears `zero`.
    // "&#" without digits is passed over.
    for (std::size_t at = text.find("&#"); at != std::string_view::npos; at = text.find("&#", at + 2)) {
        std::size_t digits = at + 2;
        bool hex = digits < text.size() && (text[digits] == 'x' || text[digits] == 'X');
        digits += hex ? 1 : 0;
        std::size_t end = digits;
        bool zero = true;
        while (end < text.size() && std::isxdigit(static_cast<unsigned char>(text[end])) && (hex || std::isdigit(static_cast<unsigned char>(text[end])))) {
            zero = zero && text[end] == '0';
            ++end;
        }
        if (end > digits && zero)
            return "with a NUL character in a string";
    }
    while ((i = text.find('<', i)) != std::string_view::npos) {
        std::string_view rest = text.substr(i);
        if (rest.starts_with("<!--")) {
            skipPast("-->");
        } else if (rest.starts_with("<![CDATA[")) {
            skipPast("]]>");
        } else if (rest.starts_with("<?")) {
            skipPast("?>");
        } else if (rest.starts_with("<!")) {
            // A declaration, with any internal subset in brackets.
            int brackets = 0;
            // Brackets are counted because an internal subset holds declarations with their own
            // ">". In `<!DOCTYPE plist [<!ENTITY a "b">]>` the first ">" comes at bracket depth 1
            // and is passed; the second ends the declaration.
            for (++i; i < text.size(); ++i) {
                if (text[i] == '[')
                    ++brackets;
                else if (text[i] == ']')
                    --brackets;
                else if (text[i] == '>' && brackets <= 0)
                    break;
            }
            ++i;
        } else if (rest.starts_with("</")) {
            // Closes the innermost element without comparing names, and a stray closing tag is
            // ignored. Judging whether tags match is left to the parser; this scan only measures
            // depth.
            if (!open.empty()) {
                containers -= open.back() ? 1 : 0;
                open.pop_back();
            }
            skipPast(">");
        } else {
            std::size_t nameEnd = rest.find_first_of(" \t\r\n/>", 1);
            std::string_view name = rest.substr(1, nameEnd == std::string_view::npos ? std::string_view::npos : nameEnd - 1);
            // To the tag's end, past quoted attribute values; "/>" closes it at once.
            char quote = 0;
            // A ">" inside a quoted attribute value must not end the tag, or the rest of the value
            // would be scanned as content.
            bool selfClosing = false;
            for (++i; i < text.size(); ++i) {
                char c = text[i];
                if (quote) {
                    if (c == quote)
                        quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    // i has moved at least one past the "<", so text[i - 1] exists.
                    selfClosing = text[i - 1] == '/';
                    break;
                }
            }
            ++i;
            // An element closed at once never enters the stack. An empty `<dict/>` inside the
            // deepest allowed container therefore passes, one level beyond the limit; parse()
            // gives convert() one level more to match.
            if (selfClosing)
                continue;
            bool container = name == "dict" || name == "array";
            open.push_back(container);
            containers += container ? 1 : 0;
            // With a limit of 2, <plist>, two containers and a leaf make four open elements, which
            // is exactly limit + 2. A third container is refused by the first test, a fifth
            // element of any kind by the second.
            if (containers > limit || static_cast<int>(open.size()) > limit + 2)
                return deeper(limit);
        }
    }
    return std::nullopt;
}

// The bytes 01 02 give 258. Up to eight bytes fit; callers must check the size and that the bytes
// lie inside the body.
std::uint64_t bigEndian(const unsigned char* at, std::size_t size)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i)
        value = value << 8 | at[i];
    return value;
}

// Binary: the trailer, the offset table and every container's references, walked without
// recursion. Refuses what libplist would follow into a stack overflow or an explosion of nodes:
// nesting over the limit, a reference cycle, or shared objects that would expand past the node
// bound. What is not well formed is refused too (libplist would refuse it as well).
std::optional<std::string> scanBinary(std::string_view body, int limit)
{
    constexpr std::uint64_t nodeBound = 1 << 17;
    const auto* bytes = reinterpret_cast<const unsigned char*>(body.data());
    const std::size_t size = body.size();
    // Eight bytes of header and 32 of trailer are the least a body can have; the trailer reads
    // below depend on it.
    if (size < 8 + 32)
        return "not well formed";
    const unsigned char* trailer = bytes + size - 32;
    std::size_t offsetSize = trailer[6], refSize = trailer[7];
    std::uint64_t count = bigEndian(trailer + 8, 8), top = bigEndian(trailer + 16, 8),
                  table = bigEndian(trailer + 24, 8);
    std::size_t end = size - 32;
    // The order matters: the sizes are checked before dividing by one, and the table against `end`
    // before subtracting. Dividing avoids a product that could wrap: with end 100, table 80 and
    // 2-byte offsets, at most 10 objects fit. This also ties count to the body size, which bounds
    // the vectors allocated later.
    if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8 || count == 0 || top >= count
        || table < 8 || table > end || count > (end - table) / offsetSize)
        return "not well formed";
    // Needs index < count; the check above then guarantees that the entry lies before the trailer.
    auto offset = [&](std::uint64_t index) { return bigEndian(bytes + table + index * offsetSize, offsetSize); };

    // An object's references (none for a leaf); false when it does not fit in the body.
    auto references = [&](std::uint64_t index, std::vector<std::uint64_t>& out, bool& isContainer) {
        out.clear();
        isContainer = false;
        std::uint64_t at = offset(index);
        // Objects must lie between the header and the offset table, so every later bound is taken
        // against `table`.
        if (at < 8 || at >= table)
            return false;
        unsigned char marker = bytes[at];
        unsigned type = marker >> 4;
        std::uint64_t n = marker & 0x0F;
        // The high half of the marker is the type: A an array, C a set, D a dictionary. Everything
        // else is a leaf here and has no references.
        if (type != 0xA && type != 0xC && type != 0xD)
            return true;
        isContainer = true;
        ++at;
        if (n == 0x0F) {
            // The count as an integer object of 2^k bytes.
            if (at >= table || (bytes[at] >> 4) != 0x1)
                return false;
            // The low half of the integer's marker is the exponent. A marker 0x11 means two bytes,
            // so 11 01 00 gives a count of 256. Widths over 8 would not fit the result.
            std::size_t width = std::size_t{1} << (bytes[at] & 0x0F);
            if (width > 8 || at + 1 + width > table)
                return false;
            n = bigEndian(bytes + at + 1, width);
            at += 1 + width;
        }
        // A dictionary stores n key references followed by n value references. Doubling a huge n
        // could wrap to a small number, so n itself is compared with `table` as well.
        std::uint64_t refs = type == 0xD ? 2 * n : n;
        if (n > table || refs > (table - at) / refSize)
            return false;
        // Reserving is bounded by now: the references were shown to fit in the bytes before the
        // table.
        out.reserve(static_cast<std::size_t>(refs));
        for (std::uint64_t r = 0; r < refs; ++r) {
            std::uint64_t target = bigEndian(bytes + at + r * refSize, refSize);
            if (target >= count)
                return false;
            out.push_back(target);
        }
        return true;
    };

    // Strings with a NUL character: libplist 2.2 asserts that a string's length is its strlen().
    for (std::uint64_t index = 0; index < count; ++index) {
        // Goes through the offset table rather than the tree, so strings that no container refers
        // to are checked too.
        std::uint64_t at = offset(index);
        if (at < 8 || at >= table)
            return "not well formed";
        unsigned type = bytes[at] >> 4;
        if (type != 0x5 && type != 0x6)
            continue;
        std::uint64_t n = bytes[at] & 0x0F;
        ++at;
        if (n == 0x0F) {
            if (at >= table || (bytes[at] >> 4) != 0x1)
                return "not well formed";
            std::size_t width = std::size_t{1} << (bytes[at] & 0x0F);
            if (width > 8 || at + 1 + width > table)
                return "not well formed";
            n = bigEndian(bytes + at + 1, width);
            at += 1 + width;
        }
        // For type 6 the count is in two-byte UTF-16 units, for type 5 in bytes. A NUL in UTF-16
        // needs both bytes zero: 00 41 is the letter A and passes.
        std::uint64_t unit = type == 0x6 ? 2 : 1;
        if (n > (table - at) / unit)
            return "not well formed";
        for (std::uint64_t c = 0; c < n; ++c)
            if (bytes[at + c * unit] == 0 && (unit == 1 || bytes[at + c * unit + 1] == 0))
                return "with a NUL character in a string";
    }

    // Depth-first with an explicit stack: height and expanded size per object, once each.
    enum : unsigned char { unseen, open, done };
    // `open` means on the current path, `done` means measured. An object that many containers
    // share is expanded once, so the walk stays proportional to the references in the body.
    std::vector<unsigned char> state(static_cast<std::size_t>(count), unseen);
    std::vector<int> height(static_cast<std::size_t>(count), 0);
    std::vector<std::uint64_t> nodes(static_cast<std::size_t>(count), 0);
    // One level of the walk: an object, its references and the position of the next one to visit.
    // It takes the place of a recursive call.
    struct Frame {
        std::uint64_t index;
        bool container;
        std::vector<std::uint64_t> children;
        std::size_t next = 0;
    };
    std::vector<Frame> stack;
    std::vector<std::uint64_t> children;
    bool container = false;
    if (!references(top, children, container))
        return "not well formed";
    stack.push_back({top, container, children});
    state[top] = open;
    while (!stack.empty()) {
        // This reference dies when push_back() moves the stack, which is why the loop continues
        // straight after pushing and fetches the top again.
        Frame& frame = stack.back();
        if (frame.next < frame.children.size()) {
            std::uint64_t child = frame.children[frame.next++];
            // A child still open is an ancestor of this object or the object itself, so following
            // it would never end.
            if (state[child] == open)
                return "with a reference cycle";
            if (state[child] == done)
                continue;
            // Allows limit + 1 frames, enough for `limit` containers and a leaf. An empty
            // container in the last place gets through here and is caught by the height check
            // below.
            if (static_cast<int>(stack.size()) > limit)
                return deeper(limit);
            if (!references(child, children, container))
                return "not well formed";
            state[child] = open;
            stack.push_back({child, container, children});
            continue;
        }
        int h = 0;
        // Counts the object itself plus the full size of each child, once per reference, as the
        // expanded tree would. An array holding one leaf twice counts 3, and an array holding that
        // array twice counts 7, so sharing doubles the size with each level.
        std::uint64_t total = 1;
        for (std::uint64_t child : frame.children) {
            h = std::max(h, height[child]);
            total += nodes[child];
            // Tested after each addition. Every finished child is within the bound itself, so the
            // sum cannot wrap.
            if (total > nodeBound)
                return "with more than " + std::to_string(nodeBound) + " values";
        }
        height[frame.index] = h + (frame.container ? 1 : 0);
        // The stack check misses depth that lies under a child already done, since such a child is
        // not walked again. Its stored height brings that depth in here.
        if (height[frame.index] > limit)
            return deeper(limit);
        nodes[frame.index] = total;
        state[frame.index] = done;
        stack.pop_back();
    }
    return std::nullopt;
}

// Copies a libplist tree into values that own their data; the node stays with the caller. It
// recurses once per level, so it relies on the scan having run first.
Plist convert(plist_t node, int depth)
{
    Plist value;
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
        std::uint64_t length = 0;
        // The pointer belongs to the node, so the text is copied with its length.
        if (const char* text = plist_get_string_ptr(node, &length))
            value.scalar = std::string(text, length);
        break;
    }
    case PLIST_DATA: {
        char* data = nullptr;
        std::uint64_t length = 0;
        plist_get_data_val(node, &data, &length);
        value.scalar = Plist::Data(data, data + length);
        // Unlike the string above, this buffer is a copy that libplist allocates for the caller,
        // so it is freed once its bytes are taken.
        std::free(data);
        break;
    }
    case PLIST_DICT: {
        value.kind = Plist::Kind::dict;
        if (depth <= 0)  // the scan bounds this already; the tree is never deeper than it said
            break;
        plist_dict_iter iterator = nullptr;
        plist_dict_new_iter(node, &iterator);
        for (;;) {
            char* key = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(node, iterator, &key, &item);
            // A missing item marks the end of the dictionary.
            if (!item) {
                std::free(key);
                break;
            }
            if (key)
                value.entries.emplace(key, convert(item, depth - 1));
            // The key is allocated anew for each item and the iterator once per dictionary; both
            // belong to the caller.
            std::free(key);
        }
        std::free(iterator);
        break;
    }
    case PLIST_ARRAY: {
        value.kind = Plist::Kind::array;
        // An array at the depth bound keeps its kind but stays empty, like a dictionary.
        if (depth <= 0)
            break;
        std::uint32_t size = plist_array_get_size(node);
        for (std::uint32_t i = 0; i < size; ++i)
            value.items.push_back(convert(plist_array_get_item(node, i), depth - 1));
        break;
    }
    // Other node types, dates for example, leave the value as it was constructed.
    default:
        break;
    }
    return value;
}

// Builds a new tree that the caller must free. Setting or appending an item hands the child node
// to its parent, so freeing the root frees everything, and a child must not be freed on its own.
plist_t toNode(const Plist& value)
{
    switch (value.kind) {
    case Plist::Kind::dict: {
        plist_t dict = plist_new_dict();
        for (const auto& [key, item] : value.entries)
            plist_dict_set_item(dict, key.c_str(), toNode(item));
        return dict;
    }
    case Plist::Kind::array: {
        plist_t array = plist_new_array();
        for (const auto& item : value.items)
            plist_array_append_item(array, toNode(item));
        return array;
    }
    case Plist::Kind::scalar: break;
    }
    if (const auto* flag = std::get_if<bool>(&value.scalar))
        return plist_new_bool(*flag ? 1 : 0);
    if (const auto* real = std::get_if<double>(&value.scalar))
        return plist_new_real(*real);
    // The cast keeps the bits, so a negative number written here comes back unchanged through the
    // opposite cast in convert().
    if (const auto* whole = std::get_if<std::int64_t>(&value.scalar))
        return plist_new_uint(static_cast<std::uint64_t>(*whole));
    if (const auto* text = std::get_if<std::string>(&value.scalar))
        return plist_new_string(text->c_str());
    if (const auto* data = std::get_if<Plist::Data>(&value.scalar))
        return plist_new_data(reinterpret_cast<const char*>(data->data()), data->size());
    return plist_new_string("");
}

Plist& setItem(Plist& dict, const std::string& key, Plist item)
{
    // Setting any key turns the value into a dictionary, whatever kind it was. An existing key
    // gets the new item, and the returned reference is what lets setters be chained.
    dict.kind = Plist::Kind::dict;
    dict.entries.insert_or_assign(key, std::move(item));
    return dict;
}

// The type of the argument picks the alternative held in `scalar`, and with it the node type
// toNode() writes. A double becomes a real even when it is whole, so callers must pass exactly the
// type they want on the wire.
template <class T>
Plist scalarOf(T value)
{
    Plist item;
    item.scalar = std::move(value);
    return item;
}

}  // namespace

// Sets the kind at once, so that a dictionary without entries is still written as one.
Plist Plist::dict()
{
    Plist value;
    value.kind = Kind::dict;
    return value;
}

std::optional<std::string> Plist::overLimits(std::string_view body, const PlistLimits& limits)
{
    // The size is checked first, so the scans never run over more than the allowed bytes.
    if (body.size() > limits.bytes)
        return "larger than " + std::to_string(limits.bytes) + " bytes";
    // parse() chooses its parser by the same prefix. The two tests must stay alike, or a body
    // would be measured by one scan and read by the other parser.
    if (body.starts_with("bplist00"))
        return scanBinary(body, limits.depth);
    return scanXml(body, limits.depth);
}

std::optional<Plist> Plist::parse(std::string_view body, const PlistLimits& limits)
{
    if (body.empty() || overLimits(body, limits))
        return std::nullopt;
    plist_t root = nullptr;
    if (body.starts_with("bplist00"))
        plist_from_bin(body.data(), static_cast<std::uint32_t>(body.size()), &root);
    else
        plist_from_xml(body.data(), static_cast<std::uint32_t>(body.size()), &root);
    // The root starts as null and stays so when libplist cannot read the body.
    if (!root)
        return std::nullopt;
    // One level more than the scan's limit, for the empty XML container it does not count. With a
    // limit of 3 the root gets 4, the third level 2, and an empty `<dict/>` on the fourth level 1,
    // which is still above zero.
    Plist value = convert(root, limits.depth + 1);
    plist_free(root);
    return value;
}

// The setters work on the temporary from dict(), which lives until the statement ends; toBinary()
// returns a string of its own.
std::string Plist::playBody(const std::string& url, double startFraction)
{
    // A real node even for 0: receivers read it with the real getter and ignore an integer.
    return dict().set("Content-Location", url).setReal("Start-Position", startFraction).toBinary();
}

const Plist* Plist::find(const std::string& key) const
{
    // The pointer leads into `entries`, so it is good only while this object lives and the entry
    // is not removed. A value without entries simply finds nothing.
    auto found = entries.find(key);
    return found == entries.end() ? nullptr : &found->second;
}

std::optional<double> Plist::number(const std::string& key) const
{
    const Plist* item = find(key);
    if (!item)
        return std::nullopt;
    if (const auto* real = std::get_if<double>(&item->scalar))
        return *real;
    if (const auto* whole = std::get_if<std::int64_t>(&item->scalar))
        return static_cast<double>(*whole);
    if (const auto* text = std::get_if<std::string>(&item->scalar)) {
        char* end = nullptr;
        double parsed = std::strtod(text->c_str(), &end);
        // The text must be a number to its last character: "12.5" gives 12.5, while "12s" stops at
        // the s and is refused. Empty text needs its own test, because there the end pointer also
        // stands on the terminator.
        if (end && *end == 0 && !text->empty())
            return parsed;
    }
    return std::nullopt;
}

std::optional<std::int64_t> Plist::integer(const std::string& key) const
{
    const Plist* item = find(key);
    if (!item)
        return std::nullopt;
    if (const auto* whole = std::get_if<std::int64_t>(&item->scalar))
        return *whole;
    // Cuts toward zero, so 2.9 gives 2 and -2.9 gives -2. The range keeps the cast defined, as an
    // int64 ends near 9.22e18, and NaN fails both comparisons. Unlike number(), text is not
    // converted.
    if (const auto* real = std::get_if<double>(&item->scalar); real && *real > -9.2e18 && *real < 9.2e18)
        return static_cast<std::int64_t>(*real);
    return std::nullopt;
}

std::optional<bool> Plist::boolean(const std::string& key) const
{
    const Plist* item = find(key);
    // Strict about the type: an integer 1 does not count as true. text() and data() likewise
    // return only their own type.
    if (const auto* flag = item ? std::get_if<bool>(&item->scalar) : nullptr)
        return *flag;
    return std::nullopt;
}

std::optional<std::string> Plist::text(const std::string& key) const
{
    const Plist* item = find(key);
    if (const auto* text = item ? std::get_if<std::string>(&item->scalar) : nullptr)
        return *text;
    return std::nullopt;
}

std::optional<Plist::Data> Plist::data(const std::string& key) const
{
    const Plist* item = find(key);
    if (const auto* data = item ? std::get_if<Data>(&item->scalar) : nullptr)
        return *data;
    return std::nullopt;
}

Plist Plist::child(const std::string& key) const
{
    const Plist* item = find(key);
    // Returns a copy, so changes to it do not reach this object. A missing key or an item that is
    // no dictionary gives a default value, so lookups can be chained without a check at each step.
    return item && item->isDict() ? *item : Plist();
}

std::vector<std::string> Plist::keys() const
{
    // Copies of the names, so the caller may change the dictionary while going through them.
    std::vector<std::string> out;
    for (const auto& entry : entries)
        out.push_back(entry.first);
    return out;
}

Plist& Plist::set(const std::string& key, std::string value) { return setItem(*this, key, scalarOf(std::move(value))); }
Plist& Plist::setReal(const std::string& key, double value) { return setItem(*this, key, scalarOf(value)); }
Plist& Plist::setUint(const std::string& key, std::uint64_t value)
{
    // Stored as signed, the one integer type `scalar` is read as. Values from 2^63 up turn
    // negative for integer() and number(), but toNode() casts them back, so the written bits are
    // right.
    return setItem(*this, key, scalarOf(static_cast<std::int64_t>(value)));
}
Plist& Plist::setBool(const std::string& key, bool value) { return setItem(*this, key, scalarOf(value)); }
Plist& Plist::setData(const std::string& key, Data value) { return setItem(*this, key, scalarOf(std::move(value))); }
// Takes the value with its own kind and does not check that it is a dictionary.
Plist& Plist::setDict(const std::string& key, Plist value) { return setItem(*this, key, std::move(value)); }

std::string Plist::toBinary() const
{
    plist_t node = toNode(*this);
    char* data = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(node, &data, &length);
    // The encoded bytes are in a buffer separate from the tree, so the tree can go before they are
    // copied.
    plist_free(node);
    // When libplist hands back no buffer the result is an empty string, which is how a caller can
    // tell that encoding failed.
    std::string body = data ? std::string(data, length) : std::string();
    std::free(data);
    return body;
}

}  // namespace telvane::airplay
