#pragma once
// cJson: the launcher's own small JSON reader, used for the install manifest "file.json" (its
// file list and total size). It builds a tree of named nodes and keeps every scalar as text.
//
// It reads only the subset the manifest uses and reports no syntax errors; these rules are the
// contract a manifest must meet:
// - The text starts (after blanks, tabs, CR and LF) with '{'; anything else is rejected.
// - A member name runs from the cursor (one leading '"' skipped) to the next ':'; it is cut at
//   255 bytes, then trailing blanks, tabs, CR, LF and '"' are removed. Children are looked up by
//   the name's first 127 bytes, compared exactly; the first member of a name wins, later ones
//   are read and dropped.
// - A scalar runs to the first ',' or '}' (one leading '"' skipped), is cut at 1023 bytes and
//   trimmed like a name. No escapes are interpreted: a scalar cannot hold ',' or '}'. A '}'
//   after a scalar ends the object.
// - After a nested object one character (meant to be its ',') is skipped and the next member
//   follows, so a nested object must not be the last member of a nested object.
// - "[ {...}, {...} ]" is an array of objects (JsonNodes): its size is the number of '{' up to
//   the first ']', elements that the text ends before are empty objects. Any other array is an
//   empty JsonValues; after any array a ',' continues the object, anything else ends it.
// - The text ends at its end or at its first NUL byte. A truncated text gives a partial tree:
//   a member whose name or scalar is not complete is left out, an array without its ']' has no
//   elements. Objects nest at most kMaxDepth deep (the root counts as 1); the reading stops
//   for good at a deeper object, keeping what was read before it.
//
// Thread contract: a document and its nodes are used by one thread at a time; documents share
// nothing.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class JsonNode;
class JsonNodes;

class cJson {
public:
    // Objects nested deeper than this end the reading (see above).
    static constexpr int kMaxDepth = 256;
    // Cuts of the manifest contract, in bytes.
    static constexpr std::size_t kMaxEntryName = 127;
    static constexpr std::size_t kMaxNodeName = 255;
    static constexpr std::size_t kMaxValueText = 1023;

    // One node of the tree. The base answers every query with "nothing" (the type tag as text,
    // null, 0); each kind overrides what it holds.
    class Node {
    public:
        enum Kind : std::int32_t { eJsonValue = 0, eJsonNode = 1, eJsonValues = 2, eJsonNodes = 3 };

        virtual ~Node() = default;
        Node(const Node&) = delete;
        Node& operator=(const Node&) = delete;

        Kind GetKind() const { return kind_; }
        // The member name in the parent (at most kMaxNodeName bytes; "" for array elements,
        // "head-node" for the root).
        const std::string& GetName() const { return name_; }

        // Drops what the node holds (text, children, elements); the node itself stays.
        virtual void Clear() {}
        // A value's text; for every other node its type tag ("cJson::Node::eJsonNode", ...).
        virtual const std::string& GetText() const { return *typeTag_; }
        // A value's text as well: all text is UTF-8 here, so there is no separate wide copy.
        // Null for nodes that are not values.
        virtual const std::string* GetWideText() const { return nullptr; }
        // Numbers read from a value's text like the C library does: leading white space, an
        // optional sign, digits up to the first other character; 0 when no digit comes. Out of
        // range: the decimal readers give the nearest limit of the type; the hex readers give
        // the type's maximum, otherwise a '-' negates modulo 2^bits. The hex readers accept
        // "0x". Every other node answers 0.
        virtual std::int32_t GetInt() const { return 0; }
        virtual std::int64_t GetInt64() const { return 0; }
        virtual std::uint32_t GetHex() const { return 0; }
        virtual std::uint64_t GetHex64() const { return 0; }
        // An object's child by member name; null when absent (every time) and for other nodes.
        virtual const Node* GetChild(std::string_view name) const { return nullptr; }
        // An array's element by position; null out of range and for other nodes.
        virtual const Node* GetElement(std::int32_t index) const { return nullptr; }

    protected:
        Node(Kind kind, const std::string& typeTag, std::string name);

    private:
        Kind kind_;
        const std::string* typeTag_;  // one of the static tags of cJson.cpp
        std::string name_;
    };

    cJson();
    ~cJson();
    cJson(const cJson&) = delete;
    cJson& operator=(const cJson&) = delete;

    // Drops the old tree, remembers `path`, reads the whole file (at most 64 MiB) and parses it.
    // False when the file cannot be read or is rejected by Parse.
    bool LoadFile(const std::string& path);
    // Drops the old tree; false (and no tree) when the text does not start with '{', otherwise
    // builds the tree and answers true, whatever follows.
    bool Parse(std::string_view text);
    // The root's child of that name; null without a tree.
    const Node* GetChild(std::string_view name) const;
    // The root object ("head-node"); null before a successful Parse.
    const JsonNode* GetRoot() const { return root_.get(); }
    const std::string& GetPath() const { return path_; }
    // Deletes the tree.
    void Release();

private:
    struct Cursor;
    static void ParseNode(Cursor& cur, JsonNode& node, int depth);
    static void ParseNodeArray(Cursor& cur, JsonNodes& nodes, int depth);

    std::unique_ptr<JsonNode> root_;
    std::string path_;
};

// An object: its children by member name.
class JsonNode : public cJson::Node {
public:
    explicit JsonNode(std::string name = {});

    void Clear() override;
    const cJson::Node* GetChild(std::string_view name) const override;

    // Adds `child` under its name unless a child of that name (first kMaxEntryName bytes) is
    // there already; false when it was dropped.
    bool Insert(std::unique_ptr<cJson::Node> child);
    std::size_t GetChildCount() const { return entries_.size(); }
    // Calls `visit` for every child in the order they were added.
    void ForEachChild(const std::function<void(const cJson::Node&)>& visit) const;

private:
    std::vector<std::unique_ptr<cJson::Node>> entries_;
    std::unordered_map<std::string, const cJson::Node*> index_;
};

// An array of objects.
class JsonNodes : public cJson::Node {
public:
    explicit JsonNodes(std::string name);

    void Clear() override;
    const cJson::Node* GetElement(std::int32_t index) const override;
    std::int32_t GetCount() const { return count_; }

    // Makes the array `count` empty objects.
    void SetCount(std::int32_t count);
    // The next element to fill (elements are made in order, at most GetCount of them); null
    // when all are made.
    JsonNode* AddElement();

private:
    std::int32_t count_ = 0;
    // The elements made so far; the others, up to count_, answer as one shared empty object.
    // A hostile text may announce far more elements than it holds (every '{' up to the ']'
    // counts, at each nesting level), so unread ones take no memory.
    std::vector<std::unique_ptr<JsonNode>> elements_;
};

// A scalar, kept as text.
class JsonValue : public cJson::Node {
public:
    JsonValue(std::string name, std::string text);

    void Clear() override { text_.clear(); }
    const std::string& GetText() const override { return text_; }
    const std::string* GetWideText() const override { return &text_; }
    std::int32_t GetInt() const override;
    std::int64_t GetInt64() const override;
    std::uint32_t GetHex() const override;
    std::uint64_t GetHex64() const override;

private:
    std::string text_;
};

// An array of scalars. The reader records only that it was there; its elements are not read.
class JsonValues : public cJson::Node {
public:
    explicit JsonValues(std::string name);

    std::int32_t GetCount() const { return 0; }
};
