// kesutool reg: the per-user registry store from the command line (test set-up, the demo).
//
//   kesutool reg set ROOT KEY NAME string|dword VALUE   creates the key when missing
//   kesutool reg get ROOT KEY NAME                      prints the value
//   kesutool reg delete ROOT KEY                        removes the key with everything below it
//
// ROOT: HKCU, HKCR or HKLM. NAME "" is the key's default value. The store's folder follows
// $XDG_CONFIG_HOME as the programs' own does.
#include <cstdio>
#include <string>

#include "Commands.h"
#include "platform/RegistryStore.h"

namespace {

bool ParseRoot(const std::string& text, platform::RegistryRoot& root)
{
    if (text == "HKCU")
        root = platform::RegistryRoot::HKCU;
    else if (text == "HKCR")
        root = platform::RegistryRoot::HKCR;
    else if (text == "HKLM")
        root = platform::RegistryRoot::HKLM;
    else
        return false;
    return true;
}

int Usage()
{
    std::fprintf(stderr, "usage: kesutool reg set ROOT KEY NAME string|dword VALUE | get ROOT KEY NAME | "
                         "delete ROOT KEY\n");
    return 2;
}

int Done(const platform::Result& result)
{
    if (result)
        return 0;
    std::fprintf(stderr, "kesutool reg: %s\n", result.error.c_str());
    return 1;
}

}  // namespace

int Cmd_reg(const Args& args)
{
    platform::RegistryRoot root{};
    if (args.size() < 3 || !ParseRoot(args[1], root))
        return Usage();
    const std::string& verb = args[0];
    const std::string& key = args[2];
    const platform::RegistryStore store;
    if (verb == "set" && args.size() == 6) {
        const std::string& name = args[3];
        const std::string& type = args[4];
        const std::string& value = args[5];
        if (type != "string" && type != "dword")
            return Usage();
        std::uint32_t number = 0;
        if (type == "dword") {
            try {
                std::size_t used = 0;
                const unsigned long long parsed = std::stoull(value, &used, 0);
                if (used != value.size() || parsed > 0xffffffffull)
                    return Usage();
                number = static_cast<std::uint32_t>(parsed);
            } catch (...) {
                return Usage();
            }
        }
        const platform::Result created = store.CreateKey(root, key);
        if (!created)
            return Done(created);
        return Done(type == "string" ? store.WriteString(root, key, name, value) : store.WriteDword(root, key, name, number));
    }
    if (verb == "get" && args.size() == 4) {
        const auto value = store.ReadValue(root, key, args[3]);
        if (!value) {
            std::fprintf(stderr, "kesutool reg: no value '%s' in '%s'\n", args[3].c_str(), key.c_str());
            return 1;
        }
        if (value->type == platform::RegistryType::String)
            std::printf("%s\n", value->text.c_str());
        else
            std::printf("%llu\n", static_cast<unsigned long long>(value->number));
        return 0;
    }
    if (verb == "delete" && args.size() == 3)
        return Done(store.DeleteKey(root, key));
    return Usage();
}
