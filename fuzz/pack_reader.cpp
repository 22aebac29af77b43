// Pack reader over arbitrary bytes: build the catalog, then open and read
// every entry and every nested pack. Any failure must be an exception.
#include "LogUtils/Trace.h"
#include "Resources/Pack/PloxCatalog.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

namespace {

void readEverything(cPloxCatalog& iCatalog, int iDepth)
{
    std::vector<uint8_t> buffer(4096);
    for (int i = 0; i < iCatalog.getCount(); ++i)
    {
        try
        {
            const cPloxEntry entry = iCatalog.getEntry(i);
            iCatalog.findEntry(entry.fName);
            if (entry.isSubPack() && iDepth < 4)
            {
                auto nested = iCatalog.openSubCatalog(i);
                readEverything(*nested, iDepth + 1);
            }
            auto stream = iCatalog.openEntryStream(i);
            const uint64_t size = stream->getSize().value();
            stream->seek(TakFiles::UInt64HiLo());
            for (uint64_t done = 0; done < size;)
            {
                const auto n = static_cast<int32_t>(size - done < buffer.size() ? size - done : buffer.size());
                stream->read(n, buffer.data());
                done += static_cast<uint64_t>(n);
            }
            // Back to a point in the middle and read once more.
            stream->seek(TakFiles::UInt64HiLo::from(size / 2));
            stream->read(static_cast<int32_t>(size - size / 2 < 16 ? size - size / 2 : 16), buffer.data());
        }
        catch (const std::exception&)
        {
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Every refused input traces its exception with a back-trace: silenced,
    // or the fuzzer spends its time printing.
    static TraceDetail::cSilentTraceConsole silent;
    TraceDetail::setTraceConsole(&silent);

    static const uint8_t kNothing = 0;
    cPloxMemoryInputStream stream(data != nullptr ? data : &kNothing, size);
    try
    {
        cPloxCatalog catalog(stream);
        readEverything(catalog, 0);
    }
    catch (const std::exception&)
    {
    }
    return 0;
}
