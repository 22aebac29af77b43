#pragma once
// The streamed source of one ZVAC compressed sample. The sample manager makes
// one per ".zvac" resource at scan time; it holds nothing until a user
// requests data. The loader thread then opens the file (and its ".pre" prefix
// file) and reads blocks into the open state; readers decode whole 64-frame
// sub-blocks straight into their buffers. When the last user leaves, the
// source asks the manager to unload it, and the loader frees the open state
// unless a user came back.
//
// Threads:
// - Readers (the audio thread among them): ReadStereo, IsRangeLoaded,
//   RequestRange, AddUsers and the queries, while they hold a user.
// - The loader thread: RunLoadJob (which opens the data) and Unload. Opening
//   and unloading never overlap, and the open state is replaced or freed only
//   while no user holds the source. Its pointer is stored with release and
//   read with acquire.
// - A block is claimed by compare-exchange before it is read in, so the loader
//   and an underrunning reader never write the same bytes; a reader that
//   finds its block claimed by the other gets zeros for that call.
//
// The audio path never allocates, locks or throws here: reads of loaded
// blocks only decode; a short read goes through a scratch on the stack; a
// block that is not loaded in time (an underrun) is read in on the calling
// thread by position (the designed fallback, counted), and any failure of
// that read gives zeros. Jobs are pushed without ever waiting.
#include "SamplePlayback/SampleManager.h"
#include "SamplePlayback/ZVACFormat.h"

#include <atomic>
#include <cstdint>
#include <string>

class cAEZVACSample : public iAESampleDataSupplier
{
public:
    /// Nothing is read; the manager is not owned and outlives the source.
    cAEZVACSample(iAESampleManager& iManager, cAESampleFileRef iFile);
    ~cAEZVACSample() override;
    cAEZVACSample(const cAEZVACSample&) = delete;
    cAEZVACSample& operator=(const cAEZVACSample&) = delete;

    /// The resource name without its extension.
    const std::string& GetName() const override { return fFile.fName; }
    /// The open state's values; without one false, 0 and 0.
    bool IsMono() const override;
    int32_t GetLength() const override;
    float GetSampleRate() const override;
    /// Rounded down to a multiple of 64, toward minus infinity.
    int32_t AlignPosition(int32_t iPosition) const override;
    /// Every block that holds a frame of the range is loaded. False without
    /// users or open state; true for a count of 0 or less; blocks before the
    /// first and past the last are left out.
    bool IsRangeLoaded(int32_t iStart, int32_t iCount) override;
    /// Queues the blocks of the range (a negative count: up to the end) that
    /// are neither loaded nor requested at iPriority or more urgently; true
    /// when a job was queued. Never waits: when the job queue is full the
    /// blocks it marked go back to "not requested" and the result is false.
    bool RequestRange(int32_t iPriority, int32_t iStart, int32_t iCount) override;
    /// Zeros before frame 0 and from the end on (or for everything without
    /// open state); otherwise whole sub-blocks from the one that holds
    /// iOffset up to the end of its block (fewer than 64 frames asked: that
    /// many from the sub-block's start, through a scratch). A read that
    /// starts before the end is not cut at it. For iCount above 0 it
    /// delivers at least one frame.
    int32_t ReadStereo(int32_t iOffset, int32_t iCount, float* oLeft, float* oRight) override;
    /// The level of the block that holds the position; 0 outside the blocks.
    float GetLevelAt(int32_t iPosition) const override;
    /// The loudest block's first frame (the earliest of equal levels).
    int32_t GetPeakPosition() const override;
    /// When the count falls to 0 the source asks the manager to unload it.
    int32_t AddUsers(int32_t iDelta) override;
    /// Opens the data when needed, then loads the job's blocks from
    /// iProgress: all of them at priority 1, at most two per call otherwise.
    int32_t RunLoadJob(const cAESampleLoadJob& iJob, int32_t iProgress) override;
    /// Frees the open state when iTicket is the latest and nobody uses the
    /// source.
    void Unload(uint32_t iTicket) override;
    /// The read granularity in frames: one sub-block (64).
    virtual int32_t GetGranularity() const;

    /// Decodes sub-blocks of a loaded block (see decodeZVACCluster).
    static int32_t DecodeCluster(const cAEZVACStreamData& iData, int32_t iBlock, int32_t iFirstSubBlock,
                                 int32_t iCount, float* oLeft, float* oRight);

    /// Reads that found their block not loaded, since construction.
    int32_t GetUnderrunCount() const { return fUnderruns.load(std::memory_order_relaxed); }
    /// The open state, or null; for tests and diagnostics.
    const cAEZVACStreamData* GetOpenState() const { return fData.load(std::memory_order_acquire); }

protected:
    /// Called by Unload once it has taken the source from its users, before
    /// it frees the open state; a test hook.
    virtual void onUnloading() {}

private:
    void openData();
    bool queueBlocks(int32_t iPriority, int32_t iFirst, int32_t iBlocks);
    /// The decoding part of ReadStereo from a frame inside the sample.
    int32_t readInside(cAEZVACStreamData& ioData, int32_t iOffset, int32_t iCount, float* oLeft, float* oRight);

    iAESampleManager& fManager;
    const cAESampleFileRef fFile;
    std::atomic<int32_t> fUsers{0};
    std::atomic<cAEZVACStreamData*> fData{nullptr};
    std::atomic<uint32_t> fTicket{0};
    std::atomic<int32_t> fUnderruns{0};
};
