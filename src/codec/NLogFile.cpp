/*
 * Writes UTF-8 text as UTF-16LE to a dated log file, either directly or through a memory buffer.
 * Open builds the name, makes the folder and writes the byte-order mark before it sets file_, so a
 * file_ of 0 or more marks the object as open. Write converts the text and appends it at once or
 * collects it in buffer_, which Flush and Close pass on to the file. LogUncompressError runs the
 * whole cycle for a single line, without the buffer.
 */
#include "codec/NLogFile.h"

#include <cerrno>
#include <cstdarg>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#include "codec/PathUtil.h"
#include "core/ScrambledString.h"
#include "core/Utilities.h"
#include "platform/AtomicFile.h"

namespace {

// UTF-16LE bytes of UTF-8 text (invalid sequences become U+FFFD).
std::string ToUtf16LeBytes(std::string_view text)
{
    const std::u16string units = Utf8ToUtf16(text);
    std::string out;
    out.reserve(units.size() * 2);
    for (const char16_t u : units) {
        // Low byte first whatever the host's byte order: U+20AC becomes AC 20.
        out.push_back(static_cast<char>(u & 0xFF));
        out.push_back(static_cast<char>(u >> 8));
    }
    return out;
}

std::string LocalTimeText(const char* format)
{
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    // Enough for both formats used here, the longer one being 19 characters. A text that did not
    // fit would come back empty, as strftime then returns 0.
    char text[64];
    const std::size_t n = std::strftime(text, sizeof text, format, &tm);
    return std::string(text, n);
}

}  // namespace

NLogFileW::~NLogFileW() { Close(); }

bool NLogFileW::Open(const std::string& path, bool truncate, bool buffered)
{
    std::string name = ToNativePath(path);
    const std::size_t base = name.find_last_of('/');
    const std::size_t dot = name.find_last_of('.');
    // A dot counts only behind the last slash. In "./name" the last dot belongs to the folder
    // part, so the date goes to the end of the name.
    const std::size_t ext = (dot != std::string::npos && (base == std::string::npos || dot > base)) ? dot : name.size();
    name.insert(ext, LocalTimeText("%Y-%m-%d"));

    if (file_ >= 0)
        return false;
    name = MakeAbsolutePath(name);
    std::string folder = name;
    CutAtLastSeparator(folder);
    CreateDirectoryTree(folder);

    // Never through a link planted at the log's predictable name; readable by its user only.
    const int flags = O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (truncate ? O_TRUNC : 0);
    const int fd = ::open(name.c_str(), flags, 0600);
    if (fd < 0)
        return false;
    static const char bom[2] = {'\xFF', '\xFE'};
    // Written at offset 0 on each open: a kept log gets its first two bytes replaced and its text
    // stays. pwrite does not move the file position.
    if (::pwrite(fd, bom, 2, 0) != 2) {
        ::close(fd);
        return false;
    }
    file_ = fd;
    buffered_ = buffered;
    buffer_.clear();
    if (buffered)
        buffer_.reserve(kBufferUnits * 2);
    else
        buffer_.shrink_to_fit();
    fullPath_ = name;
    return true;
}

bool NLogFileW::WriteBytes(const std::string& bytes)
{
    // A fresh descriptor stands at offset 0, so without this seek the first text would overwrite
    // the mark.
    if (file_ < 0 || ::lseek(file_, 0, SEEK_END) < 0)
        return false;
    return platform::WriteAllToFd(file_, bytes.data(), bytes.size());
}

bool NLogFileW::Write(std::string_view text)
{
    if (file_ < 0)
        return false;
    const std::string bytes = ToUtf16LeBytes(text);
    if (!buffered_)
        return WriteBytes(bytes);
    // Counted after the conversion, because a character above U+FFFF takes two units.
    const std::size_t units = bytes.size() / 2;
    // The buffer never holds more than kBufferUnits - 1 units.
    if (buffer_.size() / 2 + units > kBufferUnits - 1)
        Flush();
    if (units > kBufferUnits - 1)
        return WriteBytes(bytes);
    buffer_ += bytes;
    return true;
}

void NLogFileW::Flush()
{
    if (!buffered_ || buffer_.empty())
        return;
    WriteBytes(buffer_);
    buffer_.clear();
}

bool NLogFileW::WriteTimestamp() { return Write(LocalTimeText("%Y-%m-%d %H:%M:%S")); }

void NLogFileW::Close()
{
    // Must come first: Flush needs buffered_ still set and the descriptor still open.
    Flush();
    buffer_.clear();
    buffer_.shrink_to_fit();
    buffered_ = false;
    if (file_ >= 0)
        ::close(file_);
    file_ = -1;
    fullPath_.clear();
}

void NLogFile::LogUncompressError(const char* format, ...)
{
    std::string message;
    va_list args;
    va_start(args, format);
    AppendFormatV(message, format, args);
    va_end(args);

    if (!Open("./log_NUncompressFile.txt", false, false))
        return;
    WriteTimestamp();
    Write(" - NUncompressError : ");
    Write(message);
    Write("\r\n");
    Close();
}
