// libFuzzer target of the registry store file. Input: the bytes of a root's file. The store reads
// whatever it can of it; what it writes back must read back to the same store: rewriting a file
// it wrote itself changes nothing. A file that did not read whole is kept beside the rewritten one
// with its bytes unchanged, once: the store's own file never needs a copy.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "FuzzWorkDir.h"
#include "platform/AtomicFile.h"
#include "platform/RegistryStore.h"

// The files the store kept beside its root's file.
static std::vector<std::filesystem::path> KeptCopies(const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> out;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().starts_with("HKCU.reg.corrupt-"))
            out.push_back(entry.path());
    return out;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const FuzzWorkDir work("fuzz-registry");
    const auto file = work.Write("HKCU.reg", data, size);
    const platform::RegistryStore store(work.path);
    using platform::RegistryRoot;
    // Any change makes the store read the file and write it anew.
    if (!store.CreateKey(RegistryRoot::HKCU, "Fuzz\\Probe"))
        return 0;
    const auto kept = KeptCopies(work.path);
    if (kept.size() > 1)
        std::abort();
    if (kept.size() == 1) {
        const auto copy = platform::ReadWholeFile(kept[0]);
        if (!copy || *copy != std::string(reinterpret_cast<const char*>(data), size))
            std::abort();  // the copy is not the file the store could not read
    }
    const auto first = platform::ReadWholeFile(file);
    if (!first || !store.CreateKey(RegistryRoot::HKCU, "Fuzz\\Probe"))
        std::abort();
    if (KeptCopies(work.path).size() != kept.size())
        std::abort();  // the store's own file did not read whole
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
