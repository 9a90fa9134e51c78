#pragma once
// The per-user registry store: keys under three roots (HKCU, HKCR, HKLM) holding typed values
// (string, 32-bit dword, 64-bit qword). Key paths are written with "\" between components
// ("SOFTWARE\Tesmar\Kelauncher"); empty components are ignored. Key and value names compare
// case-insensitively (ASCII) and keep the case they were first written with. The value name ""
// is the key's default value.
//
// Storage: one text file per root ("HKCU.reg", ...) in the store's folder, by default
// $XDG_CONFIG_HOME/kesu/registry/ (fallback ~/.config/kesu/registry/). Every change is a
// read-modify-write under an exclusive flock on "<folder>/.lock" (a link or anything but a file
// at that name is moved aside and a fresh lock file made, OpenLockFile) and replaces the file atomically
// (temp file + fsync + rename), so two processes writing at once lose nothing and a crash leaves
// the old file whole. Reads take no lock: they always see a whole file. A root's file holds each
// key's path once and is read up to 64 MiB; a change that would make it larger fails and keeps the
// old file. Reading and writing cost time and memory in proportion to the file's size, however
// deep its keys lie.
//
// A damaged file: a key line that does not read ends the section before it (the values below it
// belong to no key until the next good key line; they are never given to the key above), a value
// line that does not read is skipped alone. The next change keeps such a file, as it was, beside
// the rewritten one as "<root file>.corrupt-<UTC YYYYMMDD-HHMMSS>" (0600, platform/AtomicFile.h),
// so what did not read is never dropped unseen.
//
// A root's file that no read takes - a symbolic link at its name, a file over 64 MiB - reads as
// an empty root; the next change moves it (the link itself, its target untouched) to such an aside
// name and writes a new regular file. Nothing is ever written or chmod-ed through a link at a root
// file's name. Anything else that cannot be read (a folder, a FIFO, no permission, an I/O error)
// fails every change and stays as it is.
//
// The folder and the files are the user's alone: a change takes group and other access away from
// the folder (0700) and the root's file (0600) that an earlier version or the user left open.
//
// Thread contract: every method may be called from any thread; objects hold no mutable state.
#include "platform/Result.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class RegistryRoot { HKCU, HKCR, HKLM };
enum class RegistryType { String, Dword, Qword };

struct RegistryValue {
    std::string name;  // as first written
    RegistryType type = RegistryType::String;
    std::string text;          // String values
    std::uint64_t number = 0;  // Dword (fits 32 bits) and Qword values
};

class RegistryStore {
public:
    // Follows the environment: the folder is resolved from $XDG_CONFIG_HOME / $HOME at each call.
    RegistryStore() = default;
    // A store in an explicit folder (created on the first write).
    explicit RegistryStore(std::filesystem::path folder);

    std::filesystem::path Folder() const;

    // Creates the key and any missing parent; an existing key is fine.
    Result CreateKey(RegistryRoot root, std::string_view key) const;
    bool KeyExists(RegistryRoot root, std::string_view key) const;
    // Removes the key with all its sub-keys and values. A missing key is an error.
    Result DeleteKey(RegistryRoot root, std::string_view key) const;

    // Writes need an existing key (like opening it for writing); a value of another type is
    // replaced.
    Result WriteString(RegistryRoot root, std::string_view key, std::string_view name, std::string_view text) const;
    Result WriteDword(RegistryRoot root, std::string_view key, std::string_view name, std::uint32_t value) const;
    Result WriteQword(RegistryRoot root, std::string_view key, std::string_view name, std::uint64_t value) const;
    Result WriteValue(RegistryRoot root, std::string_view key, const RegistryValue& value) const;
    Result DeleteValue(RegistryRoot root, std::string_view key, std::string_view name) const;

    // nullopt when the key or value is missing.
    std::optional<RegistryValue> ReadValue(RegistryRoot root, std::string_view key, std::string_view name) const;
    // nullopt also when the value has another type.
    std::optional<std::string> ReadString(RegistryRoot root, std::string_view key, std::string_view name) const;
    std::optional<std::uint32_t> ReadDword(RegistryRoot root, std::string_view key, std::string_view name) const;
    std::optional<std::uint64_t> ReadQword(RegistryRoot root, std::string_view key, std::string_view name) const;

    // In the order first written; nullopt when the key is missing.
    std::optional<std::vector<RegistryValue>> ListValues(RegistryRoot root, std::string_view key) const;
    // Names of the direct sub-keys, sorted case-insensitively; nullopt when the key is missing.
    std::optional<std::vector<std::string>> ListSubKeys(RegistryRoot root, std::string_view key) const;

    // Blocks until the key, one of its values or anything below it changes (created, written,
    // deleted; also by another process), the timeout passes, or `*stop` becomes true (checked at
    // least every 100 ms). True only for a change.
    bool WaitForChange(RegistryRoot root, std::string_view key, std::chrono::milliseconds timeout,
                       const std::atomic<bool>* stop = nullptr) const;
    // Number of WaitForChange calls in this process that have taken their first look at their key
    // and now wait: a change made after this count went up is seen by them. Lets a test change a key
    // only once its waiter is in place.
    static int ArmedWaits();

    // Default folder: $XDG_CONFIG_HOME/kesu/registry (absolute only), else $HOME/.config/kesu/registry.
    static std::filesystem::path DefaultFolder();
    // File name of a root's file ("HKCU.reg").
    static const char* RootFileName(RegistryRoot root);

private:
    // ReadValue, nullopt also when the value has another type than `type`.
    std::optional<RegistryValue> ReadValueOfType(RegistryRoot root, std::string_view key, std::string_view name,
                                                 RegistryType type) const;

    std::filesystem::path folder_;  // empty: DefaultFolder() at each call
};

// The process's store (follows $XDG_CONFIG_HOME).
const RegistryStore& Registry();

}  // namespace platform
