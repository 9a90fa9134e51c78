/*
 * Writes UTF-8 text to date-stamped log files as UTF-16 little-endian with a byte order mark. Open
 * puts the day into the name, creates the folder and marks the file; Write converts the text and
 * either appends it at once or gathers it in buffer_, which Flush and Close write out. While
 * nothing is open file_ is -1 and Write answers false. LogUncompressError runs the whole cycle for
 * a single message.
 */
#include "engine/NLogFile.h"

#include <cerrno>
#include <cstdarg>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#include "engine/PathUtil.h"

namespace {

// Low byte first: U+20AC is stored as AC 20.
void PutUnit(std::string& out, char32_t unit)
{
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>((unit >> 8) & 0xFF));
}

std::string LocalTimeText(const char* format)
{
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char text[64];
    const std::size_t n = std::strftime(text, sizeof text, format, &tm);
    return std::string(text, n);
}

// write may take just a part of the data or be interrupted by a signal, so the rest is tried again
// until nothing is left. On false an earlier part may already be in the file.
bool WriteAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::string Utf8ToUtf16LeBytes(std::string_view text)
{
    std::string out;
    out.reserve(text.size() * 2);
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        char32_t cp = 0xFFFD;
        std::size_t len = 1;
        if (c < 0x80) {
            cp = c;
        } else {
            std::size_t need = 0;
            char32_t min = 0;
            if ((c & 0xE0) == 0xC0) { need = 1; cp = c & 0x1F; min = 0x80; }
            else if ((c & 0xF0) == 0xE0) { need = 2; cp = c & 0x0F; min = 0x800; }
            else if ((c & 0xF8) == 0xF0) { need = 3; cp = c & 0x07; min = 0x10000; }
            bool ok = need > 0;
            for (std::size_t k = 1; ok && k <= need; ++k) {
                if (i + k >= n || (s[i + k] & 0xC0) != 0x80)
                    ok = false;
                else
                    cp = (cp << 6) | (s[i + k] & 0x3F);
            }
            // A rejected sequence leaves len at 1, so decoding resumes at the very next byte. C0
            // 80, an overlong form of 0, fails the min test and gives two U+FFFD, one per byte.
            if (ok && cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF)) {
                len = need + 1;
            } else {
                cp = 0xFFFD;
            }
        }
        // U+1F600 leaves 0xF600 after the subtraction: the upper bits 0x3D give D83D, the low ten
        // bits 0x200 give DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            PutUnit(out, 0xD800 + (cp >> 10));
            PutUnit(out, 0xDC00 + (cp & 0x3FF));
        } else {
            PutUnit(out, cp);
        }
        i += len;
    }
    return out;
}

NLogFileW::~NLogFileW()
{
    Close();
}

bool NLogFileW::Open(const std::string& path, bool truncate, bool buffered)
{
    std::string name = ToSlashSeparators(path);
    const std::size_t base = name.find_last_of('/');
    const std::size_t dot = name.find_last_of('.');
    // A dot starts the extension only when it comes after the last '/': logs/a.txt gets the date
    // before .txt, while v1.2/log gets it at the end.
    const std::size_t ext = (dot != std::string::npos && (base == std::string::npos || dot > base)) ? dot : name.size();
    name.insert(ext, LocalTimeText("%Y-%m-%d"));

    if (file_ >= 0)
        return false;
    name = MakeAbsolutePath(name);
    std::string folder = name;
    CutAtLastSeparator(folder);
    CreateDirectoryTree(folder);

    // Without O_TRUNC an existing file keeps its text. O_CLOEXEC keeps the descriptor out of
    // programs started by exec.
    const int flags = O_RDWR | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : 0);
    const int fd = ::open(name.c_str(), flags, 0666);
    if (fd < 0)
        return false;
    static const char bom[2] = {'\xFF', '\xFE'};
    // The mark goes to offset 0 at each opening, so in a file that already has one it changes
    // nothing.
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
    // pwrite does not move the offset, which is still 0 after Open; without this seek the first
    // text would overwrite the mark.
    if (file_ < 0 || ::lseek(file_, 0, SEEK_END) < 0)
        return false;
    return WriteAll(file_, bytes.data(), bytes.size());
}

bool NLogFileW::Write(std::string_view text)
{
    if (file_ < 0)
        return false;
    const std::string bytes = Utf8ToUtf16LeBytes(text);
    if (!buffered_)
        return WriteBytes(bytes);
    const std::size_t units = bytes.size() / 2;
    // The buffer never holds more than kBufferUnits - 1 units.
    if (buffer_.size() / 2 + units > kBufferUnits - 1)
        Flush();
    // Such a text does not fit even an empty buffer. The Flush above has already sent the older
    // text, so the order is kept.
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

bool NLogFileW::WriteTimestamp()
{
    return Write(LocalTimeText("%Y-%m-%d %H:%M:%S"));
}

void NLogFileW::Close()
{
    // Must come first, because Flush needs buffered_ and file_ as they were. A second Close finds
    // both reset and has no effect, so the destructor may follow an explicit Close.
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

    // Appends to the day's file, unbuffered. If this object already has a file open, Open answers
    // false and the message is dropped.
    if (!Open("./log_NUncompressFile.txt", false, false))
        return;
    WriteTimestamp();
    Write(" - NUncompressError : ");
    Write(message);
    Write("\r\n");
    Close();
}
