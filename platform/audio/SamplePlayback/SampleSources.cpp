/*
 * Answers reads, range queries and level lookups for samples in memory, and forwards them for
 * splices and loops after translating frame positions into those of the underlying sources. A
 * splice passes positions before its splice frame to A unchanged and shifts the rest into B; a
 * loop folds positions past its end back into the loop. Reads may deliver fewer frames than asked,
 * so a caller advances by the result and asks again. Where a splice or wrap lands between
 * positions a source can start from, reading begins at the aligned position before it and the
 * surplus is dropped.
 */
#include "SamplePlayback/SampleSources.h"

#include "LogUtils/KWException.h"
#include "LogUtils/Trace.h"
#include "TakAudioFiles/TakAudioFiles.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

// Callers add positions in 64 bits and saturate here, so a far position stops at the int32_t limit
// instead of changing sign.
int32_t clampToFrames(int64_t iValue)
{
    return static_cast<int32_t>(std::clamp<int64_t>(iValue, INT32_MIN, INT32_MAX));
}

} // namespace

// ---- cAERawSample ----

cAERawSample::cAERawSample(float iSampleRate, tChannel iLeft, tChannel iRight)
    : fSampleRate(iSampleRate), fLeft(std::move(iLeft)), fRight(std::move(iRight))
{
    char name[40];
    std::snprintf(name, sizeof name, "cAERawSample @%016" PRIxPTR, reinterpret_cast<uintptr_t>(this));
    fName = name;
}

int32_t cAERawSample::ReadStereo(int32_t iOffset, int32_t iCount, float* oLeft, float* oRight)
{
    if (iCount <= 0)
        return 0;
    const int64_t length = static_cast<int64_t>(fLeft->size());
    // With 100 frames stored, offset -4 and count 10 give begin 0, end 6 and a lead of 4: four
    // zeros, then six samples. Offset 120 gives begin and end 100 and a lead of 0, so all ten
    // frames are zeros.
    const int64_t begin = std::clamp<int64_t>(iOffset, 0, length);
    const int64_t end = std::clamp<int64_t>(int64_t(iOffset) + iCount, 0, length);
    // Zeros before the data, the data, zeros after it.
    const int64_t lead = std::clamp<int64_t>(begin - iOffset, 0, iCount);
    std::fill(oLeft, oLeft + lead, 0.0f);
    std::fill(oRight, oRight + lead, 0.0f);
    if (end > begin)
    {
        std::memcpy(oLeft + lead, fLeft->data() + begin, sizeof(float) * size_t(end - begin));
        std::memcpy(oRight + lead, fRight->data() + begin, sizeof(float) * size_t(end - begin));
    }
    const int64_t done = lead + std::max<int64_t>(end - begin, 0);
    std::fill(oLeft + done, oLeft + iCount, 0.0f);
    std::fill(oRight + done, oRight + iCount, 0.0f);
    return iCount;
}

namespace {

/// The read of a source that only reads from aligned positions, when it
/// delivered no more than the frames it aligned back by: reads the aligned
/// sub-block through a fixed scratch until the wanted frame is in, so the
/// caller always gets at least one frame.
int32_t readThroughScratch(iAESampleDataSupplier& ioSource, int32_t iAligned, int32_t iSkip, int32_t iCount,
                           float* oLeft, float* oRight)
{
    constexpr int32_t kScratchFrames = cAESplicedSample::kScratchFrames;
    float left[kScratchFrames];
    float right[kScratchFrames];
    int32_t have = 0;
    // The first iSkip frames are thrown away, so one more than that must arrive. iSkip has to be
    // below kScratchFrames, or the wanted frame would not fit; this is checked before either
    // caller gets here.
    while (have <= iSkip)
    {
        const int32_t got = ioSource.ReadStereo(iAligned + have, kScratchFrames - have, left + have, right + have);
        // A source that delivers nothing would keep the loop spinning, so the gap up to and
        // including the wanted frame becomes silence and the caller still advances.
        if (got <= 0)
        {
            std::fill(left + have, left + iSkip + 1, 0.0f);
            std::fill(right + have, right + iSkip + 1, 0.0f);
            have = iSkip + 1;
            break;
        }
        have += std::min(got, kScratchFrames - have);
    }
    const int32_t delivered = std::min(iCount, have - iSkip);
    std::memcpy(oLeft, left + iSkip, sizeof(float) * size_t(delivered));
    std::memcpy(oRight, right + iSkip, sizeof(float) * size_t(delivered));
    return delivered;
}

/// Reads from a position the source may not read from directly (its reads
/// start at aligned positions): from the aligned position before it, the
/// frames before the position dropped.
int32_t readUnaligned(iAESampleDataSupplier& ioSource, int32_t iOffset, int32_t iCount, float* oLeft, float* oRight)
{
    const int32_t aligned = ioSource.AlignPosition(iOffset);
    const int32_t skip = iOffset - aligned;
    if (skip <= 0 || skip >= cAESplicedSample::kScratchFrames)
        return ioSource.ReadStereo(iOffset, iCount, oLeft, oRight);
    // Starting further back costs skip frames of the count: with offset 100, aligned 96 and 32
    // frames delivered, 28 are returned. The caller's buffers need no extra room.
    const int32_t got = ioSource.ReadStereo(aligned, iCount, oLeft, oRight);
    if (got <= skip)
        return readThroughScratch(ioSource, aligned, skip, iCount, oLeft, oRight);
    std::memmove(oLeft, oLeft + skip, sizeof(float) * size_t(got - skip));
    std::memmove(oRight, oRight + skip, sizeof(float) * size_t(got - skip));
    return got - skip;
}

} // namespace

