#include "platform/RegistryStore.h"

#include "platform/AsciiText.h"
#include "platform/AtomicFile.h"
#include "platform/FileSystem.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <map>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace platform {

namespace {

constexpr std::string_view kHeader = "# KESU registry store, format 1\n";
// The reader's limit for a root's file; a write that would pass it fails and keeps the old file.
constexpr std::uint64_t kMaxFileBytes = 64ull * 1024 * 1024;

struct Key {
    std::string path;  // as first written, components joined with "\"
    std::vector<RegistryValue> values;
};
// Lower-cased path -> key. The root itself is the key "" and always exists.
using Tree = std::map<std::string, Key>;

// "\a\\b\" -> "a\b".
std::string NormalizeKey(std::string_view key)
{
    std::string out;
    size_t i = 0;
    while (i <= key.size()) {
        size_t j = key.find('\\', i);
        if (j == std::string_view::npos)
            j = key.size();
        if (j > i) {
            if (!out.empty())
                out += '\\';
            out.append(key.substr(i, j - i));
        }
        i = j + 1;
    }
    return out;
}

// Adds `path` and every missing parent, keeping the case of keys that already exist: a new key's
// path is its parent's path as stored plus its own last component, so every stored path begins
// with the stored paths of its ancestors.
Key& EnsureKey(Tree& tree, const std::string& path)
{
    const std::string lower = AsciiLowered(path);
    if (auto it = tree.find(lower); it != tree.end())
        return it->second;
    Key* key = &tree[std::string()];  // the root always exists
    size_t start = 0;
    while (start < path.size()) {
        size_t end = path.find('\\', start);
        if (end == std::string::npos)
            end = path.size();
        auto [it, added] = tree.try_emplace(lower.substr(0, end));
        if (added) {
            std::string_view own = std::string_view(path).substr(start, end - start);
            it->second.path = key->path.empty() ? std::string(own) : key->path + '\\' + std::string(own);
        }
        key = &it->second;
        start = end + 1;
    }
    return *key;
}

bool IsBelow(const std::string& lowerPath, const std::string& lowerKey)
{
    if (lowerKey.empty())
        return true;
    return lowerPath == lowerKey ||
           (lowerPath.size() > lowerKey.size() && lowerPath.compare(0, lowerKey.size(), lowerKey) == 0 &&
            lowerPath[lowerKey.size()] == '\\');
}

// ---- text format ----------------------------------------------------------------------------

void Quote(std::string& out, std::string_view s)
{
    static const char* hex = "0123456789abcdef";
    out += '"';
    for (unsigned char c : s) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (IsControlChar(static_cast<char>(c))) {
                out += "\\x";
                out += hex[c >> 4];
                out += hex[c & 15];
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
}

// Reads a quoted string at `pos` (after blanks); advances `pos` past it.
bool Unquote(std::string_view line, size_t& pos, std::string& out)
{
    while (pos < line.size() && line[pos] == ' ')
        ++pos;
    if (pos >= line.size() || line[pos] != '"')
        return false;
    ++pos;
    out.clear();
    while (pos < line.size()) {
        char c = line[pos++];
        if (c == '"')
            return true;
        if (c != '\\') {
            out += c;
            continue;
        }
        if (pos >= line.size())
            return false;
        char e = line[pos++];
        switch (e) {
        case '\\': out += '\\'; break;
        case '"': out += '"'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'x': {
            if (pos + 2 > line.size())
                return false;
            int h = HexDigitValue(line[pos]), l = HexDigitValue(line[pos + 1]);
            if (h < 0 || l < 0)
                return false;
            out += static_cast<char>(h * 16 + l);
            pos += 2;
            break;
        }
        default: return false;
        }
    }
    return false;
}

// A key's path is written once: a key without values that has sub-keys is implied by them (their
// paths begin with its path as stored), so the file grows with the length of the keys' paths, not
// with the square of their depth.
std::string Serialize(const Tree& tree)
{
    std::string out(kHeader);
    for (const auto& [lower, key] : tree) {
        if (key.values.empty()) {
            if (lower.empty())
                continue;
            auto next = tree.lower_bound(lower + '\\');
            if (next != tree.end() && IsBelow(next->first, lower))
                continue;
        }
        out += "key ";
        Quote(out, key.path);
        out += '\n';
        for (const auto& v : key.values) {
            out += v.type == RegistryType::String ? "sz " : v.type == RegistryType::Dword ? "dword " : "qword ";
            Quote(out, v.name);
            out += ' ';
            if (v.type == RegistryType::String)
                Quote(out, v.text);
            else
                out += std::to_string(v.number);
            out += '\n';
        }
    }
    return out;
}

// Lines that do not parse are skipped; values before the first key line belong to the root.
Tree Parse(std::string_view text)
{
    Tree tree;
    Key* current = &EnsureKey(tree, "");
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        size_t sp = line.find(' ');
        if (line.empty() || line[0] == '#' || sp == std::string_view::npos)
            continue;
        std::string_view kind = line.substr(0, sp);
        size_t pos = sp;
        std::string name;
        if (!Unquote(line, pos, name))
            continue;
        if (kind == "key") {
            current = &EnsureKey(tree, NormalizeKey(name));
            continue;
        }
        RegistryValue v;
        v.name = name;
        if (kind == "sz") {
            v.type = RegistryType::String;
            if (!Unquote(line, pos, v.text))
                continue;
        } else if (kind == "dword" || kind == "qword") {
            v.type = kind == "dword" ? RegistryType::Dword : RegistryType::Qword;
            while (pos < line.size() && line[pos] == ' ')
                ++pos;
            auto [p, ec] = std::from_chars(line.data() + pos, line.data() + line.size(), v.number);
            if (ec != std::errc() || p != line.data() + line.size() ||
                (v.type == RegistryType::Dword && v.number > 0xFFFFFFFFull))
                continue;
        } else {
            continue;
        }
        bool replaced = false;
        for (auto& old : current->values)
            if (EqualNoCaseAscii(old.name, v.name)) {
                old = v;
                replaced = true;
            }
        if (!replaced)
            current->values.push_back(std::move(v));
    }
    return tree;
}

// ---- file access ------------------------------------------------------------------------------

std::optional<Tree> Load(const std::filesystem::path& file, std::string* error)
{
    auto text = ReadWholeFile(file, kMaxFileBytes);
    if (!text) {
        const int err = errno;
        // Only a file that is not there reads as an empty root; one we cannot read must never
        // be replaced by an empty one.
        struct stat st {};
        if (::lstat(file.c_str(), &st) != 0 && errno == ENOENT)
            return Tree{{"", Key{}}};
        if (error)
            *error = ErrnoText("read", file, err ? err : EIO);
        return std::nullopt;
    }
    return Parse(*text);
}

std::optional<Tree> LoadForRead(const std::filesystem::path& folder, RegistryRoot root)
{
    return Load(folder / RegistryStore::RootFileName(root), nullptr);
}

class FolderLock {
public:
    explicit FolderLock(const std::filesystem::path& folder)
    {
        fd_ = ::open((folder / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ < 0) {
            error_ = ErrnoText("open the lock file in", folder, errno);
            return;
        }
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                error_ = ErrnoText("lock", folder, errno);
                ::close(fd_);
                fd_ = -1;
                return;
            }
        }
    }
    ~FolderLock()
    {
        if (fd_ >= 0)
            ::close(fd_);  // releases the flock
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    bool Held() const { return fd_ >= 0; }
    const std::string& Error() const { return error_; }

private:
    int fd_ = -1;
    std::string error_;
};

// Read-modify-write of one root's file under the folder lock. `edit` returns the result; the file
// is rewritten only when it succeeds.
Result Modify(const std::filesystem::path& folder, RegistryRoot root, const std::function<Result(Tree&)>& edit)
{
    if (auto made = MakeFolderChain(folder, 0700); !made)
        return made;
    FolderLock lock(folder);
    if (!lock.Held())
        return Result::Fail(lock.Error());
    auto file = folder / RegistryStore::RootFileName(root);
    std::string error;
    auto tree = Load(file, &error);
    if (!tree)
        return Result::Fail(error);
    Result r = edit(*tree);
    if (!r)
        return r;
    const std::string text = Serialize(*tree);
    if (text.size() > kMaxFileBytes)
        return Result::Fail(ErrnoText("save", file, EFBIG));
    return WriteFileAtomically(file, text, 0600);
}

const Key* FindKey(const Tree& tree, std::string_view key)
{
    auto it = tree.find(AsciiLowered(NormalizeKey(key)));
    return it == tree.end() ? nullptr : &it->second;
}

std::string KeyText(std::string_view key) { return "no such key '" + NormalizeKey(key) + "'"; }

}  // namespace

