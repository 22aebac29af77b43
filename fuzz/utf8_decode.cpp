// The strict UTF-8 decoder and the wide conversion over arbitrary bytes: the
// cursors stay inside their ranges, a chunked decode agrees with a whole one,
// and the conversion succeeds exactly when the decoder accepts everything.
#include "LogUtils/ByteUtils.h"
#include "LogUtils/Trace.h"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static TraceDetail::cSilentTraceConsole console;
    TraceDetail::setTraceConsole(&console);

    const uint8_t* const end = data + size;
    std::vector<uint32_t> whole(size + 1);
    const uint8_t* source = data;
    uint32_t* target = whole.data();
    const Utf8Result result = decodeUtf8(source, end, target, whole.data() + whole.size(), true);
    check(source >= data && source <= end);
    check(target >= whole.data() && target <= whole.data() + size);
    check(result != Utf8Result::TargetExhausted);
    check((result == Utf8Result::Ok) == (source == end));

    // One code point at a time reaches the same stop and the same code points.
    const uint8_t* step = data;
    std::vector<uint32_t> stepped;
    for (;;)
    {
        uint32_t one = 0;
        uint32_t* out = &one;
        Utf8Result r = decodeUtf8(step, end, out, &one + 1, true);
        if (out != &one)
            stepped.push_back(one);
        if (r != Utf8Result::TargetExhausted)
        {
            check(r == result);
            break;
        }
    }
    check(step == source);
    check(stepped == std::vector<uint32_t>(whole.data(), target));

    bool converted = true;
    try
    {
        utf8ToWide(std::string(reinterpret_cast<const char*>(data), size));
    }
    catch (const std::runtime_error&)
    {
        converted = false;
    }
    check(converted == (result == Utf8Result::Ok));
    return 0;
}
