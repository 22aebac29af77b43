/*
 * Plays one ZVAC file as a sample that is opened, loaded and freed on demand. Requests turn frame
 * ranges into block ranges and queue jobs with the manager; RunLoadJob opens the file when needed
 * and loads the blocks, and ReadStereo decodes them, reading a missing block in itself. The shared
 * state is the atomic pointer to the open data and the user count. Users must be counted in with
 * AddUsers before they rely on the data, since a count that falls to 0 asks for an unload, and
 * Unload then deletes it.
 */
#include "SamplePlayback/ZVACSample.h"

#include "SamplePlayback/ZVACDecoder.h"

#include "LogUtils/Trace.h"

#include <algorithm>
#include <cstring>

namespace {

// Rounds down for a positive divisor, where plain division rounds towards zero: -1 / 2048 gives 0,
// but floorDiv gives -1. Positions before the sample thus never fall into block 0.
int64_t floorDiv(int64_t iValue, int64_t iDivisor)
{
    const int64_t quotient = iValue / iDivisor;
    return quotient * iDivisor > iValue ? quotient - 1 : quotient;
}

void writeSilence(float* oLeft, float* oRight, int32_t iFrames)
{
    std::fill(oLeft, oLeft + iFrames, 0.0f);
    std::fill(oRight, oRight + iFrames, 0.0f);
}

/// The user count while an unload frees the open state: negative whatever
/// users arrive meanwhile.
constexpr int32_t kUnloading = int32_t(0xC0000000u);
// Cancels kUnloading exactly, as the two sum to 0. What remains in the count is the users that
// arrived during the unload.
constexpr int32_t kUnloadingBack = 0x40000000;
/// Blocks that a job of priority 2 to 4 loads per call.
constexpr int64_t kBlocksPerCall = 2;
/// Jobs of at most this many blocks from block 0 are keyed to the prefix file.
constexpr int32_t kPrefixJobBlocks = 16;

} // namespace

cAEZVACSample::cAEZVACSample(iAESampleManager& iManager, cAESampleFileRef iFile)
    : fManager(iManager), fFile(std::move(iFile))
{
}

cAEZVACSample::~cAEZVACSample()
{
    delete fData.exchange(nullptr);
}

// Like the length and rate getters below, this gives a neutral value until a load job has opened
// the file, so false does not prove a stereo sample.
bool cAEZVACSample::IsMono() const
{
    const cAEZVACStreamData* data = fData.load(std::memory_order_acquire);
    return data != nullptr && data->isMono();
}

int32_t cAEZVACSample::GetLength() const
{
    const cAEZVACStreamData* data = fData.load(std::memory_order_acquire);
    return data != nullptr ? data->frameCount() : 0;
}

float cAEZVACSample::GetSampleRate() const
{
    const cAEZVACStreamData* data = fData.load(std::memory_order_acquire);
    return data != nullptr ? data->sampleRate() : 0.0f;
}

int32_t cAEZVACSample::AlignPosition(int32_t iPosition) const
{
    // Rounds down to the 64-frame grid that ReadStereo works on: 130 becomes 128 and -1 becomes
    // -64.
    return int32_t(floorDiv(iPosition, kZVACFramesPerSubBlock) * kZVACFramesPerSubBlock);
}

int32_t cAEZVACSample::GetGranularity() const
{
    return kZVACFramesPerSubBlock;
}

bool cAEZVACSample::IsRangeLoaded(int32_t iStart, int32_t iCount)
{
    // A count of 0 or below means no users or an unload in progress, so the data may be about to
    // go and is not touched.
    if (fUsers.load(std::memory_order_acquire) <= 0)
        return false;
    const cAEZVACStreamData* data = fData.load(std::memory_order_acquire);
    if (data == nullptr)
        return false;
    if (iCount <= 0)
        return true;
    // Frames 2000 to 2099 touch blocks 0 and 1. Parts outside the sample are ignored, so a range
    // wholly outside it counts as loaded.
    const int64_t first = std::max<int64_t>(floorDiv(iStart, kZVACFramesPerBlock), 0);
    const int64_t last =
        std::min<int64_t>(floorDiv(int64_t(iStart) + iCount - 1, kZVACFramesPerBlock), data->blockCount() - 1);
    for (int64_t block = first; block <= last; ++block)
        if (data->block(int32_t(block)).fState.load(std::memory_order_acquire) != kZVACLoaded)
            return false;
    return true;
}