RegistryStore::RegistryStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

std::filesystem::path RegistryStore::DefaultFolder()
{
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::filesystem::path base;
    if (xdg && xdg[0] == '/')
        base = xdg;
    else
        base = HomeFolder() / ".config";
    return base / "kesu" / "registry";
}

const char* RegistryStore::RootFileName(RegistryRoot root)
{
    switch (root) {
    case RegistryRoot::HKCU: return "HKCU.reg";
    case RegistryRoot::HKCR: return "HKCR.reg";
    case RegistryRoot::HKLM: return "HKLM.reg";
    }
    return "HKCU.reg";
}

std::filesystem::path RegistryStore::Folder() const { return folder_.empty() ? DefaultFolder() : folder_; }

Result RegistryStore::CreateKey(RegistryRoot root, std::string_view key) const
{
    return Modify(Folder(), root, [&](Tree& tree) {
        EnsureKey(tree, NormalizeKey(key));
        return Result::Ok();
    });
}

bool RegistryStore::KeyExists(RegistryRoot root, std::string_view key) const
{
    auto tree = LoadForRead(Folder(), root);
    return tree && FindKey(*tree, key) != nullptr;
}

Result RegistryStore::DeleteKey(RegistryRoot root, std::string_view key) const
{
    std::string lower = AsciiLowered(NormalizeKey(key));
    if (lower.empty())
        return Result::Fail("a root cannot be deleted");
    return Modify(Folder(), root, [&](Tree& tree) {
        if (!tree.count(lower))
            return Result::Fail(KeyText(key));
        std::erase_if(tree, [&](const auto& entry) { return IsBelow(entry.first, lower); });
        return Result::Ok();
    });
}

