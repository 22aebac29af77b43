#pragma once
// The one interface through which samplers reach sample data, and the load
// job record that sources hand to the sample manager's loader thread.
//
// Threads: any thread reads, asks for ranges and adds or removes itself as a
// user, the audio thread included; only the sample manager's loader thread
// calls RunLoadJob and Unload. The sample manager owns every source and
// deletes them together; a source never deletes another.
//
// The audio path never waits on a source: a range that is not loaded is
// requested and polled, and reads of what is loaded neither allocate nor lock.
#include <cstdint>
#include <string>

class iAESampleDataSupplier;

/// One piece of loading work, copied by value through the manager's job
/// queue (32 bytes, no constructor, no destructor).
struct cAESampleLoadJob
{
    /// 1 (most urgent) to 4; selects the loader's job set.
    int32_t fPriority;
    /// Jobs of one set run in ascending key order: the file's hash in the
    /// upper half, the data's offset in KiB in the lower half.
    int64_t fLocationKey;
    /// The source whose RunLoadJob runs the job (not owned).
    iAESampleDataSupplier* fSource;
    /// The blocks are the source's own unit.
    int32_t fFirstBlock;
    /// kAllBlocks: up to the end of the sample.
    int32_t fBlockCount;
};
static_assert(sizeof(cAESampleLoadJob) == 32, "load jobs are 32-byte queue items");

/// Block count of a job that loads up to the end of its sample.
constexpr int32_t kAllBlocks = 0x7FFFFFFF;

/// A source of stereo float frames. Positions and lengths are frames of the
/// source itself; frames before 0 or at or past the end read as zeros.
class iAESampleDataSupplier
{
public:
    /// Stays valid as long as the source.
    virtual const std::string& GetName() const = 0;
    /// True when both channels carry the same data.
    virtual bool IsMono() const = 0;
    /// Length in frames.
    virtual int32_t GetLength() const = 0;
    /// Sample rate in Hz.
    virtual float GetSampleRate() const = 0;
    /// iPosition rounded down to the source's read granularity; reads start
    /// at positions made by this.
    virtual int32_t AlignPosition(int32_t iPosition) const = 0;
    /// True when every frame of the range reads without loading.
    virtual bool IsRangeLoaded(int32_t iStart, int32_t iCount) = 0;
    /// Asks for a range to be loaded at iPriority (1 most urgent to 4); a
    /// negative iCount means up to the end. True when a load job was queued.
    virtual bool RequestRange(int32_t iPriority, int32_t iStart, int32_t iCount) = 0;
    /// Writes frames from iOffset to the start of both buffers (each holds
    /// iCount floats) and returns how many it delivered. It may deliver fewer
    /// than asked (it stops at a region boundary) but, for iCount above 0, at
    /// least one: callers loop from iOffset plus the delivered count until
    /// they have theirs.
    virtual int32_t ReadStereo(int32_t iOffset, int32_t iCount, float* oLeft, float* oRight) = 0;
    /// A linear level of the region that holds the position.
    virtual float GetLevelAt(int32_t iPosition) const = 0;
    /// The position of the loudest region.
    virtual int32_t GetPeakPosition() const = 0;
    /// Adds iDelta users (+1 before requesting ranges, -1 when done); returns
    /// the new count where the source keeps one.
    virtual int32_t AddUsers(int32_t iDelta) = 0;
    /// Loader thread only: does (part of) the job from iProgress on and returns
    /// the new progress, at least the job's block count once it is done.
    virtual int32_t RunLoadJob(const cAESampleLoadJob& iJob, int32_t iProgress) = 0;
    /// Loader thread only: drops loaded data when iTicket is the latest
    /// ticket the source was given and it has no users.
    virtual void Unload(uint32_t iTicket) = 0;
    virtual ~iAESampleDataSupplier() = default;
};
