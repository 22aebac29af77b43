/*
 * Keeps a raw copy of a sample pointer row and, beside it, the channels that passed the check.
 * Refresh runs the check only when the words differ from the copy, so an unchanged row costs one
 * read and one compare.
 */
#include "Samplers/SamplePointerRow.h"

#include "Model/Store.h"
#include "Samplers/LiveSampleBuffers.h"

#include <cstring>
#include <limits>

namespace Block {

bool cSamplePointerRow::refresh(Model::iStore& ioStore, int32_t iId)
{
    // Zeroed so that words past a short row compare equal, which lets the whole array be compared
    // at once.
    uint64_t words[kMaxChannels * 2] = {};
    const int32_t bytes = iId < 0 ? 0 : ioStore.copyString(iId, words, static_cast<int32_t>(sizeof(words)));
    const int count = bytes / static_cast<int>(sizeof(uint64_t));
    if (count == fWordCount && std::memcmp(words, fWords, sizeof(words)) == 0)
        return false;
    std::memcpy(fWords, words, sizeof(words));
    fWordCount = count;
    check();
    return true;
}

void cSamplePointerRow::clear()
{
    std::memset(fWords, 0, sizeof(fWords));
    // No row has this count, so even an empty one is reported as changed.
    fWordCount = -1;
    fChannelCount = 0;
}

int32_t cSamplePointerRow::getPlayableLength() const
{
    if (fChannelCount == 0)
        return 0;
    int32_t frames = fChannels[0].fFrames;
    for (int i = 1; i < fChannelCount; ++i)
        frames = fChannels[i].fFrames < frames ? fChannels[i].fFrames : frames;
    return frames;
}

void cSamplePointerRow::check()
{
    fChannelCount = 0;
    // A begin without its end is left out: three words give one channel.
    for (int channel = 0; channel < kMaxChannels && channel * 2 + 1 < fWordCount; ++channel)
    {
        const uint64_t begin = fWords[channel * 2];
        const uint64_t end = fWords[channel * 2 + 1];
        const uint64_t frames = (end - begin) / sizeof(float);
        if (!isLiveSampleRange(begin, end) || frames > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
            break;
        fChannels[channel].fBegin = reinterpret_cast<const float*>(static_cast<std::uintptr_t>(begin));
        fChannels[channel].fFrames = static_cast<int32_t>(frames);
        ++fChannelCount;
    }
}

} // namespace Block
