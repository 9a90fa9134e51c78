/*
 * Converts the patch documents between their file bytes and vectors of entries. The binary lists
 * share one path: ParseList reads a count, checks it against the bytes left and calls a per-list
 * lambda for each record, while SerializeList runs the same layout in the other direction. Names
 * go through IsSafeListName both when read and when written, so a list written here is not refused
 * for its names on reading. The text documents are split into lines and need no such framing.
 * Nothing is kept between calls, and errors travel back as nullopt plus an optional message.
 */
#include "bootstrapper/PatchLists.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "core/ScrambledString.h"  // AppendInt32
#include "core/Utilities.h"

namespace {

// Little-endian reader that never runs past its bytes.
class ListReader {
public:
    explicit ListReader(std::string_view bytes) : bytes_(bytes) {}

    bool Int32(std::int32_t& value)
    {
        // Tested before anything moves, so a refused read leaves pos_ where it was.
        if (Remaining() < 4)
            return false;
        std::uint32_t v = 0;
        // Starts at the highest byte and shifts it up: the bytes 2C 01 00 00 give 0, 0, 1 and then
        // 1 * 256 + 44 = 300. The cast to an unsigned byte keeps values from 0x80 up from being
        // sign-extended over the bits already gathered.
        for (int i = 3; i >= 0; --i)
            v = (v << 8) | static_cast<std::uint8_t>(bytes_[pos_ + static_cast<std::size_t>(i)]);
        value = static_cast<std::int32_t>(v);
        pos_ += 4;
        return true;
    }
    bool Bytes(std::size_t count, std::string_view& out)
    {
        if (Remaining() < count)
            return false;
        out = bytes_.substr(pos_, count);
        pos_ += count;
        return true;
    }
    // pos_ grows only after a check against this value, so it never passes the size and the
    // unsigned subtraction cannot wrap.
    std::size_t Remaining() const { return bytes_.size() - pos_; }

private:
    std::string_view bytes_;
    std::size_t pos_ = 0;
};

// Returns false whatever happens, so a caller can store the message and leave in one statement. A
// null error drops the text.
bool Fail(std::string* error, std::string text)
{
    if (error)
        *error = std::move(text);
    return false;
}

// One length-prefixed name: length in 0..kMaxListNameBytes, that many bytes, a safe name.
bool ReadName(ListReader& in, const char* what, std::int32_t record, std::string& out, std::string* error)
{
    std::int32_t length = 0;
    if (!in.Int32(length))
        return Fail(error, "record " + std::to_string(record) + ": the " + what + " length is cut off");
    // The sign must be tested before the cast to size_t below, where -1 would turn into a huge
    // count.
    if (length < 0 || length > kMaxListNameBytes)
        return Fail(error, "record " + std::to_string(record) + ": " + what + " length " + std::to_string(length) +
                               " is out of range");
    std::string_view bytes;
    if (!in.Bytes(static_cast<std::size_t>(length), bytes))
        return Fail(error, "record " + std::to_string(record) + ": the " + what + " runs past the end");
    if (!IsSafeListName(bytes))
        return Fail(error, "record " + std::to_string(record) + ": unsafe " + what + " '" + std::string(bytes) + "'");
    out.assign(bytes);
    return true;
}

// The digest has no length prefix: it is 16 raw bytes, kept in the entry as 32 hex digits so that
// it can be compared as text.
bool ReadDigest(ListReader& in, std::int32_t record, std::string& out, std::string* error)
{
    std::string_view bytes;
    if (!in.Bytes(16, bytes))
        return Fail(error, "record " + std::to_string(record) + ": the digest runs past the end");
    out = DigestHex(reinterpret_cast<const std::uint8_t*>(bytes.data()));
    return true;
}

// A count that cannot fit in the bytes left (each record needs at least `minRecord` bytes).
bool CountFits(std::int32_t count, std::size_t minRecord, const ListReader& in, std::string* error)
{
    // Needs a count of 0 or more, which ParseList ensures. The product is formed in 64 bits and
    // cannot wrap. With records of at least 20 bytes and 50 bytes left, a count of 3 needs 60 and
    // is refused before memory is reserved for it.
    if (static_cast<std::uint64_t>(count) * minRecord > in.Remaining())
        return Fail(error,
                    "count " + std::to_string(count) + " does not fit in " + std::to_string(in.Remaining()) + " bytes");
    return true;
}

// Applies the limits of ReadName before writing, so a refused name adds nothing to out. Parts of
// the record written earlier do stay there, and SerializeList then drops the whole buffer.
bool AppendName(std::string& out, const std::string& name, std::string* error)
{
    if (name.size() > static_cast<std::size_t>(kMaxListNameBytes))
        return Fail(error, "name longer than " + std::to_string(kMaxListNameBytes) + " bytes: " + name.substr(0, 40));
    if (!IsSafeListName(name))
        return Fail(error, "unsafe name '" + name + "'");
    AppendInt32(out, static_cast<std::int32_t>(name.size()));
    out += name;
    return true;
}

// Takes hex digits in either letter case, since DigestBytes lowers them first.
bool AppendDigest(std::string& out, const std::string& hex, std::string* error)
{
    const auto bytes = DigestBytes(hex);
    if (!bytes)
        return Fail(error, "digest '" + hex + "' is not 32 hex digits");
    out.append(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    return true;
}

// What a list does with a count of 0 or less.
enum class NoRecords {
    kNegativeIsMalformed,  // 0 is an empty list; below 0 is malformed
    kEndsTheList,          // the list is empty and the rest of the file is not looked at
};

// An int32 count, then `count` records of at least `minRecord` bytes each, read by
// `readRecord(in, index, entry)`. The list is read by its count: bytes after the last record
// (padding of a published list) are not looked at.
template <typename Entry, typename ReadRecord>
std::optional<std::vector<Entry>> ParseList(std::string_view bytes, NoRecords noRecords, std::size_t minRecord,
                                            ReadRecord readRecord, std::string* error)
{
    ListReader in(bytes);
    std::int32_t count = 0;
    if (!in.Int32(count)) {
        Fail(error, "the count is cut off");
        return std::nullopt;
    }
    std::vector<Entry> out;
    // Must precede the negative test: under kEndsTheList a count of -1 is an empty list, not an
    // error. A count of 0 under the other rule passes the checks below and the loop does not run.
    if (count <= 0 && noRecords == NoRecords::kEndsTheList)
        return out;
    if (count < 0) {
        Fail(error, "negative count " + std::to_string(count));
        return std::nullopt;
    }
    if (!CountFits(count, minRecord, in, error))
        return std::nullopt;
    // The count is bounded by the input size at this point, so a corrupt one cannot ask for
    // gigabytes from a short file.
    out.reserve(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) {
        Entry e;
        // One bad record discards the entries before it as well, so callers see a full list or
        // none.
        if (!readRecord(in, i, e))
            return std::nullopt;
        out.push_back(std::move(e));
    }
    return out;
}

// An int32 count, then each entry written by `appendRecord(out, entry)`.
template <typename Entry, typename AppendRecord>
std::optional<std::string> SerializeList(const std::vector<Entry>& entries, AppendRecord appendRecord)
{
    std::string out;
    AppendInt32(out, static_cast<std::int32_t>(entries.size()));
    for (const auto& e : entries) {
        if (!appendRecord(out, e))
            return std::nullopt;
    }
    return out;
}

}  // namespace

std::optional<std::vector<VersionHashEntry>> ParseVersionHashList(std::string_view bytes, std::string* error)
{
    return ParseList<VersionHashEntry>(
        bytes, NoRecords::kNegativeIsMalformed, 4 + 16,
        [error](ListReader& in, std::int32_t i, VersionHashEntry& e) {
            // The order of the calls is the order of the bytes in the record. The && stops at the
            // first failure, so its message is the one that stays in error.
            return ReadName(in, "name", i, e.name, error) && ReadDigest(in, i, e.digestHex, error);
        },
        error);
}

std::optional<std::vector<RecoveryFileEntry>> ParseFullPatchInfo(std::string_view bytes, std::string* error)
{
    return ParseList<RecoveryFileEntry>(
        bytes, NoRecords::kEndsTheList, 4 + 4 + 16,
        [error](ListReader& in, std::int32_t i, RecoveryFileEntry& e) {
            // Both names have their own length prefix, hence the minimum of 4 + 4 + 16 = 24 bytes
            // for a record.
            return ReadName(in, "path", i, e.path, error) && ReadName(in, "URL path", i, e.urlPath, error) &&
                   ReadDigest(in, i, e.digestHex, error);
        },
        error);
}

std::optional<std::string> SerializeVersionHashList(const std::vector<VersionHashEntry>& entries, std::string* error)
{
    return SerializeList(entries, [error](std::string& out, const VersionHashEntry& e) {
        return AppendName(out, e.name, error) && AppendDigest(out, e.digestHex, error);
    });
}

std::optional<std::string> SerializeFullPatchInfo(const std::vector<RecoveryFileEntry>& entries, std::string* error)
{
    return SerializeList(entries, [error](std::string& out, const RecoveryFileEntry& e) {
        return AppendName(out, e.path, error) && AppendName(out, e.urlPath, error) &&
               AppendDigest(out, e.digestHex, error);
    });
}

bool IsSafeListName(std::string_view name)
{
    if (name.empty() || name.front() == '/' || name.front() == '\\')
        return false;
    // Refuses a drive prefix such as "C:" whether or not a separator follows it.
    if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0])))
        return false;
    std::size_t start = 0;
    // The <= matters for a trailing separator. In "a/" the first part ends at 1 and start becomes
    // 2, which equals the size, so one more round finds the empty part and refuses the name. In
    // "a/b" start ends at 4, past the size of 3.
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos)
            end = name.size();
        const std::string_view part = name.substr(start, end - start);
        // Compares whole components, so "..x" is an ordinary name. An empty part comes from a
        // doubled or trailing separator.
        if (part.empty() || part == "..")
            return false;
        start = end + 1;
    }
    // The unsigned type keeps bytes from 0x80 up, as in UTF-8 names, out of the control range; as
    // signed values they would be negative and fail the first test.
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7f)
            return false;
    }
    return true;
}