bool cAEZVACSample::RequestRange(int32_t iPriority, int32_t iStart, int32_t iCount)
{
    int64_t first = floorDiv(iStart, kZVACFramesPerBlock);
    int64_t blocks = 0;
    // A negative count asks for everything from the start block on. A count of 0 gives a job
    // without blocks, which still makes RunLoadJob open the file.
    if (iCount < 0)
    {
        first = std::max<int64_t>(first, 0);
        blocks = kAllBlocks;
    }
    else if (iCount == 0)
        first = 0;
    else
    {
        blocks = floorDiv(int64_t(iStart) + iCount - 1, kZVACFramesPerBlock) - first + 1;
        // Start -5000 with 6000 frames spans blocks -3 to 0, that is 4 blocks; adding first leaves
        // 1 block from block 0.
        if (first < 0)
        {
            blocks = std::max<int64_t>(blocks + first, 0);
            first = 0;
        }
    }
    return queueBlocks(iPriority, int32_t(first), int32_t(blocks));
}

bool cAEZVACSample::queueBlocks(int32_t iPriority, int32_t iFirst, int32_t iBlocks)
{
    cAEZVACStreamData* data = nullptr;
    if (fUsers.load(std::memory_order_acquire) > 0)
    {
        // MarkRequested trims iFirst and iBlocks in place, so the job and a later unmark cover the
        // same range. While the file is not open there are no states to mark, and the job is
        // queued with the range as asked.
        data = fData.load(std::memory_order_acquire);
        if (data != nullptr && !data->MarkRequested(iPriority, iFirst, iBlocks))
            return false;
    }
    // The key does not decide where bytes are read from; LoadBlock picks the stream for each block
    // by its end position.
    const bool prefix = iFirst == 0 && iBlocks <= kPrefixJobBlocks && fFile.fPrefixEntry.isValid();
    const cAESampleLoadJob job{iPriority, prefix ? fFile.fPrefixKey : fFile.fMainKey, this, iFirst, iBlocks};
    if (fManager.PushJobs(1, &job, ePushWait::kNever))
        return true;
    // Not queued: a later request must be able to ask again.
    if (data != nullptr)
        data->UnmarkRequested(iPriority, iFirst, iBlocks);
    return false;
}

int32_t cAEZVACSample::ReadStereo(int32_t iOffset, int32_t iCount, float* oLeft, float* oRight)
{
    // May return fewer frames than asked, since one call decodes within a single block; the caller
    // goes on from the returned count. Without open data, or past the last frame, the whole count
    // is zeros.
    if (iCount <= 0)
        return 0;
    cAEZVACStreamData* data = fData.load(std::memory_order_acquire);
    if (data == nullptr || iOffset >= data->frameCount())
    {
        writeSilence(oLeft, oRight, iCount);
        return iCount;
    }
    int32_t delivered = 0;
    // Frames before the sample are zeros and decoding continues at frame 0. Offset -100 with count
    // 300 gives 100 zeros plus 3 sub-blocks of 64, so 292 is returned.
    if (iOffset < 0)
    {
        // Negating in 64 bits keeps the smallest int32_t offset from overflowing.
        delivered = int32_t(std::min<int64_t>(-int64_t(iOffset), iCount));
        writeSilence(oLeft, oRight, delivered);
        oLeft += delivered;
        oRight += delivered;
        iOffset += delivered;
        iCount -= delivered;
        if (iCount <= 0)
            return delivered;
        if (iOffset >= data->frameCount())
        {
            // A sample without frames: nothing to decode after the zeros.
            writeSilence(oLeft, oRight, iCount);
            return delivered + iCount;
        }
    }
    return delivered + readInside(*data, iOffset, iCount, oLeft, oRight);
}

