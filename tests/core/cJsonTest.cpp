// The launcher's own JSON tree: manifest reading, the member and scalar rules, cuts, number
// readers, truncated texts and the nesting bound.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <string>

#include "core/cJson.h"
#include "support/TempDir.h"

namespace {

// The text mixes CR LF and LF line ends, puts blanks around the colons and nests both an object
// and an array of objects. TotalSize is the sum of the two file sizes, 5000000000 + 123, and does
// not fit 32 bits, so it takes GetInt64 to read it. The truncation test cuts this same text at
// each length, so a change here changes what that test covers.
const std::string kManifest = "{\r\n"
                              "  \"Version\" : \"3\",\n"
                              "  \"TotalCount\" : 2,\n"
                              "  \"TotalSize\" : 5000000123,\n"
                              "  \"URL\" : \"http://127.0.0.1:8080/game/\",\n"
                              "  \"Info\" : { \"Kind\" : \"full\", \"Mode\" : 7 },\n"
                              "  \"FileList\" : [\n"
                              "    { \"Name\" : \"Setup.exe\", \"Size\" : 5000000000 },\n"
                              "    { \"Name\" : \"data/a.pak\", \"Size\" : 123 }\n"
                              "  ]\n"
                              "}\n";

// Every scalar of the tree by its path ("FileList[1].Size"); objects and arrays as their kind
// ("{}", "[N]", "[]").
void Flatten(const cJson::Node& node, const std::string& path, std::map<std::string, std::string>& out)
{
    // GetKind decides the cast: eJsonNode goes with JsonNode, eJsonNodes with JsonNodes. The root
    // comes in with an empty path, so its members start with a dot, as in ".Info.Mode".
    switch (node.GetKind()) {
    case cJson::Node::eJsonValue: out[path] = node.GetText(); break;
    case cJson::Node::eJsonNode:
        out[path] = "{}";
        // The path is built from the name the node kept, so a badly split name shows up as it was
        // stored: a member named 5,"w is listed as .5,"w.
        static_cast<const JsonNode&>(node).ForEachChild(
            [&](const cJson::Node& child) { Flatten(child, path + "." + child.GetName(), out); });
        break;
    case cJson::Node::eJsonNodes: {
        const auto& nodes = static_cast<const JsonNodes&>(node);
        out[path] = "[" + std::to_string(nodes.GetCount()) + "]";
        // Each index below GetCount must have a node, even for an element the parser did not read,
        // because the result is dereferenced untested.
        for (std::int32_t i = 0; i < nodes.GetCount(); ++i)
            Flatten(*nodes.GetElement(i), path + "[" + std::to_string(i) + "]", out);
        break;
    }
    // The tree keeps no scalars of such an array, so there is nothing to visit. "[]" stays
    // distinct from "[0]", which is an array of objects without elements.
    case cJson::Node::eJsonValues: out[path] = "[]"; break;
    }
}

std::map<std::string, std::string> Flatten(const cJson& doc)
{
    std::map<std::string, std::string> out;
    // Without a root the map stays empty, which differs from the single entry "" = "{}" of an
    // object without members.
    if (doc.GetRoot())
        Flatten(*doc.GetRoot(), "", out);
    return out;
}

std::map<std::string, std::string> ParseFlat(const std::string& text)
{
    cJson doc;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and cannot
    // stand in a function that returns a map.
    EXPECT_TRUE(doc.Parse(text)) << text;
    return Flatten(doc);
}

TEST(cJson, ReadsTheManifest)
{
    cJson doc;
    ASSERT_TRUE(doc.Parse(kManifest));
    ASSERT_NE(doc.GetChild("TotalCount"), nullptr);
    EXPECT_EQ(doc.GetChild("TotalCount")->GetInt(), 2);
    // Larger than a signed or unsigned 32-bit number can hold, so a reader that went through 32
    // bits would fail here.
    EXPECT_EQ(doc.GetChild("TotalSize")->GetInt64(), 5000000123);
    EXPECT_EQ(doc.GetChild("URL")->GetText(), "http://127.0.0.1:8080/game/");
    EXPECT_EQ(doc.GetChild("Info")->GetChild("Mode")->GetInt(), 7);

    const cJson::Node* list = doc.GetChild("FileList");
    ASSERT_NE(list, nullptr);
    // Checked before the cast below, which is valid for this kind alone.
    ASSERT_EQ(list->GetKind(), cJson::Node::eJsonNodes);
    ASSERT_EQ(static_cast<const JsonNodes*>(list)->GetCount(), 2);
    const struct {
        const char* name;
        std::int64_t size;
    } files[] = {{"Setup.exe", 5000000000}, {"data/a.pak", 123}};
    for (std::int32_t i = 0; i < 2; ++i) {
        const cJson::Node* element = list->GetElement(i);
        ASSERT_NE(element, nullptr);
        // An array element has no name in the text, so its node carries an empty one; it is found
        // by index.
        EXPECT_EQ(element->GetName(), "");
        ASSERT_NE(element->GetChild("Name"), nullptr);
        // GetWideText answers a pointer, which is null for nodes that are not scalars, hence the
        // dereference.
        EXPECT_EQ(*element->GetChild("Name")->GetWideText(), files[i].name);
        EXPECT_EQ(element->GetChild("Size")->GetInt64(), files[i].size);
    }
    // -1 lies just below the range, 2 is the count itself and so the first index past the end, and
    // the maximum catches index arithmetic that would overflow.
    for (std::int32_t outside : {-1, 2, std::numeric_limits<std::int32_t>::max()})
        EXPECT_EQ(list->GetElement(outside), nullptr) << outside;
    // The root has no name in the text; the parser gives it this fixed one.
    EXPECT_EQ(doc.GetRoot()->GetName(), "head-node");
}

TEST(cJson, MemberAndScalarRules)
{
    // How the first case reads: the value of "v" stops at the first comma and gives 12. The next
    // name starts at 5 and runs to the next ':', which yields 5,"w" and, without the closing
    // quote, 5,"w. Its value is 1. These rules are pinned as they are, so a stricter parser would
    // fail here.
    const struct {
        const char* name;
        // A std::string and not a plain pointer, because the last case holds a NUL inside its 20
        // bytes; from a pointer the text would be cut before the parser saw it.
        std::string text;
        // In the case of a nested object that ends its parent, the character after the inner '}'
        // is skipped, and here that is the parent's own '}'. The parent "o" thus reads on, takes
        // ,"c as a name and gets the value 2 that was written for the root.
        std::map<std::string, std::string> tree;  // the whole flattened tree
    } cases[] = {
        {"unquoted 12,5 is cut at the comma; the rest is the next member's name",
         R"({"v":12,5,"w":1})",
         {{"", "{}"}, {".v", "12"}, {".5,\"w", "1"}}},
        {"the first member of a name wins",
         R"({"a":1,"a":2,"o":{"x":1},"o":{"x":2},"z":3})",
         {{"", "{}"}, {".a", "1"}, {".o", "{}"}, {".o.x", "1"}, {".z", "3"}}},
        {"blanks and quotes around names and values",
         "{ \t\"a\" \r\n:\t \"x y\" \t,\n b : \" q\"\"  }",
         {{"", "{}"}, {".a", "x y"}, {".b", " q"}}},
        {"no escapes: a backslash stays, a quote inside stays",
         R"({"p":"C:\dir\"x","q":a"b})",
         {{"", "{}"}, {".p", R"(C:\dir\"x)"}, {".q", R"(a"b)"}}},
        {"empty values", R"({"e":"","f":,"g":})", {{"", "{}"}, {".e", ""}, {".f", ""}, {".g", ""}}},
        {"a '}' ends the object: later members are not read", R"({"a":1}"b":2})", {{"", "{}"}, {".a", "1"}}},
        {"after a nested object its ',' is skipped and the next member follows",
         R"({"o":{"a":{"b":1},"x":3},"c":2})",
         {{"", "{}"}, {".o", "{}"}, {".o.a", "{}"}, {".o.a.b", "1"}, {".o.x", "3"}, {".c", "2"}}},
        {"a nested object ending an object: its '}' is skipped like a ','",
         R"({"o":{"a":{"b":1}},"c":2})",
         {{"", "{}"}, {".o", "{}"}, {".o.a", "{}"}, {".o.a.b", "1"}, {".o.,\"c", "2"}}},
        {"an array of scalars is kept empty and ends the object",
         R"({"a":1,"s":["x","y"],"b":2})",
         {{"", "{}"}, {".a", "1"}, {".s", "[]"}}},
        {"an empty array ends the object", R"({"s":[],"b":2})", {{"", "{}"}, {".s", "[]"}}},
        {"members after an array of objects",
         R"({"l":[{"n":1},{"n":2}],"b":2})",
         {{"", "{}"},
          {".l", "[2]"},
          {".l[0]", "{}"},
          {".l[0].n", "1"},
          {".l[1]", "{}"},
          {".l[1].n", "2"},
          {".b", "2"}}},
        {"the text ends at a NUL byte",
         std::string("{\"a\":1,\"b\":2,\0\"c\":3}", 20),
         {{"", "{}"}, {".a", "1"}, {".b", "2"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The maps are compared whole, so a member too many fails a case just as a missing one
        // does.
        EXPECT_EQ(ParseFlat(c.text), c.tree);
    }
}

TEST(cJson, RejectsTextsThatDoNotStartAnObject)
{
    // Blanks before the '{' are skipped but other characters are not, so "x{" fails. The last text
    // starts with a NUL, which ends it at once, and its length is given so that the object behind
    // the NUL is really passed in.
    const std::string texts[] = {"", " \r\n\t", "[{\"a\":1}]", "\"a\":1", "x{\"a\":1}", std::string("\0{\"a\":1}", 8)};
    for (const auto& text : texts) {
        cJson doc;
        // A tree is loaded first, so that the checks below show the failed parse dropping it; with
        // a fresh document they would pass in any case.
        ASSERT_TRUE(doc.Parse(R"({"a":1})"));
        EXPECT_FALSE(doc.Parse(text)) << text;
        EXPECT_EQ(doc.GetRoot(), nullptr);
        EXPECT_EQ(doc.GetChild("a"), nullptr);
    }
}

TEST(cJson, MissingNamesAnswerNullEveryTime)
{
    cJson doc;
    EXPECT_EQ(doc.GetChild("a"), nullptr);  // no tree yet
    ASSERT_TRUE(doc.Parse(R"({"a":{"b":1}})"));
    // Two rounds, because a lookup that stored an entry for the missing name would show in the
    // second round or in the child count checked after the loop.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(doc.GetChild("missing"), nullptr);
        EXPECT_EQ(doc.GetChild("a")->GetChild("missing"), nullptr);
        EXPECT_EQ(doc.GetChild("A"), nullptr);  // names are case-sensitive
    }
    EXPECT_EQ(doc.GetRoot()->GetChildCount(), 1u);
    // Release puts the document back to where it was before the first parse: lookups answer null
    // instead of reaching into a freed tree.
    doc.Release();
    EXPECT_EQ(doc.GetChild("a"), nullptr);
}

TEST(cJson, NameAndTextCuts)
{
    // The lengths sit around the two limits: 200 is above 127 but below 255, 300 is above both,
    // and the twins share 127 bytes and differ at byte 128.
    const std::string name200(200, 'n');
    const std::string name300(300, 'm');
    const std::string twin = std::string(127, 't');
    cJson doc;
    ASSERT_TRUE(doc.Parse("{\"" + name200 + "\":1,\"" + name300 + "\":2,\"" + twin + "x\":3,\"" + twin + "y\":4," +
                          "\"long\":\"" + std::string(2000, 'v') + "\"}"));
    // Children are found by the first 127 bytes of their name; node names keep 255.
    EXPECT_EQ(doc.GetChild(name200), nullptr);
    // Looking up by the cut name finds the member, and GetName still returns all 200 bytes. A
    // caller with a longer name has to cut it first, as the full name finds nothing.
    ASSERT_NE(doc.GetChild(name200.substr(0, 127)), nullptr);
    EXPECT_EQ(doc.GetChild(name200.substr(0, 127))->GetName(), name200);
    EXPECT_EQ(doc.GetChild(name300.substr(0, 127))->GetName(), name300.substr(0, 255));
    // Two names equal in their first 127 bytes are one member: the first wins.
    EXPECT_EQ(doc.GetChild(twin)->GetInt(), 3);
    // A value keeps at most 1023 bytes; the other 977 of these 2000 are dropped and the parse
    // still succeeds.
    EXPECT_EQ(doc.GetChild("long")->GetText(), std::string(1023, 'v'));
}

TEST(cJson, NodeQueriesByKind)
{
    cJson doc;
    // The array of scalars has to stay last, since it ends the object and members after it would
    // not be read. The text "10" tells the readers apart: 10 in decimal, 16 in hex.
    ASSERT_TRUE(doc.Parse(R"({"v":"10","o":{"x":1},"l":[{"x":1}],"s":[1]})"));
    const struct {
        const char* name;
        cJson::Node::Kind kind;
        // For a node that is not a scalar GetText answers the name of its kind, not an empty text.
        const char* text;
        bool hasChild;
        bool hasElement;
    } cases[] = {
        {"v", cJson::Node::eJsonValue, "10", false, false},
        {"o", cJson::Node::eJsonNode, "cJson::Node::eJsonNode", true, false},
        {"l", cJson::Node::eJsonNodes, "cJson::Node::eJsonNodes", false, true},
        {"s", cJson::Node::eJsonValues, "cJson::Node::eJsonValues", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const cJson::Node* node = doc.GetChild(c.name);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->GetKind(), c.kind);
        EXPECT_EQ(node->GetText(), c.text);
        EXPECT_EQ(node->GetWideText() != nullptr, c.kind == cJson::Node::eJsonValue);
        const bool number = c.kind == cJson::Node::eJsonValue;
        EXPECT_EQ(node->GetInt(), number ? 10 : 0);
        EXPECT_EQ(node->GetInt64(), number ? 10 : 0);
        EXPECT_EQ(node->GetHex(), number ? 16u : 0u);
        EXPECT_EQ(node->GetHex64(), number ? 16u : 0u);
        // The "x" of the array belongs to its element, so asking the array itself for it gives
        // null; the path goes through GetElement first.
        EXPECT_EQ(node->GetChild("x") != nullptr, c.hasChild);
        EXPECT_EQ(node->GetElement(0) != nullptr, c.hasElement);
    }
}

TEST(cJson, ClearDropsWhatANodeHolds)
{
    JsonValue value("v", "10");
    value.Clear();
    EXPECT_EQ(value.GetText(), "");
    EXPECT_EQ(value.GetInt(), 0);

    JsonNodes nodes("l");
    // The count is announced before elements are added. After Clear it is 0 again, and AddElement
    // then answers null instead of growing the array.
    nodes.SetCount(2);
    ASSERT_NE(nodes.AddElement(), nullptr);
    nodes.Clear();
    EXPECT_EQ(nodes.GetCount(), 0);
    EXPECT_EQ(nodes.GetElement(0), nullptr);
    EXPECT_EQ(nodes.AddElement(), nullptr);

    JsonNode node("o");
    ASSERT_TRUE(node.Insert(std::make_unique<JsonValue>("x", "1")));
    // A second child of the same name is refused and the first one stays, which is how the first
    // member of a name wins in a parsed text.
    EXPECT_FALSE(node.Insert(std::make_unique<JsonValue>("x", "2")));
    node.Clear();
    EXPECT_EQ(node.GetChild("x"), nullptr);
    EXPECT_EQ(node.GetChildCount(), 0u);
    ASSERT_TRUE(node.Insert(std::make_unique<JsonValue>("x", "3")));  // the name is free again
    // The value is "3" and not "1", so Clear dropped the old node as well as its name.
    EXPECT_EQ(node.GetChild("x")->GetText(), "3");
}

TEST(cJson, NumberReaders)
{
    constexpr std::int32_t i32max = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t i32min = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t i64max = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t i64min = std::numeric_limits<std::int64_t>::min();
    constexpr std::uint64_t u64max = std::numeric_limits<std::uint64_t>::max();
    const struct {
        const char* text;
        // Decimal, after blanks and a sign, up to the first character that is no digit: "  +42abc"
        // gives 42 and "0x1F" gives 0. Out of range values stop at the limit, so 5000000000 reads
        // as the 32-bit maximum.
        std::int32_t i;
        // The same rules with 64-bit limits: 9223372036854775808 is one above the maximum and
        // reads as the maximum.
        std::int64_t i64;
        // Hex with or without 0x, so the letters count too: "  +42abc" gives 0x42abc. A minus
        // wraps round, -7 giving 0xFFFFFFF9, while a magnitude beyond 32 bits gives all ones:
        // "100000000" is 2 to the power 32 in hex.
        std::uint32_t hex;
        // "-3000000000" still fits here and wraps to 0xFFFFFFD000000000. With 17 hex digits
        // "10000000000000000" is 2 to the power 64, one more than fits, and gives all ones; so
        // does a negative text that is too long.
        std::uint64_t hex64;
    } cases[] = {
        {"12", 12, 12, 0x12, 0x12},
        {"  +42abc", 42, 42, 0x42abc, 0x42abc},
        {"-7", -7, -7, 0xFFFFFFF9u, 0xFFFFFFFFFFFFFFF9u},
        {"ff", 0, 0, 0xff, 0xff},
        {"0x1F", 0, 0, 0x1f, 0x1f},
        {"0xg", 0, 0, 0, 0},
        {"", 0, 0, 0, 0},
        {"5000000000", i32max, 5000000000, 0xFFFFFFFFu, 0x5000000000u},
        {"-3000000000", i32min, -3000000000, 0xFFFFFFFFu, 0xFFFFFFD000000000u},
        {"FFFFFFFF", 0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu},
        {"100000000", 100000000, 100000000, 0xFFFFFFFFu, 0x100000000u},
        {"9223372036854775808", i32max, i64max, 0xFFFFFFFFu, u64max},
        {"-9223372036854775809", i32min, i64min, 0xFFFFFFFFu, u64max},
        {"FFFFFFFFFFFFFFFF", 0, 0, 0xFFFFFFFFu, u64max},
        {"10000000000000000", 0x7FFFFFFF, 10000000000000000, 0xFFFFFFFFu, u64max},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The node is built directly, so blanks such as those before "+42abc" reach the readers
        // instead of being trimmed by the parser.
        const JsonValue v("n", c.text);
        EXPECT_EQ(v.GetInt(), c.i);
        EXPECT_EQ(v.GetInt64(), c.i64);
        EXPECT_EQ(v.GetHex(), c.hex);
        EXPECT_EQ(v.GetHex64(), c.hex64);
    }
}

// Every prefix of the manifest parses without reading past its end, and whatever it yields
// is also in the whole manifest's tree: a cut text loses members, it never changes a value.
TEST(cJson, TruncatedManifestsGivePartialTrees)
{
    const auto whole = ParseFlat(kManifest);
    // The whole tree is the yardstick for the prefixes, so make sure that it holds both elements
    // itself.
    ASSERT_EQ(whole.at(".FileList"), "[2]");
    const std::size_t firstBrace = kManifest.find('{');
    // Runs from the empty text to the full length, both included.
    for (std::size_t length = 0; length <= kManifest.size(); ++length) {
        SCOPED_TRACE("length " + std::to_string(length));
        // An exact-size heap copy, so a read past the end is caught by the address sanitizer.
        const auto copy = std::make_unique<char[]>(length);
        std::copy_n(kManifest.data(), length, copy.get());
        cJson doc;
        // Parse succeeds as soon as the text holds the '{', however little follows. That brace is
        // at offset 0, so length 0 fails and length 1 succeeds with an empty root.
        ASSERT_EQ(doc.Parse(std::string_view(copy.get(), length)), length > firstBrace);
        for (const auto& [path, value] : Flatten(doc)) {
            const auto it = whole.find(path);
            ASSERT_NE(it, whole.end()) << path;
            // The elements are counted up to the ']' beforehand, so a cut inside FileList gives
            // "[0]" where the whole tree has "[2]". This is the one difference allowed.
            if (value == "[0]")  // an array cut before its ']'
                EXPECT_EQ(it->second.front(), '[') << path;
            else
                EXPECT_EQ(value, it->second) << path;
        }
    }
}

TEST(cJson, TruncatedArraysKeepTheirShape)
{
    const struct {
        const char* name;
        const char* text;
        // A last value needs a ',' or '}' after it to count: in the second case "b" is dropped
        // although its 2 is there, because a longer number might have been cut. In the first case
        // even the complete element {"n":1} is lost, as there is no ']' to count up to.
        std::map<std::string, std::string> tree;
    } cases[] = {
        {"no ']': no elements", R"({"a":1,"l":[{"n":1},{"n")", {{"", "{}"}, {".a", "1"}, {".l", "[0]"}}},
        {"']' but the text ends in an element",
         R"({"l":[{"n":1},{"n":2}],"b":2)",
         {{"", "{}"}, {".l", "[2]"}, {".l[0]", "{}"}, {".l[0].n", "1"}, {".l[1]", "{}"}, {".l[1].n", "2"}}},
        {"a name without its ':'", R"({"a":1,"b)", {{"", "{}"}, {".a", "1"}}},
        {"a value without its end", R"({"a":1,"b":"12)", {{"", "{}"}, {".a", "1"}}},
        {"after a ':'", R"({"a":  )", {{"", "{}"}}},
        {"inside a nested object", R"({"o":{"x":1,"y":)", {{"", "{}"}, {".o", "{}"}, {".o.x", "1"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ParseFlat(c.text), c.tree);
    }
}

// `objects` objects nested through members "a" (through arrays of one object when `arrays`),
// the innermost holding "v".
std::string Nested(int objects, bool arrays)
{
    std::string text = "{";
    // Starts at 1 because the opening brace above is already the first object. With 3 objects the
    // text is {"a":{"a":{"v":1}}}, or {"a":[{"a":[{"v":1}]}]} with arrays.
    for (int i = 1; i < objects; ++i)
        text += arrays ? "\"a\":[{" : "\"a\":{";
    text += "\"v\":1}";
    for (int i = 1; i < objects; ++i)
        text += arrays ? "]}" : "}";
    return text;
}

// The deepest object of a chain of "a" members (through element 0 of arrays) and its depth (the
// root is 1).
std::pair<const cJson::Node*, int> Deepest(const cJson& doc)
{
    // The root is used without a test, so the document must have been parsed successfully.
    const cJson::Node* deepest = doc.GetRoot();
    int depth = 1;
    for (const cJson::Node* n = deepest->GetChild("a"); n; n = n->GetChild("a")) {
        // Steps from an array to its first element, so that n is an object again when the loop
        // asks for the next "a". Arrays thus do not add to the depth, and one without elements
        // ends the walk.
        if (n->GetKind() == cJson::Node::eJsonNodes && !(n = n->GetElement(0)))
            break;
        deepest = n;
        ++depth;
    }
    return {deepest, depth};
}

TEST(cJson, NestingIsBounded)
{
    const struct {
        const char* name;
        int objects;
        bool arrays;
        // False as soon as the object with "v" lies below the limit; the deepest object kept then
        // has neither "a" nor "v".
        bool innermostRead;
    } cases[] = {
        {"objects up to the limit", cJson::kMaxDepth, false, true},
        {"one object more", cJson::kMaxDepth + 1, false, false},
        {"100000 objects", 100000, false, false},
        {"arrays of objects up to the limit", cJson::kMaxDepth, true, true},
        {"one array more", cJson::kMaxDepth + 1, true, false},
        {"100000 arrays of objects", 100000, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cJson doc;
        // Too much nesting is not an error: the parse succeeds and the levels below the limit are
        // left out.
        ASSERT_TRUE(doc.Parse(Nested(c.objects, c.arrays)));
        const auto [deepest, depth] = Deepest(doc);
        EXPECT_EQ(depth, cJson::kMaxDepth);
        EXPECT_EQ(deepest->GetChild("v") != nullptr, c.innermostRead);
    }
    // Each array counts every '{' up to the first ']' as an element; the unread ones are empty.
    cJson doc;
    ASSERT_TRUE(doc.Parse(Nested(100000, true)));
    const cJson::Node* outer = doc.GetChild("a");
    ASSERT_EQ(outer->GetKind(), cJson::Node::eJsonNodes);
    // The text has 100000 opening braces, all before the first ']'. The root's own comes before
    // the outer array, which leaves 99999.
    EXPECT_EQ(static_cast<const JsonNodes*>(outer)->GetCount(), 99999);
    ASSERT_NE(outer->GetElement(99998), nullptr);
    EXPECT_EQ(outer->GetElement(99998)->GetKind(), cJson::Node::eJsonNode);
    EXPECT_EQ(outer->GetElement(99998)->GetChild("a"), nullptr);

    cJson braces;
    // Braces alone hold no ':' and so no member name; the root stays empty and the parse still
    // succeeds.
    ASSERT_TRUE(braces.Parse(std::string(100000, '{')));
    EXPECT_EQ(braces.GetRoot()->GetChildCount(), 0u);
}

TEST(cJson, LoadFile)
{
    TempDir dir;
    const auto good = dir.Write("file.json", kManifest);
    const auto array = dir.Write("array.json", "\n[{\"a\":1}]");
    // The length is passed so that the bytes after the NUL get into the file; the load has to stop
    // at the NUL by itself.
    const auto withNul = dir.Write("nul.json", std::string("{\"a\":1,\0\"b\":2}", 15));

    cJson doc;
    ASSERT_TRUE(doc.LoadFile(good.string()));
    EXPECT_EQ(doc.GetPath(), good.string());
    EXPECT_EQ(doc.GetChild("TotalSize")->GetInt64(), 5000000123);

    // The same document is used for the failures that follow, and the load after them shows that
    // it still works.
    EXPECT_FALSE(doc.LoadFile((dir / "missing.json").string()));
    EXPECT_EQ(doc.GetChild("TotalSize"), nullptr);  // the old tree is gone
    EXPECT_FALSE(doc.LoadFile(array.string()));
    EXPECT_FALSE(doc.LoadFile(dir.path().string()));  // a folder

    ASSERT_TRUE(doc.LoadFile(withNul.string()));
    EXPECT_NE(doc.GetChild("a"), nullptr);
    EXPECT_EQ(doc.GetChild("b"), nullptr);
}

}  // namespace