std::string ListKey(std::string_view name)
{
    std::string key(name);
    for (char& c : key) {
        if (c == '\\')
            c = '/';
    }
    return key;
}

std::int32_t ParseVersionInfo(std::string_view text)
{
    // Without a newline find gives npos and the whole text is taken. A CR before the newline does
    // no harm, since atoi stops at it: "105\r" reads as 105.
    const std::string firstLine(text.substr(0, text.find('\n')));
    return static_cast<std::int32_t>(std::atoi(firstLine.c_str()));
}

std::vector<std::string> ParseDownloadInfo(std::string_view text)
{
    std::vector<std::string> lines;
    for (std::string& line : SplitString(text, '\n')) {
        // The CR goes before the test for an empty line, so that a line holding nothing but a CR
        // also ends the list.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            break;
        lines.push_back(std::move(line));
    }
    return lines;
}

std::vector<RemoveEntry> ParseRemoveList(std::string_view text)
{
    std::vector<RemoveEntry> out;
    bool folders = true;
    for (std::string& line : SplitString(text, '\n')) {
        for (char& c : line)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const std::size_t first = line.find_first_not_of(" \t\n\v");
        if (first == std::string::npos)
            continue;
        // A first non-blank exists here, so the search for the last one succeeds too. For "  ab "
        // they are 2 and 3, giving a length of 2.
        line = line.substr(first, line.find_last_not_of(" \t\n\v") - first + 1);
        if (line == "[folders]")
            folders = true;
        else if (line == "[files]")
            folders = false;
        else
            out.push_back({folders, std::move(line)});
    }
    return out;
}

// Reads exactly 16 bytes, which the caller must provide. Each byte gives its high half first: 0xA5
// becomes "a5".
std::string DigestHex(const std::uint8_t* digest)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out(32, '0');
    for (int i = 0; i < 16; ++i) {
        out[static_cast<std::size_t>(2 * i)] = kHex[digest[i] >> 4];
        out[static_cast<std::size_t>(2 * i + 1)] = kHex[digest[i] & 15];
    }
    return out;
}

std::optional<std::array<std::uint8_t, 16>> DigestBytes(std::string_view hex)
{
    if (hex.size() != 32)
        return std::nullopt;
    std::array<std::uint8_t, 16> out{};
    for (std::size_t i = 0; i < 32; ++i) {
        const int c = std::tolower(static_cast<unsigned char>(hex[i]));
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else
            return std::nullopt;
        // Each output byte is visited twice and must start at zero. For "a5" the first digit
        // stores 0x0a, and the second shifts it up and adds 5, giving 0xa5.
        out[i / 2] = static_cast<std::uint8_t>((out[i / 2] << 4) | v);
    }
    return out;
}