// ---- cAESplicedSample ----

cAESplicedSample::cAESplicedSample(iAESampleDataSupplier& iA, int32_t iSplice, iAESampleDataSupplier& iB,
                                   int32_t iOffset)
    : fA(iA), fSplice(iSplice), fB(iB), fOffset(iOffset), fName(iA.GetName() + "->" + iB.GetName())
{
}

int32_t cAESplicedSample::GetLength() const
{
    return clampToFrames(int64_t(fB.GetLength()) + fSplice - fOffset);
}

int32_t cAESplicedSample::AlignPosition(int32_t iPosition) const
{
    if (iPosition < fSplice)
        return fA.AlignPosition(iPosition);
    const int32_t inB = fB.AlignPosition(clampToFrames(int64_t(iPosition) - fSplice + fOffset));
    // Aligning in B may reach back before fOffset, to frames that are not played here. With splice
    // 100, offset 10 and a B aligned to 32 frames, position 105 is B's 15, aligns to 0 and maps to
    // 90, which the maximum lifts to 100.
    return std::max(fSplice, clampToFrames(int64_t(inB) + fSplice - fOffset));
}

namespace {

/// The shares of a spliced range: A's [a0, a1) and B's [b0, b1).
struct sSpliceShares
{
    int32_t a0, a1, b0, b1;
};

// A part that the range misses gets an empty share. With splice 100 and offset 10, frames 90 to
// 119 become A's 90 to 99 and B's 10 to 29. iEnd has 64 bits because start plus count may exceed
// int32_t.
sSpliceShares spliceShares(int32_t iSplice, int32_t iOffset, int32_t iStart, int64_t iEnd)
{
    sSpliceShares s;
    s.a0 = static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(iStart, 0), iSplice));
    s.a1 = static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(iEnd, 0), iSplice));
    s.b0 = clampToFrames(std::max<int64_t>(int64_t(iStart) - iSplice + iOffset, iOffset));
    s.b1 = clampToFrames(std::max<int64_t>(iEnd - iSplice + iOffset, iOffset));
    return s;
}

} // namespace

bool cAESplicedSample::IsRangeLoaded(int32_t iStart, int32_t iCount)
{
    const sSpliceShares s = spliceShares(fSplice, fOffset, iStart, int64_t(iStart) + iCount);
    // Both answers are fetched before they are combined; a direct && would leave B unasked
    // whenever A's share is missing.
    const bool a = fA.IsRangeLoaded(s.a0, s.a1 - s.a0);
    const bool b = fB.IsRangeLoaded(s.b0, s.b1 - s.b0);
    return a && b;
}