int32_t cAEZVACSample::readInside(cAEZVACStreamData& ioData, int32_t iOffset, int32_t iCount, float* oLeft,
                                  float* oRight)
{
    // Offset 4224 is sub-block 66, which is sub-block 2 of block 2. The offset should lie on the
    // 64-frame grid, as AlignPosition gives it: the remainder is dropped, so offset 100 would
    // deliver from frame 64.
    const int32_t subBlock = iOffset / kZVACFramesPerSubBlock;
    const int32_t block = subBlock / kZVACSubBlocksPerBlock;
    const int32_t first = subBlock - block * kZVACSubBlocksPerBlock;
    int32_t wanted = iCount / kZVACFramesPerSubBlock;
    const bool shortRead = wanted == 0;
    float scratchLeft[kZVACFramesPerSubBlock];
    float scratchRight[kZVACFramesPerSubBlock];
    // A decode writes 64 frames at a time, more than the caller's buffers need to hold here, so a
    // short read goes through the scratch arrays and is copied out.
    if (shortRead)
    {
        if (isTraceEnabled())
            tracePrintf("Warning! Reading less than kZVACFramesPerBlock samples from cAEZVACSample is inefficient.");
        wanted = 1;
    }
    // What a decode delivers; also what a read that cannot decode fills with zeros.
    const int32_t frames =
        shortRead ? iCount : std::min(wanted, kZVACSubBlocksPerBlock - first) * kZVACFramesPerSubBlock;
    int32_t decoded = 0;
    try
    {
        // An underrun: the reading thread loads the block itself. If another thread already has
        // it, the read gives zeros and still reports the usual frame count, so playback moves on
        // instead of waiting.
        if (ioData.block(block).fState.load(std::memory_order_acquire) != kZVACLoaded)
        {
            fUnderruns.fetch_add(1, std::memory_order_relaxed);
            fManager.RequestYield();
            const cAEZVACStreamData::eLoad load = ioData.LoadBlock(block);
            if (load == cAEZVACStreamData::eLoad::kBusy)
            {
                writeSilence(oLeft, oRight, frames);
                return frames;
            }
            // The other result, already loaded, means a different thread finished the block after
            // the test above; decoding simply goes on.
            if (load == cAEZVACStreamData::eLoad::kLoaded && isTraceEnabled())
                tracePrintf("Warning! Underrun on %s, cluster %d.", GetName().c_str(), block);
        }
        decoded = DecodeCluster(ioData, block, first, wanted, shortRead ? scratchLeft : oLeft,
                                shortRead ? scratchRight : oRight);
    }
    catch (...)
    {
        // A failed read ends here as silence. LoadBlock has put the block's state back, so the
        // next read of it tries again.
        if (isTraceEnabled())
            tracePrintf("Warning! Exception caught in cAEZVACSample::ReadStereo for %s, offset %d, count %d.",
                        GetName().c_str(), iOffset, iCount);
        writeSilence(oLeft, oRight, iCount);
        return frames;
    }
    if (!shortRead)
        return decoded * kZVACFramesPerSubBlock;
    std::memcpy(oLeft, scratchLeft, sizeof(float) * size_t(iCount));
    std::memcpy(oRight, scratchRight, sizeof(float) * size_t(iCount));
    return iCount;
}

// Levels come from the block table, so they are available before the block's bytes are loaded.
// Positions outside the sample give 0.
float cAEZVACSample::GetLevelAt(int32_t iPosition) const
{
    const cAEZVACStreamData* data = fData.load(std::memory_order_acquire);
    if (data == nullptr)
        return 0.0f;
    const int64_t block = floorDiv(iPosition, kZVACFramesPerBlock);
    return block >= 0 && block < data->blockCount() ? data->block(int32_t(block)).fLevel : 0.0f;
}

int32_t cAEZVACSample::GetPeakPosition() const
{
    const cAEZVACStreamData* data = fData.load(std::memory_order_acquire);
    // Gives the start of the loudest block, not the exact peak frame: block 3 gives 6144.
    return data != nullptr ? data->loudestBlock() * kZVACFramesPerBlock : 0;
}

