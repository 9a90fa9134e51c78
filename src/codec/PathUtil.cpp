/*
 * Normalizes path text without touching the disk, and builds on that to test for files and to make
 * folders. The printf-style helpers at the end all go through AppendFormatV.
 */
#include "codec/PathUtil.h"

#include "core/Utilities.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;

std::string NormalizePath(const std::string& path)
{
    if (path.empty())
        return {};
    return fs::path(ToNativePath(path)).lexically_normal().string();
}

std::string MakeAbsolutePath(const std::string& path, const std::string& base)
{
    const fs::path p(ToNativePath(path));
    if (p.is_absolute())
        return NormalizePath(p.string());
    std::error_code ec;
    // The error_code form does not throw: without a readable current directory the root is empty
    // and the result stays relative.
    fs::path root = base.empty() ? fs::current_path(ec) : fs::path(ToNativePath(base));
    return NormalizePath((root / p).string());
}

bool PathExists(const std::string& path)
{
    if (path.empty())
        return false;
    struct stat st;
    return ::stat(MakeAbsolutePath(path).c_str(), &st) == 0;
}

static bool IsDirectory(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CreateDirectoryTree(const std::string& path)
{
    if (path.empty())
        return false;
    std::string folder = NormalizePath(path);
    // Normalizing keeps a trailing slash, and "a/b/" would then be cut to "a/b" as its own parent.
    // The size test keeps the root "/" whole.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    if (folder == "." || IsDirectory(folder))
        return true;
    const auto cut = folder.find_last_of('/');
    if (cut != std::string::npos) {
        // The parent of "/a" is "/", since an empty parent would be refused.
        const std::string parent = cut == 0 ? std::string("/") : folder.substr(0, cut);
        if (!CreateDirectoryTree(parent))
            return false;
    }
    if (::mkdir(folder.c_str(), 0777) == 0)
        return true;
    // Another thread or process may have made it meanwhile.
    return errno == EEXIST && IsDirectory(folder);
}

bool CreateFolderOf(const std::string& path)
{
    std::string folder = ToNativePath(path);
    const auto cut = folder.find_last_of('/');
    if (cut == std::string::npos)
        return true;
    folder.resize(cut == 0 ? 1 : cut);
    return CreateDirectoryTree(folder);
}

void CutAtLastSeparator(std::string& path)
{
    // The test comes before the decrement, so the last index tried is 1 and "/file" stays whole.
    // An empty text ends the loop at once.
    for (std::size_t i = path.size(); i-- > 1;) {
        if (path[i] == '/' || path[i] == '\\') {
            path.resize(i);
            return;
        }
    }
}

void AppendFormatV(std::string& text, const char* format, va_list args)
{
    va_list copy;
    va_copy(copy, args);
    // The first pass only measures. It works on a copy because a va_list cannot be walked twice.
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n <= 0)
        return;
    const std::size_t old = text.size();
    // One byte more than the text needs, for the terminating zero that vsnprintf writes; the last
    // resize cuts it off.
    text.resize(old + static_cast<std::size_t>(n) + 1);
    std::vsnprintf(text.data() + old, static_cast<std::size_t>(n) + 1, format, args);
    text.resize(old + static_cast<std::size_t>(n));
}

std::string FormatPath(const char* format, ...)
{
    std::string text;
    va_list args;
    va_start(args, format);
    AppendFormatV(text, format, args);
    va_end(args);
    return text;
}

void AppendFormat(std::string& text, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    AppendFormatV(text, format, args);
    va_end(args);
}
