#pragma once
// Whole-file reads with a size limit and atomic whole-file writes: the new content goes to a
// temporary file in the same folder, is flushed to disk and renamed over the target, so a reader
// (or a crash at any moment) sees either the old file or the new one, never a mix.
//
// Thread contract: any thread; two writers of one file need their own lock (the last rename wins).
#include "platform/Result.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Replaces `file` with `bytes` (temp file + fsync + rename + fsync of the folder). `mode` is the
// permission of a new file. The folder must exist.
Result WriteFileAtomically(const std::filesystem::path& file, std::string_view bytes, unsigned mode = 0644);

// Content of `file`; nullopt when it cannot be opened, is not a regular file or is larger than
// `maxBytes`.
std::optional<std::string> ReadWholeFile(const std::filesystem::path& file,
                                         std::uint64_t maxBytes = 64ull * 1024 * 1024);

// "Couldn't <what> '<path>': <strerror(err)>".
std::string ErrnoText(std::string_view what, const std::filesystem::path& path, int err);

}  // namespace platform