int32_t cAEZVACSample::AddUsers(int32_t iDelta)
{
    // fetch_add returns the old count, so the delta is added once more to get the new one,
    // unsigned so that it cannot overflow. During an unload the result is negative, and a user
    // leaving then does not ask for a second one.
    const int32_t count = int32_t(uint32_t(fUsers.fetch_add(iDelta)) + uint32_t(iDelta));
    if (count == 0 && iDelta < 0)
        fManager.PushRequest(*this, fTicket);
    return count;
}

void cAEZVACSample::openData()
{
    std::shared_ptr<iKWResourceInputStream> main = fFile.fMainEntry.openInputStream();
    std::shared_ptr<iKWResourceInputStream> prefix;
    if (fFile.fPrefixEntry.isValid())
        prefix = fFile.fPrefixEntry.openInputStream();
    // The new state is complete before it is swapped in, so when opening throws, fData is
    // unchanged.
    auto fresh = std::make_unique<cAEZVACStreamData>(std::move(main), std::move(prefix));
    delete fData.exchange(fresh.release(), std::memory_order_acq_rel);
}

// Does one step of a job and returns the progress to pass in next time; a return equal to the
// job's block count means finished. A job without users left finishes at once.
int32_t cAEZVACSample::RunLoadJob(const cAESampleLoadJob& iJob, int32_t iProgress)
{
    const int32_t users = fUsers.load(std::memory_order_acquire);
    if (users == 0)
        return iJob.fBlockCount;
    if (users < 0 || fData.load(std::memory_order_acquire) == nullptr)
    {
        openData();
        // The last user may have left while the file was being opened, so the count is read again
        // before any block is loaded.
        if (fUsers.load(std::memory_order_acquire) == 0)
            return iJob.fBlockCount;
    }
    cAEZVACStreamData& data = *fData.load(std::memory_order_acquire);
    const int64_t blocks = data.blockCount();
    const int64_t from = int64_t(iJob.fFirstBlock) + iProgress;
    int64_t end = blocks;
    if (iJob.fBlockCount != kAllBlocks)
        end = std::min<int64_t>(end, int64_t(iJob.fFirstBlock) + iJob.fBlockCount);
    // Priority 1 loads its whole range in one call. Others take steps: 5 blocks from block 4 load
    // as 4 and 5, then 6 and 7, then 8, returning 2, 4 and 5.
    if (iJob.fPriority != 1)
        end = std::min(end, from + kBlocksPerCall);
    // A block that a reader is reading in is left to that reader.
    for (int64_t block = std::max<int64_t>(from, 0); block < end; ++block)
        (void)data.LoadBlock(int32_t(block));
    // Reaching the sample's end finishes the job even when it asked for more: 5 blocks from block
    // 98 of 100 return 5, not 2.
    return end >= blocks ? iJob.fBlockCount : int32_t(end - iJob.fFirstBlock);
}

void cAEZVACSample::Unload(uint32_t iTicket)
{
    // A ticket that no longer matches belongs to an outdated unload request, which is dropped.
    if (iTicket != fTicket.load(std::memory_order_acquire))
        return;
    // Succeeds only from exactly 0, so a user who came back in time keeps the data. The negative
    // count then makes IsRangeLoaded and queueBlocks leave the data alone.
    int32_t idle = 0;
    if (!fUsers.compare_exchange_strong(idle, kUnloading, std::memory_order_acq_rel))
        return;
    // Runs before the delete, while the open state still exists.
    onUnloading();
    delete fData.exchange(nullptr, std::memory_order_acq_rel);
    fUsers.fetch_add(kUnloadingBack, std::memory_order_acq_rel);
}

int32_t cAEZVACSample::DecodeCluster(const cAEZVACStreamData& iData, int32_t iBlock, int32_t iFirstSubBlock,
                                     int32_t iCount, float* oLeft, float* oRight)
{
    // The result counts sub-blocks, not frames; readInside multiplies it by 64.
    return decodeZVACCluster(iData, iBlock, iFirstSubBlock, iCount, oLeft, oRight);
}
