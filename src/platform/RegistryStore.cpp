#include "platform/RegistryStore.h"

#include "platform/AsciiText.h"
#include "platform/AtomicFile.h"
#include "platform/FileSystem.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <map>
#include <numeric>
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

// Order of names compared case-insensitively: the order of their ASCII-lower-cased bytes.
struct NoCaseLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const
    {
        const size_t n = std::min(a.size(), b.size());
        for (size_t i = 0; i < n; ++i) {
            const auto x = static_cast<unsigned char>(AsciiLower(a[i]));
            const auto y = static_cast<unsigned char>(AsciiLower(b[i]));
            if (x != y)
                return x < y;
        }
        return a.size() < b.size();
    }
};

constexpr size_t kNoKey = static_cast<size_t>(-1);

// One key holds its own path component and refers to its parent, so a key's path is stored once
// however deep it lies: memory and time of a file's keys grow with the file's size, not with the
// square of a key's depth.
struct Key {
    std::string name;  // own component as first written; "" for the root
    size_t parent = kNoKey;
    std::vector<RegistryValue> values;
    // Views into the children's `name`; sorted case-insensitively.
    std::map<std::string_view, size_t, NoCaseLess> children;
};

// Calls `each` with every non-empty component of a key path ("\a\\b\" -> "a", "b").
template <typename Each> void ForEachComponent(std::string_view path, Each&& each)
{
    size_t i = 0;
    while (i < path.size()) {
        size_t j = path.find('\\', i);
        if (j == std::string_view::npos)
            j = path.size();
        if (j > i)
            each(path.substr(i, j - i));
        i = j + 1;
    }
}

// "\a\\b\" -> "a\b".
std::string NormalizeKey(std::string_view key)
{
    std::string out;
    ForEachComponent(key, [&](std::string_view part) {
        if (!out.empty())
            out += '\\';
        out.append(part);
    });
    return out;
}

// The keys of one root. The root is key kRoot and always exists. Keys live in a deque so that the
// children's name views stay valid while keys are added (and no destructor recurses through a deep
// key); a removed key is only unlinked from its parent.
class Tree {
public:
    static constexpr size_t kRoot = 0;

    Tree() { keys_.emplace_back(); }
    Tree(Tree&&) = default;  // moves the deque's blocks: the views stay valid
    Tree& operator=(Tree&&) = default;
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;

    // Keys are numbered 0 .. size() - 1 (removed ones included).
    size_t size() const { return keys_.size(); }
    Key& at(size_t key) { return keys_[key]; }
    const Key& at(size_t key) const { return keys_[key]; }

    // The key at `path` (any spelling, case-insensitive); kNoKey when missing.
    size_t Find(std::string_view path) const
    {
        size_t key = kRoot;
        ForEachComponent(path, [&](std::string_view part) {
            if (key == kNoKey)
                return;
            const auto& children = keys_[key].children;
            auto it = children.find(part);
            key = it == children.end() ? kNoKey : it->second;
        });
        return key;
    }

    // Adds `path` and every missing parent; keys that exist keep the case they were made with.
    size_t Ensure(std::string_view path)
    {
        size_t key = kRoot;
        ForEachComponent(path, [&](std::string_view part) {
            auto& children = keys_[key].children;
            if (auto it = children.find(part); it != children.end()) {
                key = it->second;
                return;
            }
            Key& added = keys_.emplace_back();
            added.name = std::string(part);
            added.parent = key;
            children.emplace(std::string_view(added.name), keys_.size() - 1);
            key = keys_.size() - 1;
        });
        return key;
    }

    // Unlinks a key (not the root) with everything below it.
    void Remove(size_t key) { keys_[keys_[key].parent].children.erase(keys_[key].name); }

