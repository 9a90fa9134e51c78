#pragma once
// A small log file in UTF-16LE with a byte-order mark and the local date in its name, used by the
// file codec to record unpack errors. The rest of the launcher logs through core/Logger.h.
//
// Text is UTF-8 in memory and becomes UTF-16LE (explicit byte order) when it reaches the file;
// invalid UTF-8 bytes are written as U+FFFD.
//
// Thread contract: one object belongs to one thread. There are no locks: two objects writing one
// file at the same moment may interleave their lines.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class NLogFileW {
public:
    // Size of the write buffer of a buffered file, in UTF-16 units (1 MiB).
    static constexpr std::size_t kBufferUnits = 524288;

    NLogFileW() = default;
    virtual ~NLogFileW();
    NLogFileW(const NLogFileW&) = delete;
    NLogFileW& operator=(const NLogFileW&) = delete;

    // Opens "<path without extension><YYYY-MM-DD><extension>" (local date; a name without
    // extension gets the date at its end). A relative path is taken against the current directory
    // and its folder is made. `truncate` false keeps an existing file's content. The byte-order
    // mark is written over the first two bytes. False when a file is already open or the file
    // cannot be opened.
    bool Open(const std::string& path, bool truncate, bool buffered);

    // Appends the text (to the buffer of a buffered file). False when nothing is open or the
    // write fails. A text longer than the whole buffer goes straight to the file.
    bool Write(std::string_view text);

    // Writes what waits in the buffer.
    void Flush();

    // Writes the local time "YYYY-MM-DD hh:mm:ss".
    bool WriteTimestamp();

    // Flushes, releases the buffer and closes the file. Also run by the destructor.
    void Close();

    // Absolute name of the open file ("" when closed).
    const std::string& FullPath() const { return fullPath_; }

private:
    bool WriteBytes(const std::string& bytes);

    std::string buffer_;  // UTF-16LE bytes waiting; capacity kBufferUnits units when buffered
    bool buffered_ = false;
    int file_ = -1;
    std::string fullPath_;
};

// The unpack error log ".\log_NUncompressFile<date>.txt" in the current directory (the program
// folder). Each call opens the file, appends one line and closes it.
class NLogFile : public NLogFileW {
public:
    // Appends "<local time> - NUncompressError : <message>\r\n", the message formatted
    // printf-style (kept whole).
    void LogUncompressError(const char* format, ...) __attribute__((format(printf, 2, 3)));
};
