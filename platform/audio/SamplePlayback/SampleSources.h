#pragma once
// The sources that need no loader: a whole WAV file in memory, a splice of
// two sources and a loop over one.
//
// All three are immutable after construction, so any thread may call any of
// their operations at once; the forwarding operations of the spliced and
// looped sources inherit the thread rules of their parts. Spliced and looped
// sources own only their names: their parts belong to the sample manager,
// which may delete them in any order, so no destructor here touches a part.
// Reads never allocate: they go straight into the caller's buffers.
#include "SamplePlayback/SampleDataSupplier.h"

#include <memory>
#include <vector>

namespace TakAudioFiles {
class AudioReaderCommon;
}

/// A whole sample in memory, read at scan time. Named "cAERawSample @"
/// followed by its address as 16 lower-case hexadecimal digits.
class cAERawSample : public iAESampleDataSupplier
{
public:
    using tChannel = std::shared_ptr<const std::vector<float>>;

    /// A mono sample passes the same vector twice. Both hold the same count.
    cAERawSample(float iSampleRate, tChannel iLeft, tChannel iRight);

    const std::string& GetName() const override { return fName; }
    bool IsMono() const override { return fLeft == fRight; }
    int32_t GetLength() const override { return static_cast<int32_t>(fLeft->size()); }
    float GetSampleRate() const override { return fSampleRate; }
    int32_t AlignPosition(int32_t iPosition) const override { return iPosition; }
    bool IsRangeLoaded(int32_t, int32_t) override { return true; }
    bool RequestRange(int32_t, int32_t, int32_t) override { return false; }
    /// Always iCount (for iCount above 0): zeros outside 0 .. length - 1.
    int32_t ReadStereo(int32_t iOffset, int32_t iCount, float* oLeft, float* oRight) override;
    float GetLevelAt(int32_t) const override { return 1.0f; }
    int32_t GetPeakPosition() const override { return 0; }
    int32_t AddUsers(int32_t) override { return 0; }
    int32_t RunLoadJob(const cAESampleLoadJob& iJob, int32_t) override { return iJob.fBlockCount; }
    void Unload(uint32_t) override {}

private:
    float fSampleRate;
    tChannel fLeft;
    tChannel fRight;
    std::string fName;
};

/// Source A up to the splice frame, then source B from an offset: frame
/// iSplice of this source is frame iOffset of B. Named A's name, "->", B's.
class cAESplicedSample : public iAESampleDataSupplier
{
public:
    /// Neither part is owned.
    cAESplicedSample(iAESampleDataSupplier& iA, int32_t iSplice, iAESampleDataSupplier& iB, int32_t iOffset);

    const std::string& GetName() const override { return fName; }
    bool IsMono() const override { return fA.IsMono() && fB.IsMono(); }
    /// B's length + splice - offset.
    int32_t GetLength() const override;
    float GetSampleRate() const override { return fA.GetSampleRate(); }
    int32_t AlignPosition(int32_t iPosition) const override;
    /// Asks both parts, always, for their share of the range.
    bool IsRangeLoaded(int32_t iStart, int32_t iCount) override;
    /// Asks both parts, always; the result is B's.
    bool RequestRange(int32_t iPriority, int32_t iStart, int32_t iCount) override;
    /// Never crosses the splice. At the splice B is read from its aligned
    /// position and the frames before the offset are dropped.
    int32_t ReadStereo(int32_t iOffset, int32_t iCount, float* oLeft, float* oRight) override;
    float GetLevelAt(int32_t iPosition) const override;
    /// The louder part's peak; ties go to B.
    int32_t GetPeakPosition() const override;
    /// Adds to A, then to B; returns B's result.
    int32_t AddUsers(int32_t iDelta) override;
    int32_t RunLoadJob(const cAESampleLoadJob& iJob, int32_t) override { return iJob.fBlockCount; }
    void Unload(uint32_t) override {}

    /// The most frames that B may align back by for a splice read that goes
    /// through the fixed scratch (a short read of B at the splice).
    static constexpr int32_t kScratchFrames = 64;

private:
    /// The splice read when B delivered no more than the frames it aligned
    /// back by: reads B's aligned sub-block through a fixed scratch.
    int32_t readShortSplice(int32_t iAligned, int32_t iSkip, int32_t iCount, float* oLeft, float* oRight);

    iAESampleDataSupplier& fA;
    int32_t fSplice;
    iAESampleDataSupplier& fB;
    int32_t fOffset;
    std::string fName;
};

/// A source that repeats the range loop start .. loop end - 1 of another for
/// ever. Named the source's name, "|", start, "..", end (decimal).
class cAELoopedSample : public iAESampleDataSupplier
{
public:
    /// The source is not owned; the caller guarantees iStart < iEnd.
    cAELoopedSample(iAESampleDataSupplier& iSource, int32_t iStart, int32_t iEnd);

    /// A looped source has no end: 0x20000000 frames.
    static constexpr int32_t kLength = 0x20000000;

    const std::string& GetName() const override { return fName; }
    bool IsMono() const override { return fSource.IsMono(); }
    int32_t GetLength() const override { return kLength; }
    float GetSampleRate() const override { return fSource.GetSampleRate(); }
    /// The source's alignment, without wrapping.
    int32_t AlignPosition(int32_t iPosition) const override { return fSource.AlignPosition(iPosition); }
    /// Past the end the start wraps into the loop; a range across the end
    /// becomes the whole loop.
    bool IsRangeLoaded(int32_t iStart, int32_t iCount) override;
    bool RequestRange(int32_t iPriority, int32_t iStart, int32_t iCount) override;
    /// Wraps at or past the end (where the range operations wrap only past
    /// it); one call never crosses the loop end.
    int32_t ReadStereo(int32_t iOffset, int32_t iCount, float* oLeft, float* oRight) override;
    float GetLevelAt(int32_t iPosition) const override;
    int32_t GetPeakPosition() const override { return fSource.GetPeakPosition(); }
    int32_t AddUsers(int32_t iDelta) override { return fSource.AddUsers(iDelta); }
    int32_t RunLoadJob(const cAESampleLoadJob& iJob, int32_t) override { return iJob.fBlockCount; }
    void Unload(uint32_t) override {}

private:
    int32_t wrap(int32_t iPosition) const;
    /// The range the source is asked for by the two range operations.
    void loopRange(int32_t& ioStart, int32_t& ioCount) const;

    iAESampleDataSupplier& fSource;
    int32_t fStart;
    int32_t fEnd;
    int32_t fLoopLength;
    std::string fName;
};

/// Frames read per pass by LoadWavSample.
constexpr int32_t kWavChunkFrames = 2048;

/// Reads a whole WAV file into a new raw source. iSourceBytes is the size of
/// the reader's byte source: the frames are bounded by what it holds, so a
/// data chunk that claims more than the file has allocates nothing for it.
/// A sample that is not a finite number (NaN, an infinity) loads as 0. A
/// file of more than two channels throws xKWException "More than two
/// channels in wav file"; the reader's own exceptions pass through.
std::unique_ptr<cAERawSample> LoadWavSample(TakAudioFiles::AudioReaderCommon& iReader, uint64_t iSourceBytes);
