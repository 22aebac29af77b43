// Both audio-file readers over arbitrary bytes: a header either parses or
// throws TakAudioFiles::Exception, and every frame the file holds reads back
// without touching memory outside the destination.
#include "TakAudioFiles/TakAudioFiles.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

void readEverything(TakAudioFiles::AudioReader& iReader, size_t iInputSize)
{
    const int64_t channels = iReader.getNumChannels();
    if (channels <= 0)
        std::abort();
    // A header may declare far more frames than the input holds; those read as
    // silence, so stop a little past what the input can hold.
    const int64_t bytesPerFrame = std::max<int64_t>(1, channels * ((iReader.getBitsPerSample() + 7) / 8));
    const int64_t frames = std::min<int64_t>(iReader.getNumFrames(), int64_t(iInputSize) / bytesPerFrame + 64);
    const int32_t perCall = int32_t(std::max<int64_t>(1, 16384 / channels));
    std::vector<float> floats(size_t(perCall * channels));
    std::vector<int32_t> ints(size_t(perCall * channels));
    for (int64_t first = -3; first < frames + 3; first += perCall)
    {
        iReader.readFloatFrames(int32_t(first), perCall, floats.data());
        iReader.readIntFrames(int32_t(first), perCall, ints.data());
    }
}

template <typename Reader>
void tryReader(const uint8_t* iData, size_t iSize)
{
    TakAudioFiles::MemoryByteReader source(iData, iSize);
    try
    {
        Reader reader(source);
        readEverything(reader, iSize);
    }
    catch (const TakAudioFiles::Exception&)
    {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* iData, size_t iSize)
{
    tryReader<TakAudioFiles::WAVReader>(iData, iSize);
    tryReader<TakAudioFiles::AIFFReader>(iData, iSize);
    return 0;
}
