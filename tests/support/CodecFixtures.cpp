/*
 * Runs external programs and builds test data: repeatable byte strings and small patches or
 * archives that unpack to a chosen number of zero bytes. RunTool reduces the exit code from
 * RunProgram to a success flag, and ZeroLzmaFile uses it to call xz. The two zero patches are
 * assembled by hand in memory, the bsdiff one from Offset and Bzip2Of, the VCDIFF one from Varint.
 * A failed program or compression shows up in the return value as -1, false or an empty string.
 */
#include "support/CodecFixtures.h"

#include <algorithm>
#include <bzlib.h>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace codec_test {

// Gives the program's exit code, or -1 when it could not be spawned, could not be waited for or
// was ended by a signal. argv[0] is looked up through PATH, and an empty path leaves that stream
// shared with the test process.
int RunProgram(const std::vector<std::string>& argv, const std::filesystem::path& stdoutFile,
               const std::filesystem::path& stderrFile)
{
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    // The spawned program finds the end of its arguments by this null. The pointers borrow from
    // argv, which outlives the call.
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!stdoutFile.empty())
        posix_spawn_file_actions_addopen(&actions, 1, stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!stderrFile.empty())
        posix_spawn_file_actions_addopen(&actions, 2, stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid;
    // posix_spawnp returns the error number itself instead of setting errno, so 0 is the success
    // value.
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

bool RunTool(const std::vector<std::string>& argv, const std::filesystem::path& stdoutFile)
{
    return RunProgram(argv, stdoutFile) == 0;
}

// The same seed and size give the same bytes. Of 16 equally likely picks, 0 to 11 add a word, 12
// to 14 a number below 100000, and 15 a run of 0 to 63 raw bytes, so the result mixes compressible
// text with noise.
std::string MixedBytes(std::uint32_t seed, std::size_t size)
{
    static const char* const words[] = {"patch ", "version ", "file ",  "game ", "launcher ", "data\n",
                                        "0x1F ",  "texture ", "level ", "= ",    "\t",        "zone_"};
    std::mt19937 rng(seed);
    std::string s;
    // The last append starts at size - 1 at the latest and adds at most 63 bytes, so the text
    // stays within this reserve.
    s.reserve(size + 64);
    while (s.size() < size) {
        const unsigned pick = rng() % 16;
        if (pick < 12) {
            s += words[pick];
        } else if (pick < 15) {
            s += std::to_string(rng() % 100000);
        } else {
            for (unsigned i = rng() % 64; i > 0; --i)
                s.push_back(static_cast<char>(rng()));
        }
    }
    s.resize(size);
    return s;
}

std::string RandomBytes(std::uint32_t seed, std::size_t size)
{
    std::mt19937 rng(seed);
    std::string s(size, '\0');
    for (auto& c : s)
        c = static_cast<char>(rng());
    return s;
}

// Lists direct children by bare name, folders included, without going into them.
std::set<std::string> Entries(const std::filesystem::path& folder)
{
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.insert(e.path().filename().string());
    return names;
}

namespace {

// BSDIFF40's 8-byte sign-magnitude integer (here never negative).
std::string Offset(std::uint64_t value)
{
    std::string s(8, '\0');
    // Least significant byte first: 300 is 0x12C and becomes 2C 01 and six zero bytes. The sign is
    // the top bit of the last byte, so value must stay below 2^63.
    for (int i = 0; i < 8; ++i)
        s[i] = static_cast<char>(value >> (8 * i));
    return s;
}

std::string Bzip2Of(const std::string& data)
{
    // bzip2 promises that one percent more than the input plus 600 bytes is enough, even for data
    // that does not compress.
    std::vector<char> out(data.size() + data.size() / 100 + 600);
    unsigned length = static_cast<unsigned>(out.size());
    if (BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char*>(data.data()),
                                 static_cast<unsigned>(data.size()), 9, 0, 0) != BZ_OK)
        return {};
    return std::string(out.data(), length);
}

// VCDIFF's base-128 integer, most significant group first.
std::string Varint(std::uint64_t v)
{
    // The lowest seven bits form the final byte, which has no continuation bit; higher groups go
    // in front with 0x80 set. 300 is 2 * 128 + 44 and becomes 82 2C, and 0 is a single zero byte.
    std::string s(1, static_cast<char>(v & 0x7F));
    while (v >>= 7)
        s.insert(s.begin(), static_cast<char>(0x80 | (v & 0x7F)));
    return s;
}

}  // namespace

// The single control entry adds 0 bytes from the diff block, copies size bytes from the extra
// block and seeks by 0, so the whole output comes from the extra block. The header needs the
// compressed lengths, hence both blocks are built first.
std::string ZeroBsdiffPatch(std::uint64_t size)
{
    const std::string control = Bzip2Of(Offset(0) + Offset(size) + Offset(0));
    const std::string diff = Bzip2Of("");
    return "BSDIFF40" + Offset(control.size()) + Offset(diff.size()) + Offset(size) + control + diff +
           Bzip2Of(std::string(size, '\0'));
}

std::string ZeroVcdiffDelta(std::uint64_t size)
{
    constexpr std::uint64_t kWindow = std::uint64_t{4} << 20;
    // The explicit length keeps the two trailing zero bytes, where a plain literal would end after
    // the third byte.
    std::string delta("\xD6\xC3\xC4\x00\x00", 5);
    // Splits the output into windows of at most 4 MiB, so 10 MiB becomes 4, 4 and 2. A size of 0
    // leaves just the file header.
    for (std::uint64_t done = 0; done < size;) {
        const std::uint64_t n = std::min(kWindow, size - done);
        // Code table entry 0 is RUN with its size in the instruction section; its byte is the data.
        const std::string inst = std::string(1, '\0') + Varint(n);
        // In order: target length, delta indicator, lengths of the data, instruction and address
        // sections, then the one data byte and the instructions. With no address bytes and no
        // source segment, a window of any length needs only a few bytes.
        const std::string encoding = Varint(n) + std::string(1, '\0') + Varint(1) + Varint(inst.size()) + Varint(0) +
                                     std::string(1, '\0') + inst;
        delta += std::string(1, '\0') + Varint(encoding.size()) + encoding;
        done += n;
    }
    return delta;
}

// Returns an empty string when xz fails. The file names inside work are fixed, so calls that
// overlap need separate folders.
std::string ZeroLzmaFile(std::uint64_t size, const std::filesystem::path& work)
{
    const std::filesystem::path zeros = work / "zeros.raw", packed = work / "zeros.lzma";
    std::filesystem::create_directories(work);
    // resize_file works on an existing file, so an empty one is made first.
    std::ofstream(zeros, std::ios::binary).close();
    std::filesystem::resize_file(zeros, size);  // sparse: no disk used
    const bool ok = RunTool({"xz", "--format=lzma", "-0", "-c", zeros.string()}, packed);
    std::filesystem::remove(zeros);
    if (!ok)
        return {};
    std::ifstream in(packed, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(packed);
    return bytes;
}

}  // namespace codec_test
