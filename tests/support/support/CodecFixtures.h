#pragma once
// Helpers of the codec tests: running the reference tools that make fixtures, test content, and
// looking at what a failed operation left in a folder.
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace codec_test {

// Runs a program found on PATH with an argv vector (no shell); stdout goes to `stdoutFile` and
// stderr to `stderrFile` when given. Its exit code, -1 when it did not start or did not exit.
int RunProgram(const std::vector<std::string>& argv, const std::filesystem::path& stdoutFile = {},
               const std::filesystem::path& stderrFile = {});

// RunProgram; true when the program exits with 0.
bool RunTool(const std::vector<std::string>& argv, const std::filesystem::path& stdoutFile = {});

// Deterministic content that compresses but not trivially: words, numbers and runs of random
// bytes.
std::string MixedBytes(std::uint32_t seed, std::size_t size);

// Uniformly random bytes.
std::string RandomBytes(std::uint32_t seed, std::size_t size);

// Names of the entries of a folder.
std::set<std::string> Entries(const std::filesystem::path& folder);

// Small files that expand to `size` zero bytes, the codec bombs of the disk rule: a BSDIFF40
// patch (applies to any old file) whose extra block holds the zeros, a VCDIFF delta (needs no
// source bytes) of RUN windows of 4 MiB, and an LZMA-Alone file made by xz from a sparse file
// in `work` ("" when xz failed).
std::string ZeroBsdiffPatch(std::uint64_t size);
std::string ZeroVcdiffDelta(std::uint64_t size);
std::string ZeroLzmaFile(std::uint64_t size, const std::filesystem::path& work);

}  // namespace codec_test