Result RegistryStore::WriteValue(RegistryRoot root, std::string_view key, const RegistryValue& value) const
{
    if (value.type == RegistryType::Dword && value.number > 0xFFFFFFFFull)
        return Result::Fail("dword value out of range");
    return Modify(Folder(), root, [&](Tree& tree) {
        auto it = tree.find(AsciiLowered(NormalizeKey(key)));
        if (it == tree.end())
            return Result::Fail(KeyText(key));
        for (auto& old : it->second.values)
            if (EqualNoCaseAscii(old.name, value.name)) {
                std::string keptName = old.name;
                old = value;
                old.name = std::move(keptName);
                return Result::Ok();
            }
        it->second.values.push_back(value);
        return Result::Ok();
    });
}

Result RegistryStore::WriteString(RegistryRoot root, std::string_view key, std::string_view name,
                                  std::string_view text) const
{
    return WriteValue(root, key, RegistryValue{std::string(name), RegistryType::String, std::string(text), 0});
}

Result RegistryStore::WriteDword(RegistryRoot root, std::string_view key, std::string_view name,
                                 std::uint32_t value) const
{
    return WriteValue(root, key, RegistryValue{std::string(name), RegistryType::Dword, {}, value});
}

Result RegistryStore::WriteQword(RegistryRoot root, std::string_view key, std::string_view name,
                                 std::uint64_t value) const
{
    return WriteValue(root, key, RegistryValue{std::string(name), RegistryType::Qword, {}, value});
}

Result RegistryStore::DeleteValue(RegistryRoot root, std::string_view key, std::string_view name) const
{
    return Modify(Folder(), root, [&](Tree& tree) {
        auto it = tree.find(AsciiLowered(NormalizeKey(key)));
        if (it == tree.end())
            return Result::Fail(KeyText(key));
        auto& values = it->second.values;
        auto n = std::erase_if(values, [&](const RegistryValue& v) { return EqualNoCaseAscii(v.name, name); });
        return n ? Result::Ok() : Result::Fail("no such value '" + std::string(name) + "'");
    });
}

std::optional<RegistryValue> RegistryStore::ReadValue(RegistryRoot root, std::string_view key,
                                                      std::string_view name) const
{
    auto tree = LoadForRead(Folder(), root);
    if (!tree)
        return std::nullopt;
    const Key* k = FindKey(*tree, key);
    if (!k)
        return std::nullopt;
    for (const auto& v : k->values)
        if (EqualNoCaseAscii(v.name, name))
            return v;
    return std::nullopt;
}

