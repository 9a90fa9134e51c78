// kesutool reg: reads and seeds the per-user registry store (the one the programs use; it follows
// $XDG_CONFIG_HOME).
//
//   kesutool reg get KEY [NAME]          all values of the key ("NAME (TYPE) = VALUE"), or one value
//   kesutool reg set KEY [NAME [VALUE]]  creates the key; sets the value: "dword:N", "qword:N" or a
//                                        string ("string:TEXT" for a text that starts like a type)
//   kesutool reg delete KEY [NAME]       removes the key with everything below it, or one value
//
// KEY starts with its root (HKCU, HKCR, HKLM or the long names, e.g. "HKCU\SOFTWARE\Tesmar\Kelauncher");
// without one it is under HKCU. "/" may stand for "\". The value name "" is the default value.
// The root may also come as a word of its own, and a set may name the type as a word of its own:
// "kesutool reg set HKCU KEY NAME dword 100".
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Commands.h"
#include "platform/RegistryStore.h"

namespace {

using platform::RegistryRoot;
using platform::RegistryType;
using platform::RegistryValue;

int Fail(const std::string& text)
{
    std::fprintf(stderr, "kesutool reg: %s\n", text.c_str());
    return 1;
}

void SplitKey(std::string path, RegistryRoot& root, std::string& key)
{
    for (char& c : path) {
        if (c == '/')
            c = '\\';
    }
    const auto slash = path.find('\\');
    const std::string first = path.substr(0, slash);
    struct Name {
        const char* text;
        RegistryRoot root;
    };
    static const Name kRoots[] = {{"HKCU", RegistryRoot::HKCU}, {"HKEY_CURRENT_USER", RegistryRoot::HKCU},
                                  {"HKCR", RegistryRoot::HKCR}, {"HKEY_CLASSES_ROOT", RegistryRoot::HKCR},
                                  {"HKLM", RegistryRoot::HKLM}, {"HKEY_LOCAL_MACHINE", RegistryRoot::HKLM}};
    root = RegistryRoot::HKCU;
    key = path;
    for (const auto& r : kRoots) {
        if (first == r.text) {
            root = r.root;
            key = slash == std::string::npos ? "" : path.substr(slash + 1);
        }
    }
}

bool ParseNumber(const std::string& text, std::uint64_t limit, std::uint64_t& out)
{
    if (text.empty() || text[0] == '-')
        return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    if (*end || errno || v > limit)
        return false;
    out = v;
    return true;
}

std::string Show(const RegistryValue& v)
{
    switch (v.type) {
    case RegistryType::Dword: return v.name + " (dword) = " + std::to_string(v.number);
    case RegistryType::Qword: return v.name + " (qword) = " + std::to_string(v.number);
    case RegistryType::String: break;
    }
    return v.name + " (string) = " + v.text;
}

}  // namespace

int Cmd_reg(const Args& argsIn)
{
    Args args = argsIn;
    if (args.size() >= 3 && (args[1] == "HKCU" || args[1] == "HKCR" || args[1] == "HKLM")) {
        args[1] += "\\" + args[2];
        args.erase(args.begin() + 2);
    }
    if (args.size() == 5 && args[0] == "set" && (args[3] == "string" || args[3] == "dword" || args[3] == "qword")) {
        args[3] += ":" + args[4];
        args.pop_back();
    }
    const bool get = !args.empty() && args[0] == "get" && (args.size() == 2 || args.size() == 3);
    const bool set = !args.empty() && args[0] == "set" && args.size() >= 2 && args.size() <= 4;
    const bool del = !args.empty() && args[0] == "delete" && (args.size() == 2 || args.size() == 3);
    if (!get && !set && !del) {
        std::fprintf(stderr, "usage: kesutool reg get|set|delete KEY [NAME [VALUE]]\n"
                             "VALUE: dword:N, qword:N or a string (string:TEXT)\n");
        return 2;
    }
    RegistryRoot root;
    std::string key;
    SplitKey(args[1], root, key);
    const platform::RegistryStore& store = platform::Registry();

    if (get) {
        if (args.size() == 3) {
            const auto v = store.ReadValue(root, key, args[2]);
            if (!v)
                return Fail("no value '" + args[2] + "' in '" + args[1] + "'");
            std::printf("%s\n", v->type == RegistryType::String ? v->text.c_str() : std::to_string(v->number).c_str());
            return 0;
        }
        const auto values = store.ListValues(root, key);
        if (!values)
            return Fail("no key '" + args[1] + "'");
        for (const auto& v : *values)
            std::printf("%s\n", Show(v).c_str());
        return 0;
    }

    if (del) {
        const auto r = args.size() == 3 ? store.DeleteValue(root, key, args[2]) : store.DeleteKey(root, key);
        return r ? 0 : Fail(r.error);
    }

    if (const auto r = store.CreateKey(root, key); !r)
        return Fail(r.error);
    if (args.size() == 2)
        return 0;
    RegistryValue value;
    value.name = args[2];
    const std::string text = args.size() == 4 ? args[3] : "";
    std::uint64_t number = 0;
    if (text.rfind("dword:", 0) == 0) {
        if (!ParseNumber(text.substr(6), 0xFFFFFFFFull, number))
            return Fail("'" + text + "' is not a 32-bit number");
        value.type = RegistryType::Dword;
        value.number = number;
    } else if (text.rfind("qword:", 0) == 0) {
        if (!ParseNumber(text.substr(6), ~0ull, number))
            return Fail("'" + text + "' is not a 64-bit number");
        value.type = RegistryType::Qword;
        value.number = number;
    } else {
        value.type = RegistryType::String;
        value.text = text.rfind("string:", 0) == 0 ? text.substr(7) : text;
    }
    const auto r = store.WriteValue(root, key, value);
    return r ? 0 : Fail(r.error);
}
