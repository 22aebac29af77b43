// The ZVAC header and table reader over arbitrary bytes, alone or behind a
// ".pre" prefix: opening either throws an exception or gives an open state
// from which every block reads in from the streams and decodes whole, without
// a read outside the payload buffer (the sanitizers watch) and without a
// failure once opened.
//
// Input: byte 0 even: the rest is the ".zvac" file. Odd: bytes 1 and 2 give
// the prefix length n (little-endian, cut to what is there); the next n bytes
// are the ".pre" file and the rest the ".zvac" file.
#include "SamplePlayback/ZVACDecoder.h"
#include "SamplePlayback/ZVACFormat.h"

#include "LogUtils/Trace.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

class cFuzzStream : public iKWResourceInputStream
{
public:
    explicit cFuzzStream(std::string iBytes) : fBytes(std::move(iBytes)) {}
    int32_t getSize() override { return int32_t(fBytes.size()); }
    void seek(int32_t iPosition) override { fPosition = iPosition; }
    void read(int32_t iCount, void* oBuffer) override
    {
        readAt(fPosition, iCount, oBuffer);
        fPosition += iCount;
    }
    void readAt(int32_t iPosition, int32_t iCount, void* oBuffer) override
    {
        if (iPosition < 0 || iCount < 0 || size_t(iPosition) + size_t(iCount) > fBytes.size())
            throw std::runtime_error("read past the end");
        std::memcpy(oBuffer, fBytes.data() + iPosition, size_t(iCount));
    }
    void getLocation(uint32_t& oHigh, uint32_t& oLow, int32_t, int*) override { oHigh = oLow = 0; }

private:
    std::string fBytes;
    int32_t fPosition = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* iData, size_t iSize)
{
    // Every refused input traces its exception with a back-trace: silenced.
    static TraceDetail::cSilentTraceConsole silent;
    TraceDetail::setTraceConsole(&silent);
    if (iSize == 0)
        return 0;
    const std::string input(reinterpret_cast<const char*>(iData), iSize);
    std::shared_ptr<iKWResourceInputStream> prefix;
    std::string main = input.substr(1);
    if ((iData[0] & 1) != 0 && iSize >= 3)
    {
        const size_t length = std::min<size_t>(size_t(iData[1]) | size_t(iData[2]) << 8, iSize - 3);
        prefix = std::make_shared<cFuzzStream>(input.substr(3, length));
        main = input.substr(3 + length);
    }
    std::unique_ptr<cAEZVACStreamData> data;
    try
    {
        data = std::make_unique<cAEZVACStreamData>(std::make_shared<cFuzzStream>(main), prefix);
    }
    catch (const std::exception&)
    {
        return 0;
    }
    static float left[kZVACFramesPerBlock], right[kZVACFramesPerBlock];
    for (int32_t block = 0; block < data->blockCount(); ++block)
    {
        try
        {
            data->LoadBlock(block);
        }
        catch (...)
        {
            // The open checked that every block lies inside the streams.
            __builtin_trap();
        }
        if (decodeZVACCluster(*data, block, 0, kZVACSubBlocksPerBlock, left, right) != kZVACSubBlocksPerBlock)
            __builtin_trap();
    }
    return 0;
}