bool cAESplicedSample::RequestRange(int32_t iPriority, int32_t iStart, int32_t iCount)
{
    const sSpliceShares s = spliceShares(fSplice, fOffset, iStart, int64_t(iStart) + iCount);
    if (iCount >= 0)
    {
        fA.RequestRange(iPriority, s.a0, s.a1 - s.a0);
        return fB.RequestRange(iPriority, s.b0, s.b1 - s.b0);
    }
    // A negative count leaves the end open, so the ends computed from it are not used: A is asked
    // for what remains before the splice, and B gets -1 whatever the negative value was.
    fA.RequestRange(iPriority, s.a0, fSplice - s.a0);
    return fB.RequestRange(iPriority, s.b0, -1);
}

int32_t cAESplicedSample::ReadStereo(int32_t iOffset, int32_t iCount, float* oLeft, float* oRight)
{
    // A gets the full count and may fill the buffers past the splice; the capped result hides
    // those frames. With splice 100, offset 90 and count 32, at most 10 frames count.
    if (iOffset < fSplice)
        return std::min(fA.ReadStereo(iOffset, iCount, oLeft, oRight), fSplice - iOffset);
    if (iOffset > fSplice)
        return fB.ReadStereo(clampToFrames(int64_t(iOffset) - fSplice + fOffset), iCount, oLeft, oRight);
    if (iCount <= 0)
        return 0;
    // fOffset need not be a position B can start from. With fOffset 10, an alignment of 32 and 32
    // frames delivered, 10 are dropped and 22 returned. The next read is then at B's frame 32,
    // which is aligned again and goes to B directly.
    const int32_t aligned = fB.AlignPosition(fOffset);
    const int32_t skip = fOffset - aligned;
    if (skip >= kScratchFrames)
        return fB.ReadStereo(fOffset, iCount, oLeft, oRight);
    const int32_t got = fB.ReadStereo(aligned, iCount, oLeft, oRight);
    if (got <= skip)
        return readShortSplice(aligned, skip, iCount, oLeft, oRight);
    std::memmove(oLeft, oLeft + skip, sizeof(float) * size_t(got - skip));
    std::memmove(oRight, oRight + skip, sizeof(float) * size_t(got - skip));
    return got - skip;
}

int32_t cAESplicedSample::readShortSplice(int32_t iAligned, int32_t iSkip, int32_t iCount, float* oLeft,
                                          float* oRight)
{
    return readThroughScratch(fB, iAligned, iSkip, iCount, oLeft, oRight);
}

float cAESplicedSample::GetLevelAt(int32_t iPosition) const
{
    if (iPosition < fSplice)
        return fA.GetLevelAt(iPosition);
    return fB.GetLevelAt(clampToFrames(int64_t(iPosition) - fSplice + fOffset));
}

int32_t cAESplicedSample::GetPeakPosition() const
{
    const int32_t pa = fA.GetPeakPosition();
    const int32_t pb = fB.GetPeakPosition();
    if (fA.GetLevelAt(pa) > fB.GetLevelAt(pb))
        return pa;
    return clampToFrames(int64_t(pb) + fSplice - fOffset);
}

int32_t cAESplicedSample::AddUsers(int32_t iDelta)
{
    fA.AddUsers(iDelta);
    return fB.AddUsers(iDelta);
}

// ---- cAELoopedSample ----

cAELoopedSample::cAELoopedSample(iAESampleDataSupplier& iSource, int32_t iStart, int32_t iEnd)
    : fSource(iSource), fStart(iStart), fEnd(iEnd), fLoopLength(iEnd - iStart),
      fName(iSource.GetName() + "|" + std::to_string(iStart) + ".." + std::to_string(iEnd))
{
}

// The position must not lie before fStart, since a negative remainder would land before the loop;
// the callers wrap only positions at or past fEnd. For a loop from 100 to 130, position 165
// becomes 100 + 65 % 30 = 105.
int32_t cAELoopedSample::wrap(int32_t iPosition) const
{
    return static_cast<int32_t>(fStart + (int64_t(iPosition) - fStart) % fLoopLength);
}

void cAELoopedSample::loopRange(int32_t& ioStart, int32_t& ioCount) const
{
    if (ioStart > fEnd)
        ioStart = wrap(ioStart);
    // A range over the end needs the loop's tail and its head, which a single range covers only as
    // the whole loop: for 100 to 130, start 125 with count 10 becomes start 100 with count 30. A
    // negative count passes through unchanged.
    if (int64_t(ioStart) + ioCount > fEnd)
    {
        ioStart = fStart;
        ioCount = fLoopLength;
    }
}

