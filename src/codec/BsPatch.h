#pragma once
// Applies a BSDIFF40 patch: a 32-byte header ("BSDIFF40", control-block length, diff-block length,
// new size) and three bzip2 streams (control triples, diff bytes, extra bytes). Every integer is an
// 8-byte sign-magnitude value (little-endian magnitude, sign in the top bit of the last byte) and is
// read whole.
//
// Hostile patches are expected: negative lengths, blocks past the end of the patch, a new size
// above kBsPatchMaxNewSize, negative or overflowing control values, and control triples that
// would write past the new size all fail. Diff bytes whose old index lies outside the old file
// are copied unchanged.
//
// The old file is read whole into memory; the new file is streamed to a temporary file beside it
// and renamed over it only when the whole patch applied, so a failure writes nothing and old and
// new may be one path.
//
// Thread contract: no shared state; calls may run on any threads at once (on different files).
// Each call decodes the diff and extra streams on two helper threads of its own, joined before it
// returns.
#include <cstdint>
#include <string>

// Largest new file a patch may declare (64 GiB).
inline constexpr std::int64_t kBsPatchMaxNewSize = std::int64_t{64} << 30;

// Returns 0 on success, 1 on any failure (then `error`, when given, says why).
int BsPatch(const std::string& oldPath, const std::string& newPath, const std::string& patchPath,
            std::string* error = nullptr);
