/*
 * Turns JSON text into a tree of named nodes in one forward pass and answers lookups on it.
 * LoadFile hands a file's bytes to Parse, which makes the root and lets ParseNode and
 * ParseNodeArray call each other down through nested objects and arrays of objects. They share one
 * Cursor by reference, so each goes on where the last one stopped, and moving it to the end
 * finishes all open levels at once. Scalars stay text until a getter converts them. Container
 * nodes own their children, so pointers from lookups last only until the tree is released or
 * parsed again.
 */
#include "core/cJson.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "core/Utilities.h"
#include "platform/AsciiText.h"
#include "platform/AtomicFile.h"

namespace {

constexpr std::uint64_t kMaxManifestBytes = 64ull * 1024 * 1024;

// Nodes keep a pointer to one of these strings, not a copy, so the tags need static storage to
// outlive every node.
const std::string kTagNode = "cJson::Node";  // the base and JsonValue
const std::string kTagJsonNode = "cJson::Node::eJsonNode";
const std::string kTagJsonNodes = "cJson::Node::eJsonNodes";
const std::string kTagJsonValues = "cJson::Node::eJsonValues";

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Cuts `text` at `maxBytes`, then removes trailing blanks, tabs, CR, LF and '"'.
std::string CutAndTrim(std::string_view text, std::size_t maxBytes)
{
    // The cut comes before the trim, so blanks or a quote left at the cut are removed too. The
    // caller has already skipped the opening quote: `name" ` becomes `name`.
    text = text.substr(0, maxBytes);
    while (!text.empty() && (IsBlank(text.back()) || text.back() == '"'))
        text.remove_suffix(1);
    return std::string(text);
}

// Reads like strtoul/strtoull in base 16 for a `bits`-wide unsigned type: saturates at the
// maximum; a '-' negates modulo 2^bits.
std::uint64_t ReadHex(const std::string& text, int bits)
{
    // 64 bits is a separate case because shifting a 64-bit value by 64 is undefined.
    const std::uint64_t max = bits == 64 ? std::numeric_limits<std::uint64_t>::max() : (1ull << bits) - 1;
    std::size_t i = 0;
    while (i < text.size() && (IsBlank(text[i]) || text[i] == '\v' || text[i] == '\f'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    auto digit = [&](std::size_t at) -> int { return at < text.size() ? platform::HexDigitValue(text[at]) : -1; };
    // The prefix is skipped only when a hex digit follows it; otherwise the "0" is read as the
    // number and reading ends at the "x".
    if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') && digit(i + 2) >= 0)
        i += 2;
    std::uint64_t value = 0;
    for (int d; (d = digit(i)) >= 0; ++i) {
        // Tests before multiplying, so the product cannot wrap. With 32 bits, "1FFFFFFFF" holds
        // 0x1FFFFFFF before its last digit, which is above 0x0FFFFFFF, so the result is
        // 0xFFFFFFFF. A leading '-' makes no difference to a saturated result.
        if (value > (max - static_cast<std::uint64_t>(d)) / 16)
            return max;
        value = value * 16 + static_cast<std::uint64_t>(d);
    }
    // The mask brings the negation back to the requested width: "-1" in 32 bits gives 0xFFFFFFFF.
    return negative ? (0 - value) & max : value;
}

}  // namespace

// The reading position in the text: [pos, end). `end` is the text's end or its first NUL.
struct cJson::Cursor {
    const char* pos;
    const char* end;

    bool AtEnd() const { return pos >= end; }
    // Reads without a bounds check, so callers must rule out AtEnd first; the Skip functions check
    // for themselves.
    char Peek() const { return *pos; }
    void Stop() { pos = end; }
    void SkipBlanks()
    {
        while (pos < end && IsBlank(*pos))
            ++pos;
    }
    void SkipIf(char c)
    {
        if (pos < end && *pos == c)
            ++pos;
    }
    void SkipOne()
    {
        if (pos < end)
            ++pos;
    }
    // Position of the first of `chars` from the cursor on; null when none comes before the end.
    const char* Find(std::string_view chars) const
    {
        const char* hit = std::find_first_of(pos, end, chars.begin(), chars.end());
        return hit == end ? nullptr : hit;
    }
};

cJson::Node::Node(Kind kind, const std::string& typeTag, std::string name)
    : kind_(kind), typeTag_(&typeTag), name_(std::move(name))
{
    if (name_.size() > kMaxNodeName)
        name_.resize(kMaxNodeName);
}

// --- JsonNode -------------------------------------------------------------------------------

JsonNode::JsonNode(std::string name) : Node(eJsonNode, kTagJsonNode, std::move(name)) {}

void JsonNode::Clear()
{
    // The index holds plain pointers into the entries, so it is emptied before the nodes they
    // point to are destroyed.
    index_.clear();
    entries_.clear();
}

const cJson::Node* JsonNode::GetChild(std::string_view name) const
{
    // Children are filed under at most kMaxEntryName bytes, so a longer name never matches.
    if (name.size() > cJson::kMaxEntryName)
        return nullptr;
    const auto it = index_.find(std::string(name));
    return it == index_.end() ? nullptr : it->second;
}

// The first child with a name wins: a later duplicate is refused and destroyed on return. Names
// that differ only after kMaxEntryName bytes count as duplicates, although the node itself may
// keep a longer name.
bool JsonNode::Insert(std::unique_ptr<cJson::Node> child)
{
    std::string key = child->GetName().substr(0, cJson::kMaxEntryName);
    if (index_.contains(key))
        return false;
    index_.emplace(std::move(key), child.get());
    entries_.push_back(std::move(child));
    return true;
}

void JsonNode::ForEachChild(const std::function<void(const cJson::Node&)>& visit) const
{
    for (const auto& child : entries_)
        visit(*child);
}

// --- JsonNodes ------------------------------------------------------------------------------

JsonNodes::JsonNodes(std::string name) : Node(eJsonNodes, kTagJsonNodes, std::move(name)) {}

void JsonNodes::Clear()
{
    elements_.clear();
    count_ = 0;
}

const cJson::Node* JsonNodes::GetElement(std::int32_t index) const
{
    // Stands in for elements that were counted but never parsed because the text ended early.
    // Callers looping up to the count thus get an empty node, and null only for an index out of
    // range.
    static const JsonNode unread;
    if (index < 0 || index >= count_)
        return nullptr;
    const auto i = static_cast<std::size_t>(index);
    return i < elements_.size() ? elements_[i].get() : &unread;
}

// Drops the old elements and fixes how many AddElement may create; a negative count becomes 0.
void JsonNodes::SetCount(std::int32_t count)
{
    Clear();
    count_ = std::max(count, 0);
}

JsonNode* JsonNodes::AddElement()
{
    if (elements_.size() >= static_cast<std::size_t>(count_))
        return nullptr;
    // Elements are held by pointer, so one already handed out stays valid when the vector grows.
    elements_.push_back(std::make_unique<JsonNode>());
    return elements_.back().get();
}

// --- JsonValue, JsonValues ------------------------------------------------------------------

JsonValue::JsonValue(std::string name, std::string text)
    : Node(eJsonValue, kTagNode, std::move(name)), text_(std::move(text))
{
    if (text_.size() > cJson::kMaxValueText)
        text_.resize(cJson::kMaxValueText);
}

std::int32_t JsonValue::GetInt() const { return DecimalPrefix(text_); }

std::int64_t JsonValue::GetInt64() const
{
    return std::strtoll(text_.c_str(), nullptr, 10);  // saturates at the limits
}

std::uint32_t JsonValue::GetHex() const { return static_cast<std::uint32_t>(ReadHex(text_, 32)); }

std::uint64_t JsonValue::GetHex64() const { return ReadHex(text_, 64); }

JsonValues::JsonValues(std::string name) : Node(eJsonValues, kTagJsonValues, std::move(name)) {}

// --- cJson ----------------------------------------------------------------------------------

cJson::cJson() = default;
cJson::~cJson() = default;

bool cJson::LoadFile(const std::string& path)
{
    Release();
    // Kept even when reading fails; by then the previous tree is already gone.
    path_ = path;
    const auto bytes = platform::ReadWholeFile(path, kMaxManifestBytes);
    if (!bytes)
        return false;
    return Parse(*bytes);
}

// True means only that the text starts with '{' after blanks. If it breaks off later, the result
// is still true and the tree holds what was read up to there.
bool cJson::Parse(std::string_view text)
{
    Release();
    const std::size_t nul = text.find('\0');
    if (nul != std::string_view::npos)
        text = text.substr(0, nul);
    Cursor cur{text.data(), text.data() + text.size()};
    cur.SkipBlanks();
    if (cur.AtEnd() || cur.Peek() != '{')
        return false;
    cur.SkipOne();
    root_ = std::make_unique<JsonNode>("head-node");
    ParseNode(cur, *root_, 1);
    return true;
}

const cJson::Node* cJson::GetChild(std::string_view name) const { return root_ ? root_->GetChild(name) : nullptr; }

void cJson::Release() { root_.reset(); }

// Reads members into `node` (at nesting `depth`) until the text or the object ends.
void cJson::ParseNode(Cursor& cur, JsonNode& node, int depth)
{
    while (!cur.AtEnd()) {
        cur.SkipBlanks();
        cur.SkipIf('"');
        const char* colon = cur.Find(":");
        if (!colon) {  // no complete name follows
            cur.Stop();
            return;
        }
        std::string name =
            CutAndTrim(std::string_view(cur.pos, static_cast<std::size_t>(colon - cur.pos)), kMaxNodeName);
        cur.pos = colon + 1;
        cur.SkipBlanks();
        if (cur.AtEnd())
            return;

        if (cur.Peek() == '{') {
            // Limits the recursion, and so the stack that nested input can use. The object that
            // would go too deep is left out and parsing ends, but the enclosing objects keep the
            // members they already have.
            if (depth >= kMaxDepth) {
                cur.Stop();
                return;
            }
            cur.SkipOne();
            auto child = std::make_unique<JsonNode>(std::move(name));
            ParseNode(cur, *child, depth + 1);
            node.Insert(std::move(child));
            cur.SkipBlanks();
            cur.SkipOne();  // the ',' or '}' after the object
            continue;
        }

        if (cur.Peek() == '[') {
            cur.SkipOne();
            cur.SkipBlanks();
            if (cur.AtEnd())  // the array is cut off: left out
                return;
            if (cur.Peek() == '{') {
                if (depth >= kMaxDepth) {
                    cur.Stop();
                    return;
                }
                auto array = std::make_unique<JsonNodes>(std::move(name));
                // Elements are objects one level further down, so they count toward the same depth
                // limit.
                ParseNodeArray(cur, *array, depth + 1);
                node.Insert(std::move(array));
            } else {
                node.Insert(std::make_unique<JsonValues>(std::move(name)));
            }
            cur.SkipBlanks();
            if (cur.AtEnd())
                return;
            // A ',' after an array of objects means another member follows; a '}' closes this
            // object and is consumed here, so the caller resumes behind it.
            const bool more = cur.Peek() == ',';
            cur.SkipOne();
            if (more)
                continue;
            return;
        }

        // A scalar: up to the first ',' or '}'. One that the text ends inside is left out.
        const char* stop = cur.Find(",}");
        if (!stop) {
            cur.Stop();
            return;
        }
        // Cannot step past the stop character, since a quote is not one. Quoted and bare values
        // are stored alike: `"12"` and `12` both become the text 12, and nothing before the stop
        // gives an empty value.
        cur.SkipIf('"');
        const std::string_view raw(cur.pos, static_cast<std::size_t>(std::max(stop - cur.pos, std::ptrdiff_t{0})));
        node.Insert(std::make_unique<JsonValue>(std::move(name), CutAndTrim(raw, kMaxValueText)));
        const bool objectEnds = *stop == '}';
        cur.pos = stop + 1;
        if (objectEnds)
            return;
    }
}

// Reads an array of objects whose elements sit at nesting `depth`; the cursor is on its first '{'.
void cJson::ParseNodeArray(Cursor& cur, JsonNodes& nodes, int depth)
{
    const char* close = cur.Find("]");
    if (!close)  // unterminated: no elements, nothing read
        return;
    // Counted ahead of parsing so that the array's size is set before its first element. In
    // `[{"a":1},{"a":2}]` the count is 2.
    const auto count = std::count(cur.pos, close, '{');
    if (count == 0)
        return;
    nodes.SetCount(
        static_cast<std::int32_t>(std::min<std::ptrdiff_t>(count, std::numeric_limits<std::int32_t>::max())));
    // ParseNode expects the cursor just behind an opening '{'. The first one is skipped here,
    // later ones after their comma in the loop.
    cur.SkipOne();
    for (std::int32_t i = 0; i < nodes.GetCount() && !cur.AtEnd(); ++i) {
        cur.SkipBlanks();
        if (!cur.AtEnd() && cur.Peek() == ',') {
            cur.SkipOne();
            cur.SkipBlanks();
            cur.SkipIf('{');
        }
        // The loop stays below the count and adds one element per pass, so AddElement has room and
        // its result is not null here.
        ParseNode(cur, *nodes.AddElement(), depth);
    }
    // Leaves the cursor behind the closing bracket, where ParseNode looks for the ',' or '}' that
    // follows.
    const char* next = cur.Find("]");
    cur.pos = next ? next + 1 : cur.end;
}