    // The key's path as stored, components joined with "\".
    std::string Path(size_t key) const
    {
        std::vector<size_t> chain;
        for (size_t k = key; k != kRoot; k = keys_[k].parent)
            chain.push_back(k);
        std::string out;
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            if (!out.empty())
                out += '\\';
            out += keys_[*it].name;
        }
        return out;
    }

    // Calls `each(key, path)` for `from` and every key below it, parents before their children and
    // siblings in case-insensitive order. Iterative: a key may be millions of components deep.
    template <typename Each> void Walk(size_t from, Each&& each) const
    {
        struct Frame {
            size_t key;
            std::map<std::string_view, size_t, NoCaseLess>::const_iterator next;
            size_t pathSize;
        };
        std::string path = Path(from);
        each(from, std::string_view(path));
        std::vector<Frame> stack{{from, keys_[from].children.begin(), path.size()}};
        while (!stack.empty()) {
            Frame& top = stack.back();
            if (top.next == keys_[top.key].children.end()) {
                stack.pop_back();
                continue;
            }
            const size_t child = (top.next++)->second;
            path.resize(top.pathSize);
            if (!path.empty())
                path += '\\';
            path += keys_[child].name;
            each(child, std::string_view(path));
            stack.push_back({child, keys_[child].children.begin(), path.size()});
        }
    }

private:
    std::deque<Key> keys_;
};

bool IsLineEnd(std::string_view line, size_t pos)
{
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t' || line[pos] == '\r'))
        ++pos;
    return pos == line.size();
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

void AppendValue(std::string& out, const RegistryValue& v)
{
    out += v.type == RegistryType::String ? "sz " : v.type == RegistryType::Dword ? "dword " : "qword ";
    Quote(out, v.name);
    out += ' ';
    if (v.type == RegistryType::String)
        Quote(out, v.text);
    else
        out += std::to_string(v.number);
    out += '\n';
}

// Key lines for `from` and everything below it. A key's path is written once: a key without values
// that has sub-keys is implied by them (their paths begin with its path as stored), so the file
// grows with the length of the keys' paths, not with the square of their depth.
void SerializeKeys(const Tree& tree, size_t from, std::string& out)
{
    tree.Walk(from, [&](size_t k, std::string_view path) {
        const Key& key = tree.at(k);
        if (key.values.empty() && (k == Tree::kRoot || !key.children.empty()))
            return;
        out += "key ";
        Quote(out, path);
        out += '\n';
        for (const auto& v : key.values)
            AppendValue(out, v);
    });
}

std::string Serialize(const Tree& tree)
{
    std::string out(kHeader);
    SerializeKeys(tree, Tree::kRoot, out);
    return out;
}

// A name given twice in a key keeps the place of its first value and the last value. Sorting, not
// a search per line, so a key with many values reads in n log n.
void MergeRepeatedNames(std::vector<RegistryValue>& values)
{
    if (values.size() < 2)
        return;
    std::vector<size_t> order(values.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return NoCaseLess()(values[a].name, values[b].name); });
    std::vector<bool> repeated(values.size(), false);
    bool any = false;
    for (size_t i = 0; i < order.size();) {
        size_t j = i + 1;
        while (j < order.size() && EqualNoCaseAscii(values[order[i]].name, values[order[j]].name))
            repeated[order[j++]] = true;
        if (j - i > 1) {
            values[order[i]] = std::move(values[order[j - 1]]);
            any = true;
        }
        i = j;
    }
    if (!any)
        return;
    size_t kept = 0;
    for (size_t i = 0; i < values.size(); ++i) {
        if (repeated[i])
            continue;
        if (kept != i)
            values[kept] = std::move(values[i]);
        ++kept;
    }
    values.resize(kept);
}

