#pragma once
// Path helpers of the file codec and its unpack log. Paths are UTF-8 text; a "\" separator becomes
// "/" through the core's ToNativePath. Names from downloaded documents are joined by the core's
// SafeJoin, never here.
//
// Thread contract: every function may be called from any thread; relative paths resolve against
// the process's current directory (the program folder).
#include <cstdarg>
#include <string>

// Separators made "/" (ToNativePath), then "." and ".." components resolved lexically and
// repeated separators collapsed. An empty path stays empty.
std::string NormalizePath(const std::string& path);

// `path` taken against `base` (or the current directory when `base` is empty) and normalized. An
// absolute `path` is only normalized.
std::string MakeAbsolutePath(const std::string& path, const std::string& base = {});

// True when the path names something that exists (a relative path against the current
// directory, normalized first). False for an empty path.
bool PathExists(const std::string& path);

// True when `path` is a folder afterwards: an existing folder is fine; a missing one is made after
// its parent, level by level; the first level that cannot be made stops it (false). Empty: false.
bool CreateDirectoryTree(const std::string& path);

// Makes the folder of the file `path` (CreateDirectoryTree); a bare file name needs none (true).
bool CreateFolderOf(const std::string& path);

// Ends the text at its last "/" or "\" (searched from the end down to the second character), which
// leaves the folder part of a file path. A text without such a separator stays as it is.
void CutAtLastSeparator(std::string& path);

// printf-style formatting into a whole string (no length cut). A path passed on alone is never
// used as the format: FormatPath("%s", path).
std::string FormatPath(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Appends printf-style formatted text to `text`.
void AppendFormat(std::string& text, const char* format, ...) __attribute__((format(printf, 2, 3)));
void AppendFormatV(std::string& text, const char* format, va_list args);
