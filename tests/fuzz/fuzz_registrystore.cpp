// libFuzzer target of the registry store file. Input: the bytes of a root's file. The store reads
// whatever it can of it; what it writes back must read back to the same store: rewriting a file
// it wrote itself changes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzWorkDir.h"
#include "platform/AtomicFile.h"
#include "platform/RegistryStore.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const FuzzWorkDir work("fuzz-registry");
    const auto file = work.Write("HKCU.reg", data, size);
    const platform::RegistryStore store(work.path);
    using platform::RegistryRoot;
    // Any change makes the store read the file and write it anew.
    if (!store.CreateKey(RegistryRoot::HKCU, "Fuzz\\Probe"))
        return 0;
    const auto first = platform::ReadWholeFile(file);
    if (!first || !store.CreateKey(RegistryRoot::HKCU, "Fuzz\\Probe"))
        std::abort();
    const auto second = platform::ReadWholeFile(file);
    if (!second || *first != *second)
        std::abort();  // a written file does not read back as written
    // Every listed key exists and every listed value reads back.
    if (const auto keys = store.ListSubKeys(RegistryRoot::HKCU, "")) {
        for (const auto& key : *keys) {
            if (!store.KeyExists(RegistryRoot::HKCU, key))
                std::abort();
            const auto values = store.ListValues(RegistryRoot::HKCU, key);
            if (!values)
                std::abort();
            for (const auto& v : *values)
                if (!store.ReadValue(RegistryRoot::HKCU, key, v.name))
                    std::abort();
        }
    }
    return 0;
}
