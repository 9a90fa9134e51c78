// libFuzzer target of the launcher's own JSON tree. Input: the bytes of a manifest. Parse must
// stay inside the bytes (the copy ends exactly at the input's end plus the NUL a file read
// appends), and every node of the tree must answer its queries; array positions outside the
// count answer null.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "core/cJson.h"

namespace {

void Walk(const cJson::Node& node)
{
    if (node.GetName().size() > cJson::kMaxNodeName)
        __builtin_trap();
    (void)node.GetText();
    (void)node.GetInt();
    (void)node.GetInt64();
    (void)node.GetHex();
    (void)node.GetHex64();
    switch (node.GetKind()) {
    case cJson::Node::eJsonValue:
        if (node.GetText().size() > cJson::kMaxValueText || node.GetWideText() != &node.GetText())
            __builtin_trap();
        break;
    case cJson::Node::eJsonNode: {
        const auto& object = static_cast<const JsonNode&>(node);
        object.ForEachChild([&](const cJson::Node& child) {
            // Only the first member of a name is kept, and it is the one found under it.
            if (object.GetChild(child.GetName().substr(0, cJson::kMaxEntryName)) != &child)
                __builtin_trap();
            Walk(child);
        });
        break;
    }
    case cJson::Node::eJsonNodes: {
        const auto& nodes = static_cast<const JsonNodes&>(node);
        for (std::int32_t i = 0; i < nodes.GetCount(); ++i) {
            const cJson::Node* element = nodes.GetElement(i);
            if (!element)
                __builtin_trap();
            Walk(*element);
        }
        if (nodes.GetElement(-1) || nodes.GetElement(nodes.GetCount()))
            __builtin_trap();
        break;
    }
    case cJson::Node::eJsonValues: break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // An exact-size NUL-terminated copy, as the file reader hands it over.
    const auto text = std::make_unique<char[]>(size + 1);
    if (size)
        std::memcpy(text.get(), data, size);
    text[size] = '\0';

    cJson doc;
    const bool parsed = doc.Parse(std::string_view(text.get(), size));
    if (parsed != (doc.GetRoot() != nullptr))
        __builtin_trap();
    if (doc.GetRoot()) {
        Walk(*doc.GetRoot());
        if (doc.GetChild("FileList") != doc.GetRoot()->GetChild("FileList"))
            __builtin_trap();
    }
    return 0;
}