// Values before the first key line belong to the root. A value line that does not read is skipped
// alone (its key is clear). A key line that does not read, or a line of no known kind (perhaps a
// damaged key line), ends the section before it: the values up to the next good key line belong to
// no key and are skipped, never given to the key above. `*dropped` tells whether anything was
// skipped, i.e. whether writing the tree back would lose part of the text.
Tree Parse(std::string_view text, bool* dropped)
{
    Tree tree;
    size_t current = Tree::kRoot;
    bool lost = false;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (IsLineEnd(line, 0) || line[0] == '#')
            continue;
        const size_t sp = line.find(' ');
        const std::string_view kind = line.substr(0, sp);
        size_t pos = sp == std::string_view::npos ? line.size() : sp;
        std::string name;
        if (kind == "key") {
            current = Unquote(line, pos, name) && IsLineEnd(line, pos) ? tree.Ensure(name) : kNoKey;
            lost |= current == kNoKey;
            continue;
        }
        if (kind != "sz" && kind != "dword" && kind != "qword") {
            current = kNoKey;
            lost = true;
            continue;
        }
        RegistryValue v;
        bool ok = current != kNoKey && Unquote(line, pos, v.name);
        if (ok && kind == "sz") {
            v.type = RegistryType::String;
            ok = Unquote(line, pos, v.text) && IsLineEnd(line, pos);
        } else if (ok) {
            v.type = kind == "dword" ? RegistryType::Dword : RegistryType::Qword;
            while (pos < line.size() && line[pos] == ' ')
                ++pos;
            auto [p, ec] = std::from_chars(line.data() + pos, line.data() + line.size(), v.number);
            ok = ec == std::errc() && IsLineEnd(line, static_cast<size_t>(p - line.data())) &&
                 (v.type == RegistryType::Qword || v.number <= 0xFFFFFFFFull);
        }
        if (!ok) {
            lost = true;
            continue;
        }
        tree.at(current).values.push_back(std::move(v));
    }
    for (size_t k = 0; k < tree.size(); ++k)
        MergeRepeatedNames(tree.at(k).values);
    if (dropped)
        *dropped = lost;
    return tree;
}

// ---- file access ------------------------------------------------------------------------------

// A root's file as read: its keys, and its text when the keys do not hold all of it.
struct Loaded {
    Tree tree;
    std::optional<std::string> unreadText;  // the whole file, when parts of it did not read
};

// `*unusable` (when not null) tells a file that no read will ever take: a symbolic link at the
// root's name or a file over the limit.
std::optional<Loaded> Load(const std::filesystem::path& file, std::string* error, bool* unusable = nullptr)
{
    // Never through a link: the writer replaces the name, not what a link there points to.
    auto text = ReadWholeFile(file, kMaxFileBytes, FileLinks::Refuse);
    if (!text) {
        const int err = errno;
        // Only a file that is not there reads as an empty root; one we cannot read must never
        // be replaced by an empty one.
        struct stat st {};
        if (::lstat(file.c_str(), &st) != 0 && errno == ENOENT)
            return Loaded{};
        if (error)
            *error = ErrnoText("read", file, err ? err : EIO);
        if (unusable)
            *unusable = err == ELOOP || err == EFBIG;
        return std::nullopt;
    }
    Loaded loaded;
    bool dropped = false;
    loaded.tree = Parse(*text, &dropped);
    if (dropped)
        loaded.unreadText = std::move(*text);
    return loaded;
}

std::optional<Tree> LoadForRead(const std::filesystem::path& folder, RegistryRoot root)
{
    auto loaded = Load(folder / RegistryStore::RootFileName(root), nullptr);
    if (!loaded)
        return std::nullopt;
    return std::move(loaded->tree);
}

// Keeps the text of a root's file that did not fully read under a free aside name beside it
// (0600), before a rewrite drops the lines that did not read.
Result KeepUnreadFile(const std::filesystem::path& file, std::string_view text)
{
    char name[PATH_MAX + 64];
    if (!FreeAsideName(file.c_str(), std::time(nullptr), name, sizeof name))
        return Result::Fail(ErrnoText("keep a copy of", file, errno));
    return WriteFileAtomically(name, text, 0600, FileLinks::Refuse);
}

