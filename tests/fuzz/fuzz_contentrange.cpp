// libFuzzer target of the Content-Range reading of the downloader. Input: the header's value. A
// range it accepts is one a resumed download may append: it starts at 0 or later, does not run
// backwards and stays inside a known total.
#include <cstddef>
#include <cstdint>
#include <string>

#include "net/HttpTransfer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string value(reinterpret_cast<const char*>(data), size);
    const ContentRange r = ParseContentRange(value);
    if (!r.valid)
        return 0;
    const bool unsatisfied = r.first < 0 && r.last < 0;  // "bytes */total"
    if (unsatisfied ? r.total < 0 : (r.first < 0 || r.last < r.first || (r.total >= 0 && r.last >= r.total)))
        __builtin_trap();
    return 0;
}