std::optional<RegistryValue> RegistryStore::ReadValueOfType(RegistryRoot root, std::string_view key,
                                                            std::string_view name, RegistryType type) const
{
    auto v = ReadValue(root, key, name);
    if (!v || v->type != type)
        return std::nullopt;
    return v;
}

std::optional<std::string> RegistryStore::ReadString(RegistryRoot root, std::string_view key,
                                                     std::string_view name) const
{
    if (auto v = ReadValueOfType(root, key, name, RegistryType::String))
        return std::move(v->text);
    return std::nullopt;
}

std::optional<std::uint32_t> RegistryStore::ReadDword(RegistryRoot root, std::string_view key,
                                                      std::string_view name) const
{
    if (auto v = ReadValueOfType(root, key, name, RegistryType::Dword))
        return static_cast<std::uint32_t>(v->number);
    return std::nullopt;
}

std::optional<std::uint64_t> RegistryStore::ReadQword(RegistryRoot root, std::string_view key,
                                                      std::string_view name) const
{
    if (auto v = ReadValueOfType(root, key, name, RegistryType::Qword))
        return v->number;
    return std::nullopt;
}

std::optional<std::vector<RegistryValue>> RegistryStore::ListValues(RegistryRoot root, std::string_view key) const
{
    auto tree = LoadForRead(Folder(), root);
    const Key* k = tree ? FindKey(*tree, key) : nullptr;
    if (!k)
        return std::nullopt;
    return k->values;
}

std::optional<std::vector<std::string>> RegistryStore::ListSubKeys(RegistryRoot root, std::string_view key) const
{
    auto tree = LoadForRead(Folder(), root);
    if (!tree)
        return std::nullopt;
    std::string lower = AsciiLowered(NormalizeKey(key));
    if (!tree->count(lower))
        return std::nullopt;
    std::vector<std::string> out;
    for (const auto& [path, k] : *tree) {  // map order = case-insensitive order
        if (path == lower || !IsBelow(path, lower))
            continue;
        std::string_view rest = std::string_view(path).substr(lower.empty() ? 0 : lower.size() + 1);
        if (rest.find('\\') == std::string_view::npos)
            out.push_back(k.path.substr(k.path.size() - rest.size()));
    }
    return out;
}

namespace {
std::atomic<int> g_armedWaits{0};
}  // namespace

int RegistryStore::ArmedWaits() { return g_armedWaits.load(); }

bool RegistryStore::WaitForChange(RegistryRoot root, std::string_view key, std::chrono::milliseconds timeout,
                                  const std::atomic<bool>* stop) const
{
    const auto folder = Folder();
    const std::string lower = AsciiLowered(NormalizeKey(key));
    // The subtree as text; nullopt when the key is missing.
    auto snapshot = [&]() -> std::optional<std::string> {
        auto tree = LoadForRead(folder, root);
        if (!tree || !tree->count(lower))
            return std::nullopt;
        Tree sub;
        for (const auto& entry : *tree)
            if (IsBelow(entry.first, lower))
                sub.insert(entry);
        return Serialize(sub);
    };
    MakeFolderChain(folder, 0700);
    // inotify only makes the wake-up prompt; every slice compares the subtree anyway.
    int inotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotifyFd >= 0 &&
        ::inotify_add_watch(inotifyFd, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE | IN_CREATE) < 0) {
        ::close(inotifyFd);
        inotifyFd = -1;
    }
    const auto before = snapshot();
    g_armedWaits.fetch_add(1);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool changed = false;
    for (;;) {
        if (stop && stop->load())
            break;
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            break;
        auto slice = std::min<std::chrono::milliseconds>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) + std::chrono::milliseconds(1),
            std::chrono::milliseconds(100));
        if (inotifyFd >= 0) {
            pollfd p{inotifyFd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(slice.count())) > 0) {
                char buf[4096];
                while (::read(inotifyFd, buf, sizeof buf) > 0) {
                }
            }
        } else {
            std::this_thread::sleep_for(slice);
        }
        if (snapshot() != before) {
            changed = true;
            break;
        }
    }
    g_armedWaits.fetch_sub(1);
    if (inotifyFd >= 0)
        ::close(inotifyFd);
    return changed;
}

const RegistryStore& Registry()
{
    static const RegistryStore store;
    return store;
}

}  // namespace platform
