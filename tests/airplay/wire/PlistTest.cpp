// Property lists: lenient reading of XML and binary, dictionaries built and read back, and the
// nesting and size limits that refuse a hostile receiver's answer before libplist sees it.
#include "airplay/wire/Plist.h"

#include <gtest/gtest.h>

namespace telvane::airplay {
namespace {

// Puts `levels` opening tags of one element around a single `<true/>` and then closes them, so
// nestedXml(2) holds array, array, true. Nothing checks that `container` is a real plist element.
// The dict and x cases rely on that: their dictionaries have no keys, and the depth limit must
// still be what answers.
std::string nestedXml(int levels, const char* container = "array")
{
    std::string open = std::string("<") + container + ">", close = std::string("</") + container + ">";
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST "
                       "1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">";
    // Reserving up front keeps the 60,000-level cases from reallocating again and again. An array
    // level costs 7 + 8 = 15 characters, so 60,000 levels come to about 900,000 bytes. That stays
    // under the 1,048,576-byte limit, which is why those cases are refused for depth and not for
    // size.
    text.reserve(text.size() + static_cast<size_t>(levels) * (open.size() + close.size()) + 32);
    for (int i = 0; i < levels; ++i)
        text += open;
    text += "<true/>";
    for (int i = 0; i < levels; ++i)
        text += close;
    return text + "</plist>";
}

// Appends the low `size` bytes of `value`, most significant first, as binary plists store their
// numbers: 7 in 4 bytes becomes 00 00 00 07. Higher bytes that do not fit are dropped silently, so
// the caller must choose a wide enough size (8 at most).
void bigEndian(std::string& out, std::uint64_t value, int size)
{
    for (int i = size - 1; i >= 0; --i)
        out += static_cast<char>(value >> (8 * i) & 0xFF);
}

// `levels` arrays, each holding the next (`fanOut` references to it), then `true`. With
// `cycle`, the innermost array holds the outermost instead.
std::string nestedBinary(int levels, int fanOut = 1, bool cycle = false)
{
    std::string body = "bplist00";
    std::vector<std::uint64_t> offsets;
    for (int i = 0; i < levels; ++i) {
        offsets.push_back(body.size());
        // An array marker has 0xA in the high nibble and the element count in the low one. A low
        // nibble of 15 means that a separate count follows, so `fanOut` must stay below 15.
        body += static_cast<char>(0xA0 | fanOut);
        // References are object numbers, not byte offsets. Array i points to i + 1, and the last
        // one points to object `levels`, the `true`. With levels 3 and `cycle`, the chain runs 0,
        // 1, 2, 0, and `true` stays in the offset table with nothing pointing to it.
        std::uint64_t next = cycle && i == levels - 1 ? 0 : static_cast<std::uint64_t>(i + 1);
        for (int f = 0; f < fanOut; ++f)
            bigEndian(body, next, 4);
    }
    offsets.push_back(body.size());
    body += '\x09';  // true
    std::uint64_t table = body.size();
    // The offset table follows the objects and maps an object's number to its position. Its
    // entries are 4 bytes wide and must agree with the offset size written in the trailer below.
    for (auto offset : offsets)
        bigEndian(body, offset, 4);
    // The trailer is the last 32 bytes: 6 zeros, two sizes of one byte, then the object count, the
    // top object and the table position in 8 bytes each. Readers locate it from the end of the
    // data, so nothing may be appended after it.
    body += std::string(6, '\0');
    body += '\x04';  // offset size
    body += '\x04';  // reference size
    bigEndian(body, offsets.size(), 8);
    bigEndian(body, 0, 8);  // the top object
    bigEndian(body, table, 8);
    return body;
}

// One string object (ASCII), the whole plist.
std::string binaryString(const std::string& text)
{
    std::string body = "bplist00";
    // The length shares a byte with the string marker, so `text` must be shorter than 15
    // characters. "abc" gives 0x53, and the offset table then starts at 8 + 1 + 3 = 12.
    body += static_cast<char>(0x50 | text.size());
    body += text;
    std::uint64_t table = body.size();
    // The table has a single one-byte entry: the string begins right after the 8-byte header.
    bigEndian(body, 8, 1);
    body += std::string(6, '\0');
    body += '\x01';
    body += '\x01';
    bigEndian(body, 1, 8);
    bigEndian(body, 0, 8);
    bigEndian(body, table, 8);
    return body;
}

// Counts containers along the deepest path. A scalar is 0 and an empty array or dictionary is 1,
// so 32 arrays around `true` give 32. It recurses once per level and is called here on values that
// parse has already accepted.
int depthOf(const Plist& value)
{
    int deepest = 0;
    for (const auto& item : value.items)
        deepest = std::max(deepest, depthOf(item));
    for (const auto& entry : value.entries)
        deepest = std::max(deepest, depthOf(entry.second));
    return deepest + (value.kind == Plist::Kind::scalar ? 0 : 1);
}

TEST(Plist, ReadsXmlAndBinaryLeniently)
{
    auto xml = Plist::parse("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>rate</key><real>1</real>"
                            "<key>readyToPlay</key><true/><key>error</key><dict><key>code</key><integer>-6707</integer>"
                            "</dict></dict></plist>");
    ASSERT_TRUE(xml);
    EXPECT_EQ(xml->number("rate"), 1.0);
    EXPECT_EQ(xml->boolean("readyToPlay"), true);
    EXPECT_EQ(xml->child("error").integer("code"), -6707);
    // `rate` exists but holds a number, so looking it up as a child must not produce a dictionary.
    EXPECT_FALSE(xml->child("rate").isDict());

    auto body = Plist::playBody("http://127.0.0.1:1/x/media.mp4", 0);
    ASSERT_EQ(body.substr(0, 8), "bplist00");
    auto binary = Plist::parse(body);
    ASSERT_TRUE(binary);
    EXPECT_EQ(binary->text("Content-Location"), "http://127.0.0.1:1/x/media.mp4");
    ASSERT_TRUE(binary->find("Start-Position"));
    EXPECT_TRUE(std::holds_alternative<double>(binary->find("Start-Position")->scalar)) << "a real, even for 0";
    // The exact key list also shows that playBody adds no other entries.
    EXPECT_EQ(binary->keys(), (std::vector<std::string>{"Content-Location", "Start-Position"}));
    EXPECT_FALSE(Plist::parse("not a plist"));
    EXPECT_FALSE(Plist::parse(""));
}

TEST(Plist, BuildsDictionariesThatReadBack)
{
    // The 0 and 0xFF bytes would be cut short or altered if the data passed through a C string or
    // a text conversion on its way out and back.
    Plist::Data key{0, 1, 2, 0xFF};
    Plist inner = Plist::dict();
    inner.setUint("epoch", 7);
    std::string body = Plist::dict()
                           .set("method", "pin")
                           .setReal("rate", 1.5)
                           .setUint("streamType", 1)
                           .setBool("isMultiSelectAirPlay", true)
                           .setData("pk", key)
                           .setDict("value", inner)
                           .toBinary();
    auto back = Plist::parse(body);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->text("method"), "pin");
    EXPECT_EQ(back->number("rate"), 1.5);
    EXPECT_EQ(back->integer("streamType"), 1);
    EXPECT_EQ(back->boolean("isMultiSelectAirPlay"), true);
    EXPECT_EQ(back->data("pk"), key);
    EXPECT_EQ(back->child("value").integer("epoch"), 7);
    EXPECT_FALSE(back->data("method")) << "a string is no data";
}

TEST(Plist, NestingAndSizeAreBoundedBeforeLibplistReadsAnything)
{
    // `refusal` is the exact text expected from overLimits. With no text, the body must be
    // accepted.
    struct Case {
        const char* what;
        std::string body;
        std::optional<std::string> refusal;  // none: read, as deep as it is
    };
    // The 32 and 33 level pairs pin the limit from both sides. The shared-object case is only 30
    // deep and small in bytes, but two references per array double the values at each level, so
    // the value count has to stop it. Strings with a raw NUL are built with an explicit length (3
    // and 35), because a plain literal would end at the NUL.
    const Case cases[] = {
        {"XML, 32 arrays", nestedXml(32), std::nullopt},
        {"XML, 33 dictionaries", nestedXml(33, "dict"), "nested deeper than 32 levels"},
        {"XML, 33 arrays", nestedXml(33), "nested deeper than 32 levels"},
        {"XML, 60,000 arrays", nestedXml(60'000), "nested deeper than 32 levels"},
        {"XML, 60,000 dictionaries", nestedXml(60'000, "dict"), "nested deeper than 32 levels"},
        {"XML, 60,000 unknown elements", nestedXml(60'000, "x"), "nested deeper than 32 levels"},
        {"binary, 32 arrays", nestedBinary(32), std::nullopt},
        {"binary, 33 arrays", nestedBinary(33), "nested deeper than 32 levels"},
        {"binary, 50,000 arrays", nestedBinary(50'000), "nested deeper than 32 levels"},
        {"binary, a cycle", nestedBinary(3, 1, true), "with a reference cycle"},
        {"binary, shared objects that expand to 2^30", nestedBinary(30, 2), "with more than 131072 values"},
        {"binary, a broken trailer", "bplist00" + std::string(40, '\xFF'), "not well formed"},
        // libplist 2.2 asserts that a string holds no NUL: the process would end.
        {"binary, a NUL in a string", binaryString(std::string("a\0b", 3)), "with a NUL character in a string"},
        {"XML, a NUL reference in a string", "<plist><string>a&#0;b</string></plist>", "with a NUL character in a string"},
        {"XML, a NUL hex reference in a key", "<plist><dict><key>&#x000;</key><true/></dict></plist>",
            "with a NUL character in a string"},
        {"XML, a raw NUL", std::string("<plist><string>a\0b</string></plist>", 35), "with a NUL character in a string"},
        {"over 1 MiB", "<plist>" + std::string(1024 * 1024, ' ') + "</plist>", "larger than 1048576 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // An accepted body compares as empty against empty, so this line covers both outcomes.
        // parse is then run on the same bytes to show that it follows the verdict.
        EXPECT_EQ(Plist::overLimits(c.body), c.refusal);
        auto value = Plist::parse(c.body);
        if (c.refusal) {
            EXPECT_FALSE(value);
        } else {
            ASSERT_TRUE(value);
            // Both accepted cases are built with exactly 32 levels, so a reader that flattened or
            // cut off nesting would fail here.
            EXPECT_EQ(depthOf(*value), 32);
        }
    }
    // The same builder without a NUL must be readable. This shows that the NUL case above is
    // refused for its character and not for a badly built plist.
    auto plain = Plist::parse(binaryString("abc"));
    ASSERT_TRUE(plain);
    EXPECT_EQ(std::get<std::string>(plain->scalar), "abc");
}

}  // namespace
}  // namespace telvane::airplay
