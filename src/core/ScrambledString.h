#pragma once
// The scrambled strings of the three Info files (Langinfo.inf, gl_gameinfo.inf,
// gl_gameoption.inf) and the little-endian reader and writer of their records.
//
// Layout of one string: int32 unit count n (little-endian); when n > 0, n UTF-16LE code units
// follow, each combined with the 16-bit scrambling constant by exclusive or; no terminator.
// The constant is deployment data ("scramble_key"), the same for every reader.
//
// Reads never run past the end of the data: a count larger than what remains fails the read, so a
// truncated file keeps only its complete records. Strings longer than the record limit (2047
// units) are cut at the limit and the rest of the string is still consumed.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The scrambling constant of the deployment settings.
std::uint16_t ScrambleKey();

// Longest string a record field holds, in UTF-16 units.
inline constexpr std::size_t kRecordStringUnits = 2047;

// Sequential little-endian reader over bytes held by the caller.
class InfReader {
public:
    InfReader(std::string_view bytes, std::uint16_t key) : bytes_(bytes), key_(key) {}

    // False (and nothing consumed) when fewer than 4 bytes remain.
    bool ReadInt32(std::int32_t& value);
    // One scrambled string as UTF-8 into `out`, at most `maxUnits` units kept. False when the
    // count or the units run past the end (the reader is then exhausted).
    bool ReadScrambledString(std::string& out, std::size_t maxUnits = kRecordStringUnits);

    std::size_t Remaining() const { return bytes_.size() - pos_; }

private:
    std::string_view bytes_;
    std::size_t pos_ = 0;
    std::uint16_t key_;
};

// Appends little-endian values and scrambled strings (the writer of the data tool and of tests).
void AppendInt32(std::string& out, std::int32_t value);
void AppendScrambledString(std::string& out, std::string_view utf8, std::uint16_t key);

// The complete records of an Info file: int32 count, then records read one by one with
// `readRecord(reader, record)` (false when the record is cut or malformed). A bad record ends the
// list and is dropped; the records before it are kept.
template <typename Record, typename ReadRecord>
std::vector<Record> ParseInfRecords(std::string_view bytes, std::uint16_t key, ReadRecord readRecord)
{
    std::vector<Record> records;
    InfReader in(bytes, key);
    std::int32_t count = 0;
    if (!in.ReadInt32(count))
        return records;
    for (std::int32_t i = 0; i < count; ++i) {
        Record r;
        if (!readRecord(in, r))
            break;
        records.push_back(std::move(r));
    }
    return records;
}

// The file bytes of `records`: int32 count, then each record as `appendRecord(out, record)` writes it.
template <typename Record, typename AppendRecord>
std::string SerializeInfRecords(const std::vector<Record>& records, AppendRecord appendRecord)
{
    std::string out;
    AppendInt32(out, static_cast<std::int32_t>(records.size()));
    for (const Record& r : records)
        appendRecord(out, r);
    return out;
}

// UTF-8 <-> UTF-16 at file boundaries. Invalid input becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);