// Takes group and other access away from `path`; best effort: a path we cannot change keeps
// working as it is. A symbolic link at `path` is left alone, and so is what it points to.
void TakeAwayOthersAccess(const std::filesystem::path& path)
{
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat st {};
    if (fd.fd >= 0 && ::fstat(fd.fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) &&
        (st.st_mode & 077) != 0)
        ::fchmod(fd.fd, st.st_mode & 0700);
}

class FolderLock {
public:
    explicit FolderLock(const std::filesystem::path& folder)
    {
        fd_ = OpenLockFile(folder / ".lock", error_);
        if (fd_ < 0)
            return;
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
    TakeAwayOthersAccess(folder);  // a folder an earlier version made 0755
    FolderLock lock(folder);
    if (!lock.Held())
        return Result::Fail(lock.Error());
    auto file = folder / RegistryStore::RootFileName(root);
    std::string error;
    bool unusable = false;
    auto loaded = Load(file, &error, &unusable);
    // A link at the name, or a file no read takes, is kept aside and the root starts anew: nothing
    // is written through the link, and such a file does not fail every change for good.
    if (!loaded && unusable) {
        if (auto moved = MoveAsideFile(file); !moved)
            return moved;
        loaded = Loaded{};
    }
    if (!loaded)
        return Result::Fail(error);
    Result r = edit(loaded->tree);
    if (!r)
        return r;
    const std::string text = Serialize(loaded->tree);
    if (text.size() > kMaxFileBytes)
        return Result::Fail(ErrnoText("save", file, EFBIG));
    if (loaded->unreadText)
        if (auto kept = KeepUnreadFile(file, *loaded->unreadText); !kept)
            return kept;
    TakeAwayOthersAccess(file);  // the rewrite keeps the mode of the file it replaces
    return WriteFileAtomically(file, text, 0600, FileLinks::Refuse);
}

Key* FindKey(Tree& tree, std::string_view key)
{
    const size_t k = tree.Find(key);
    return k == kNoKey ? nullptr : &tree.at(k);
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
        tree.Ensure(key);
        return Result::Ok();
    });
}

bool RegistryStore::KeyExists(RegistryRoot root, std::string_view key) const
{
    auto tree = LoadForRead(Folder(), root);
    return tree && tree->Find(key) != kNoKey;
}

Result RegistryStore::DeleteKey(RegistryRoot root, std::string_view key) const
{
    if (NormalizeKey(key).empty())
        return Result::Fail("a root cannot be deleted");
    return Modify(Folder(), root, [&](Tree& tree) {
        const size_t k = tree.Find(key);
        if (k == kNoKey)
            return Result::Fail(KeyText(key));
        tree.Remove(k);
        return Result::Ok();
    });
}

Result RegistryStore::WriteValue(RegistryRoot root, std::string_view key, const RegistryValue& value) const
{
    if (value.type == RegistryType::Dword && value.number > 0xFFFFFFFFull)
        return Result::Fail("dword value out of range");
    return Modify(Folder(), root, [&](Tree& tree) {
        Key* k = FindKey(tree, key);
        if (!k)
            return Result::Fail(KeyText(key));
        for (auto& old : k->values)
            if (EqualNoCaseAscii(old.name, value.name)) {
                std::string keptName = old.name;
                old = value;
                old.name = std::move(keptName);
                return Result::Ok();
            }
        k->values.push_back(value);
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
        Key* k = FindKey(tree, key);
        if (!k)
            return Result::Fail(KeyText(key));
        auto& values = k->values;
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
    const Key* k = FindKey(*tree, key);
    if (!k)
        return std::nullopt;
    std::vector<std::string> out;
    for (const auto& child : k->children)  // case-insensitive order
        out.emplace_back(child.first);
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
    // The subtree as text; nullopt when the key is missing.
    auto snapshot = [&]() -> std::optional<std::string> {
        auto tree = LoadForRead(folder, root);
        const size_t k = tree ? tree->Find(key) : kNoKey;
        if (k == kNoKey)
            return std::nullopt;
        std::string text;
        SerializeKeys(*tree, k, text);
        return text;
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