bool cAELoopedSample::IsRangeLoaded(int32_t iStart, int32_t iCount)
{
    loopRange(iStart, iCount);
    return fSource.IsRangeLoaded(iStart, iCount);
}

bool cAELoopedSample::RequestRange(int32_t iPriority, int32_t iStart, int32_t iCount)
{
    loopRange(iStart, iCount);
    return fSource.RequestRange(iPriority, iStart, iCount);
}

int32_t cAELoopedSample::ReadStereo(int32_t iOffset, int32_t iCount, float* oLeft, float* oRight)
{
    const int32_t count = static_cast<int32_t>(std::min<int64_t>(iCount, int64_t(fEnd) - iOffset));
    if (iOffset < fEnd)
        return fSource.ReadStereo(iOffset, count, oLeft, oRight);
    // Past the end the wrapped position need not be one the source reads
    // from (a compressed source decodes whole sub-blocks): a loop whose
    // length is no multiple of that granularity lands between them.
    iOffset = wrap(iOffset);
    // For a loop from 100 to 130 on a source aligned to 32 frames, a read of 32 at 130 wraps to
    // 100, is cut to 30 and, begun at 96, yields up to 26 frames. A read at 156 then wraps to 126,
    // with 4 frames left and 30 to skip, and needs the scratch.
    return readUnaligned(fSource, iOffset, static_cast<int32_t>(std::min<int64_t>(iCount, int64_t(fEnd) - iOffset)),
                         oLeft, oRight);
}

float cAELoopedSample::GetLevelAt(int32_t iPosition) const
{
    return fSource.GetLevelAt(iPosition > fEnd ? wrap(iPosition) : iPosition);
}

// ---- LoadWavSample ----

std::unique_ptr<cAERawSample> LoadWavSample(TakAudioFiles::AudioReaderCommon& iReader, uint64_t iSourceBytes)
{
    const int16_t channels = iReader.getNumChannels();
    if (channels != 1 && channels != 2)
        PEVREL_THROW(xKWException("More than two channels in wav file"));
    // The header's frame count may claim more than the file holds: count
    // only the frames whose bytes are there.
    const uint64_t dataBytes = iSourceBytes > iReader.getDataOffset() ? iSourceBytes - iReader.getDataOffset() : 0;
    // A reported frame size of 0 or less counts as 1, which keeps the division defined. A header
    // claiming 1000000 frames over 4000 data bytes at 4 bytes a frame yields 1000 frames.
    const uint64_t bytesPerFrame = std::max<int16_t>(iReader.getBytesPerFrame(), 1);
    const int32_t frames = static_cast<int32_t>(
        std::min<uint64_t>(static_cast<uint64_t>(std::max(iReader.getNumFrames(), 0)), dataBytes / bytesPerFrame));

    auto left = std::make_shared<std::vector<float>>(static_cast<size_t>(frames));
    // For mono both pointers stay the same, which is what IsMono tests; an equal copy would count
    // as stereo.
    std::shared_ptr<std::vector<float>> right = left;
    if (channels == 1)
    {
        for (int32_t at = 0; at < frames; at += kWavChunkFrames)
            iReader.readFloatFrames(at, std::min(kWavChunkFrames, frames - at), left->data() + at);
    }
    else
    {
        right = std::make_shared<std::vector<float>>(static_cast<size_t>(frames));
        std::vector<float> scratch(2 * size_t(kWavChunkFrames));
        for (int32_t at = 0; at < frames; at += kWavChunkFrames)
        {
            const int32_t n = std::min(kWavChunkFrames, frames - at);
            iReader.readFloatFrames(at, n, scratch.data());
            for (int32_t i = 0; i < n; ++i)
            {
                (*left)[size_t(at + i)] = scratch[2 * size_t(i)];
                (*right)[size_t(at + i)] = scratch[2 * size_t(i) + 1];
            }
        }
    }
    // Played, a NaN or an infinity a float file holds would stay in every
    // filter and feedback line after the player; the host's input is held
    // to the same rule at the engine's door.
    TakAudioFiles::zeroNonFiniteSamples(left->data(), left->size());
    if (right != left)
        TakAudioFiles::zeroNonFiniteSamples(right->data(), right->size());
    return std::make_unique<cAERawSample>(static_cast<float>(iReader.getSampleRate()), std::move(left),
                                          std::move(right));
}
