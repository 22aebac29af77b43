/*
 * Manages the sample memory of a batch and does the arithmetic on it, putting off the
 * multiplication by the gain where it can. A new batch owns no storage, so setChannelCount has to
 * run before samples are touched. Gain 0 steers the control flow: copyFrom and mixFrom handle a
 * silent source without reading its samples, and mixFrom lets a silent receiver simply copy. The
 * free functions at the end do the plain copying and adding.
 */
#include "BlockSystem/AudioBatchBuffer.h"

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

namespace Block {

namespace {

constexpr std::size_t kAlign = 16;

inline bool isAligned16(const void* iPointer)
{
    return (reinterpret_cast<std::uintptr_t>(iPointer) & (kAlign - 1)) == 0;
}

} // namespace

cAudioBatchBuffer::~cAudioBatchBuffer()
{
    // The channel table lies in the same block, so this one release covers both; it has to name
    // the alignment the block was allocated with.
    if (fStorage)
        ::operator delete(fStorage, std::align_val_t(kAlign));
}

void cAudioBatchBuffer::setChannelCount(int iCount)
{
    if (iCount < 0)
        iCount = 0;
    if (iCount > fChannelCapacity)
    {
        // One block: the samples first (each channel 256 bytes, so every
        // channel stays on a 16-byte boundary), then the channel table.
        const std::size_t sampleBytes = static_cast<std::size_t>(iCount) * kBatchFrames * sizeof(float);
        const std::size_t tableBytes = static_cast<std::size_t>(iCount) * sizeof(float*);
        // Allocated before the old block is released, so a throwing new leaves the batch as it
        // was. For 2 channels the samples take 2 * 64 * 4 = 512 bytes and the table starts at
        // offset 512.
        void* block = ::operator new(sampleBytes + tableBytes, std::align_val_t(kAlign));
        if (fStorage)
            ::operator delete(fStorage, std::align_val_t(kAlign));
        fStorage = static_cast<float*>(block);
        fChannels = reinterpret_cast<float**>(static_cast<char*>(block) + sampleBytes);
        for (int c = 0; c < iCount; ++c)
            fChannels[c] = fStorage + static_cast<std::size_t>(c) * kBatchFrames;
        fChannelCapacity = iCount;
    }
    // A smaller count keeps the storage and table, so going back up to the capacity allocates
    // nothing.
    fChannelCount = iCount;
}

void cAudioBatchBuffer::clear()
{
    for (int c = 0; c < fChannelCount; ++c)
    {
        float* samples = static_cast<float*>(__builtin_assume_aligned(fChannels[c], kAlign));
        for (int k = 0; k < kBatchFrames; ++k)
            samples[k] = 0.0f;
    }
}

void cAudioBatchBuffer::scale(float iFactor)
{
    for (int c = 0; c < fChannelCount; ++c)
    {
        float* samples = fChannels[c];
        if (isAligned16(samples))
        {
            float* a = static_cast<float*>(__builtin_assume_aligned(samples, kAlign));
            // No remainder loop is needed as long as the batch length is a multiple of 4.
            for (int g = 0; g < kBatchFrames; g += 4)
            {
                a[g] *= iFactor;
                a[g + 1] *= iFactor;
                a[g + 2] *= iFactor;
                a[g + 3] *= iFactor;
            }
        }
        else
        {
            for (int k = 0; k < kBatchFrames; ++k)
                samples[k] *= iFactor;
        }
    }
}

void cAudioBatchBuffer::multiply(const float* iFactors)
{
    for (int c = 0; c < fChannelCount; ++c)
    {
        float* samples = fChannels[c];
        for (int k = 0; k < kBatchFrames; ++k)
            samples[k] *= iFactors[k];
    }
}

void cAudioBatchBuffer::copyFrom(const cAudioBatchBuffer& iSource)
{
    if (iSource.isSilent())
    {
        fGain = 0.0f;
        return;
    }
    const int n = fChannelCount < iSource.fChannelCount ? fChannelCount : iSource.fChannelCount;
    for (int c = 0; c < n; ++c)
        copyFloats(kBatchFrames, fChannels[c], iSource.fChannels[c]);
    // Channels the source lacks become zeros, not repeats: mono into stereo leaves channel 1 at
    // zero.
    for (int c = n; c < fChannelCount; ++c)
    {
        float* samples = static_cast<float*>(__builtin_assume_aligned(fChannels[c], kAlign));
        for (int k = 0; k < kBatchFrames; ++k)
            samples[k] = 0.0f;
    }
    fGain = iSource.fGain;
}

bool cAudioBatchBuffer::swapSignal(cAudioBatchBuffer& ioOther)
{
    // A table too short for the other side's channel count would be read
    // past its end after the exchange.
    const int32_t counts = fChannelCount > ioOther.fChannelCount ? fChannelCount : ioOther.fChannelCount;
    if (fChannelCapacity < counts || ioOther.fChannelCapacity < counts)
        return false;
    // The table's pointers lead into its own storage, so the two must move together, and the
    // capacity that describes them too.
    std::swap(fStorage, ioOther.fStorage);
    std::swap(fChannels, ioOther.fChannels);
    std::swap(fChannelCapacity, ioOther.fChannelCapacity);
    std::swap(fGain, ioOther.fGain);
    return true;
}

void cAudioBatchBuffer::handOverTo(cAudioBatchBuffer& ioReceiver)
{
    if (!swapSignal(ioReceiver))
        ioReceiver.copyFrom(*this);
}

void cAudioBatchBuffer::mixFrom(const cAudioBatchBuffer& iSource)
{
    if (iSource.isSilent())
        return;
    // Tested before any sum, because samples at gain 0 may hold anything, even a NaN that
    // multiplying by 0 would not remove.
    if (isSilent())
    {
        copyFrom(iSource);
        return;
    }
    const int n = fChannelCount < iSource.fChannelCount ? fChannelCount : iSource.fChannelCount;
    // With a shared gain g, g * a + g * b = g * (a + b), so adding the raw samples is enough and
    // the gain stays.
    if (fGain == iSource.fGain)
    {
        for (int c = 0; c < n; ++c)
            addFloatsAligned(kBatchFrames, fChannels[c], fChannels[c], iSource.fChannels[c]);
        return;
    }
    const float ownGain = fGain;
    const float sourceGain = iSource.fGain;
    for (int c = 0; c < n; ++c)
    {
        float* out = static_cast<float*>(__builtin_assume_aligned(fChannels[c], kAlign));
        const float* in = static_cast<const float*>(__builtin_assume_aligned(iSource.fChannels[c], kAlign));
        // An own sample of 0.8 at gain 0.5 and a source sample of 0.25 at gain 1 give 0.25 + 0.4 =
        // 0.65.
        for (int k = 0; k < kBatchFrames; ++k)
            out[k] = in[k] * sourceGain + out[k] * ownGain;
    }
    // The gain becomes 1 below, so channels without a counterpart must take the old gain into
    // their samples, or their level would jump.
    for (int c = n; c < fChannelCount; ++c)
    {
        float* out = static_cast<float*>(__builtin_assume_aligned(fChannels[c], kAlign));
        for (int k = 0; k < kBatchFrames; ++k)
            out[k] *= ownGain;
    }
    fGain = 1.0f;
}

void cAudioBatchBuffer::applyGain()
{
    if (isSilent())
        clear();
    else if (fGain != 1.0f)
        scale(fGain);
    fGain = 1.0f;
}

void copyFloats(int iCount, float* oDestination, const float* iSource)
{
    int i = 0;
    for (; i + 16 <= iCount; i += 16)
        for (int j = 0; j < 16; ++j)
            oDestination[i + j] = iSource[i + j];
    for (; i < iCount; ++i)
        oDestination[i] = iSource[i];
}

namespace {

/// 16 at a time, then 4 at a time, then singly; the output is aligned.
template <bool tAlignedSources>
void addFloats(int iCount, float* oOutput, const float* iA, const float* iB)
{
    float* out = static_cast<float*>(__builtin_assume_aligned(oOutput, kAlign));
    // The alignment is a promise to the compiler, not a check: a false one is undefined behaviour,
    // hence the separate variant for unaligned sources.
    const float* a = tAlignedSources ? static_cast<const float*>(__builtin_assume_aligned(iA, kAlign)) : iA;
    const float* b = tAlignedSources ? static_cast<const float*>(__builtin_assume_aligned(iB, kAlign)) : iB;
    int i = 0;
    for (; i + 16 <= iCount; i += 16)
        for (int j = 0; j < 16; ++j)
            out[i + j] = a[i + j] + b[i + j];
    // For 70 values the loops take 64, then 4, then 2.
    for (; i + 4 <= iCount; i += 4)
        for (int j = 0; j < 4; ++j)
            out[i + j] = a[i + j] + b[i + j];
    for (; i < iCount; ++i)
        out[i] = a[i] + b[i];
}

} // namespace

void addFloatsAligned(int iCount, float* oOutput, const float* iA, const float* iB)
{
    addFloats<true>(iCount, oOutput, iA, iB);
}

void addFloatsUnalignedSrc(int iCount, float* oOutput, const float* iA, const float* iB)
{
    addFloats<false>(iCount, oOutput, iA, iB);
}

} // namespace Block
