#pragma once
// cFile: a small stdio file wrapper (64-bit offsets), used by the downloaders and the JSON reader.
// GetFileSizeByPath and CreateDirectoriesOfPath are the path helpers of the downloaders.
//
// Thread contract: a cFile belongs to one thread at a time; the free functions may be called from
// any thread.
#include <cstdint>
#include <cstdio>
#include <string>

class cFile {
public:
    cFile() = default;
    ~cFile() { Close(); }
    cFile(const cFile&) = delete;
    cFile& operator=(const cFile&) = delete;

    // Closes an open file first; true when the new file opened. `mode` is a stdio mode ("rb", "wb+").
    bool Open(const std::string& path, const std::string& mode);
    // Flush and close; 0 when nothing was open, else the fclose result.
    int Close();
    bool IsOpen() const { return file_ != nullptr; }
    // Size of the open file in bytes (-1 when closed); the file position is kept.
    std::int64_t GetSize();
    // 64-bit seek; `origin` is SEEK_SET, SEEK_CUR or SEEK_END. True on success.
    bool Seek(std::int64_t offset, int origin);
    // Reads up to `length` bytes; returns the number of bytes read (0 at the end or on error).
    // (A wrapper that returned the length asked for would hide short reads.)
    std::int32_t Read(void* buffer, std::int32_t length);
    // True when the block was written whole.
    bool Write(const void* data, std::int32_t length);

private:
    std::FILE* file_ = nullptr;
};

// Size of the file in bytes; 0 when it does not exist or cannot be read.
std::int64_t GetFileSizeByPath(const std::string& path);

// Creates every folder named on the path before each separator ('/' or '\'), in order; an
// existing folder is no failure, and the last component (the file name) is not created. A '\'
// counts as '/' (the folders are made with '/').
// "Output//whiteip.json" creates "Output" only. Returns false when a folder could not be made.
bool CreateDirectoriesOfPath(const std::string& path);
