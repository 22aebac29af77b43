// The compressed sample source over files of the test encoder, with a sample
// manager that only records (the loader's calls are made by the test), and
// end to end through a scanned folder and the real loader thread.
#include "SamplePlayback/ZVACSample.h"

#include "../../common/LogUtils/TraceCapture.h"
#include "../../framework/Resources/Catalog/PathOnlyResources.h"
#include "AllocCounter.h"
#include "ManagerTestSupport.h"
#include "TempDir.h"
#include "ZVACTestCodec.h"
#include "ZVACTestSupport.h"

#include "Resources/Catalog/ScanForResources.h"
#include "SamplePlayback/ZVACDecoder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <thread>

using namespace SampleTest;

namespace {

constexpr const char* kFolder = "Samples/";
/// Five whole blocks and a part of a sixth.
constexpr int32_t kFrames = 5 * 2048 + 700;

/// A stereo test signal: two sines and a little noise.
void signal(int32_t iFrames, std::vector<float>& oLeft, std::vector<float>& oRight)
{
    oLeft.resize(size_t(iFrames));
    oRight.resize(size_t(iFrames));
    uint32_t noise = 1;
    for (int32_t i = 0; i < iFrames; ++i)
    {
        // The unsigned product wraps modulo 2^32, which is well defined. With the fixed seed of 1
        // each call gives the same signal.
        noise = noise * 1664525u + 1013904223u;
        // The top 16 bits are centred and scaled to the range from -0.01 to just under 0.01: a
        // value of 49152 becomes 16384, then 0.5, then 0.005. The right channel subtracts what the
        // left one adds, which keeps the two channels different.
        const float n = float(int32_t(noise >> 16) - 32768) / 32768.0f * 0.01f;
        oLeft[size_t(i)] = 0.5f * std::sin(float(i) * 0.01f) + n;
        oRight[size_t(i)] = 0.4f * std::sin(float(i) * 0.013f + 1.0f) - n;
    }
}

/// A catalog whose streams the test can reach (to make reads fail).
class cStreamCatalog : public cMemoryCatalog
{
public:
    std::unique_ptr<iKWResourceInputStream> openStream(int32_t iIndex) override
    {
        const sEntry& entry = fEntries.at(size_t(iIndex));
        auto stream = std::make_unique<cCountingStream>(entry.fBytes);
        // The caller owns the stream and only a bare pointer is kept here. It may be used only as
        // long as the source still holds its files open.
        fOpened.push_back(stream.get());
        ++fOpens;
        return stream;
    }
    std::vector<cCountingStream*> fOpened;
    int32_t fOpens = 0;
};

class ZVACSource : public PevrelTest::cTraceFixture
{
protected:
    void SetUp() override
    {
        cTraceFixture::SetUp();
        signal(kFrames, fLeft, fRight);
    }

    /// Encodes the signal into the catalog as "s.zvac" (with "s.pre" when
    /// iPrefixBytes > 0) and makes the source.
    void make(PevrelTest::sZVACEncodeOptions iOptions = {})
    {
        // The main file must become entry 0 of the catalog, because the reference below names that
        // index. A test that calls this again therefore puts a new catalog in place first.
        fEncoded = PevrelTest::encodeZVAC(fLeft, fRight, iOptions);
        fCatalog->add({"s.zvac", 1 << 20, {fEncoded.fZvac.begin(), fEncoded.fZvac.end()}});
        if (!fEncoded.fPre.empty())
            fCatalog->add({"s.pre", 1 << 10, {fEncoded.fPre.begin(), fEncoded.fPre.end()}});
        fFile = MakeSampleFileRef(kFolder, "s.zvac", cResourceEntryRef(fCatalog, 0));
        fSource = std::make_unique<cAEZVACSample>(fManager, fFile);
    }

    /// A user, and the data opened by a job that loads nothing.
    void openEmpty()
    {
        // The user has to come first: a job for a source without users ends without opening the
        // files.
        fSource->AddUsers(1);
        fSource->RunLoadJob({2, 0, fSource.get(), 0, 0}, 0);
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_NE(fSource->GetOpenState(), nullptr);
    }

    /// A user, every block loaded, and the reference frames.
    void openAll()
    {
        fSource->AddUsers(1);
        // At priority 1 one call does the whole job. The result is the job's own block count, here
        // kAllBlocks, which tells the loader that the job is finished.
        EXPECT_EQ(fSource->RunLoadJob({1, 0, fSource.get(), 0, kAllBlocks}, 0), kAllBlocks);
        ASSERT_NE(fSource->GetOpenState(), nullptr);
        referenceFrames(*fSource->GetOpenState(), fRefLeft, fRefRight);
    }

    // Needs the open state, so openEmpty or openAll has to run before it.
    int32_t state(int32_t iBlock) const { return fSource->GetOpenState()->block(iBlock).fState.load(); }
    bool traced(const std::string& iText) const
    {
        // Finds iText anywhere within a line, so a test can give just the part of a message that
        // it cares about.
        for (const std::string& line : fLines)
            if (line.find(iText) != std::string::npos)
                return true;
        return false;
    }

    std::vector<float> fLeft, fRight, fRefLeft, fRefRight;
    PevrelTest::sZVACEncoded fEncoded;
    std::shared_ptr<cStreamCatalog> fCatalog = std::make_shared<cStreamCatalog>();
    cRecordingManager fManager;
    cAESampleFileRef fFile;
    std::unique_ptr<cAEZVACSample> fSource;
};

/// Holds a test's code inside Unload, where the source has no users.
class cHookedSample : public cAEZVACSample
{
public:
    using cAEZVACSample::cAEZVACSample;
    std::function<void()> fOnUnloading;

protected:
    void onUnloading() override
    {
        // Calling an empty std::function throws, so a sample whose test sets no hook must skip the
        // call.
        if (fOnUnloading)
            fOnUnloading();
    }
};

} // namespace

TEST_F(ZVACSource, WithoutOpenStateAnswersZerosAndReadsNothing)
{
    make();
    EXPECT_EQ(fSource->GetName(), "s");
    EXPECT_EQ(fSource->GetLength(), 0);
    EXPECT_EQ(fSource->GetSampleRate(), 0.0f);
    EXPECT_FALSE(fSource->IsMono());
    EXPECT_EQ(fSource->GetLevelAt(0), 0.0f);
    EXPECT_EQ(fSource->GetPeakPosition(), 0);
    EXPECT_EQ(fSource->GetGranularity(), 64);
    EXPECT_FALSE(fSource->IsRangeLoaded(0, 10));
    float left[100], right[100];
    std::fill(left, left + 100, 1.0f);
    // The full count is delivered as zeros, so a voice playing this source moves on in time
    // instead of stalling.
    EXPECT_EQ(fSource->ReadStereo(0, 100, left, right), 100);
    EXPECT_EQ(left[99], 0.0f);
    EXPECT_EQ(fCatalog->fOpens, 0);
    // A job for a source nobody uses ends without opening anything.
    EXPECT_EQ(fSource->RunLoadJob({1, 0, fSource.get(), 0, 3}, 0), 3);
    EXPECT_EQ(fCatalog->fOpens, 0);
}

TEST_F(ZVACSource, AlignsDownToSubBlocks)
{
    make();
    // Negative positions round down as well, not towards zero: -1 belongs to the sub-block at -64,
    // where an integer division would give 0. No open state is needed for this.
    const std::pair<int32_t, int32_t> cases[] = {{0, 0}, {63, 0}, {64, 64}, {127, 64}, {-1, -64}, {-64, -64}, {-65, -128}};
    for (const auto& [position, aligned] : cases)
        EXPECT_EQ(fSource->AlignPosition(position), aligned) << position;
}

TEST_F(ZVACSource, RequestsQueueTheBlocksOfTheirRange)
{
    struct sRequestCase
    {
        const char* fWhat;
        int32_t fStart, fCount;
        bool fQueued;
        int32_t fFirst, fBlocks;
    };
    // The sample has 10940 frames in 6 blocks. A range is first cut to start at frame 0, and a
    // count of -1 means up to the end: frame 5000 lies in block 2, which leaves 6 - 2 = 4 blocks.
    // Frames 2047 and 2048 lie in different blocks, so two frames can need two blocks.
    const sRequestCase cases[] = {
        {"two blocks", 0, 4096, true, 0, 2},
        {"before frame 0", -100, 200, true, 0, 1},
        {"to the end", 5000, -1, true, 2, 4},
        {"nothing", 0, 0, false, 0, 0},
        {"wholly before 0", -5000, 100, false, 0, 0},
        {"wholly past the last block", 6 * 2048, 100, false, 0, 0},
        {"one frame", 2047, 1, true, 0, 1},
        {"across a boundary", 2047, 2, true, 0, 2},
    };
    for (const sRequestCase& c : cases)
    {
        SCOPED_TRACE(c.fWhat);
        // Each case needs blocks that nobody has requested yet, as marks left by an earlier case
        // would change what is queued.
        fCatalog = std::make_shared<cStreamCatalog>();
        make();
        openEmpty();
        fManager.fJobs.clear();
        EXPECT_EQ(fSource->RequestRange(2, c.fStart, c.fCount), c.fQueued);
        ASSERT_EQ(fManager.fJobs.size(), c.fQueued ? 1u : 0u);
        if (!c.fQueued)
            continue;
        const cAESampleLoadJob& job = fManager.fJobs[0];
        EXPECT_EQ(job.fPriority, 2);
        EXPECT_EQ(job.fSource, fSource.get());
        EXPECT_EQ(job.fFirstBlock, c.fFirst);
        EXPECT_EQ(job.fBlockCount, c.fBlocks);
        EXPECT_EQ(job.fLocationKey, fFile.fMainKey);
        for (int32_t b = c.fFirst; b < c.fFirst + c.fBlocks; ++b)
            EXPECT_EQ(state(b), 2) << b;
        // A request must not wait for room in the queue. When there is none, it takes its marks
        // back, as a later test shows.
        EXPECT_EQ(fManager.fWaits.back(), ePushWait::kNever);
    }
}

TEST_F(ZVACSource, RequestsSkipWhatIsLoadedOrMoreUrgentAndLowerPriorities)
{
    make();
    openEmpty();
    EXPECT_TRUE(fSource->RequestRange(2, 0, 4096));
    // The blocks wait at 2 already, so the less urgent request queues nothing. The same priority
    // again does queue a second job, which makes two jobs in all.
    EXPECT_FALSE(fSource->RequestRange(3, 0, 4096));
    EXPECT_TRUE(fSource->RequestRange(2, 0, 4096));
    EXPECT_EQ(fManager.fJobs.size(), 2u);
    // A more urgent request pushes a job of its own and lowers the states to 1.
    EXPECT_TRUE(fSource->RequestRange(1, 0, 4096));
    EXPECT_EQ(state(0), 1);
    EXPECT_EQ(state(1), 1);
    // Leading blocks loaded: the job starts at the first that is not.
    fSource->RunLoadJob({1, 0, fSource.get(), 0, 1}, 0);
    fManager.fJobs.clear();
    EXPECT_TRUE(fSource->RequestRange(1, 0, 3 * 2048));
    ASSERT_EQ(fManager.fJobs.size(), 1u);
    // Block 0 is loaded, so of blocks 0 to 2 the job covers blocks 1 and 2.
    EXPECT_EQ(fManager.fJobs[0].fFirstBlock, 1);
    EXPECT_EQ(fManager.fJobs[0].fBlockCount, 2);
    // A range wholly loaded pushes nothing.
    fManager.fJobs.clear();
    EXPECT_FALSE(fSource->RequestRange(1, 0, 2048));
    EXPECT_TRUE(fManager.fJobs.empty());
}

TEST_F(ZVACSource, AJobThatFindsNoRoomPutsItsBlocksBack)
{
    make();
    openEmpty();
    fManager.fPushResult = false;
    EXPECT_FALSE(fSource->RequestRange(3, 0, 3 * 2048));
    // Blocks left marked without a job would make later, less urgent requests believe that the
    // loading was already on its way.
    for (int32_t b = 0; b < 3; ++b)
        EXPECT_EQ(state(b), kZVACNotRequested) << b;
    fManager.fPushResult = true;
    EXPECT_TRUE(fSource->RequestRange(3, 0, 3 * 2048));
    EXPECT_EQ(fManager.fJobs.size(), 1u);
}

TEST_F(ZVACSource, ShortRequestsAtTheStartAreKeyedToThePrefixFile)
{
    PevrelTest::sZVACEncodeOptions options;
    options.fPrefixBytes = 20000;
    make(options);
    ASSERT_TRUE(fFile.fPrefixEntry.isValid());
    fSource->AddUsers(1);
    struct sKeyCase
    {
        int32_t fStart, fCount;
        bool fPrefix;
    };
    // The prefix key needs both a start at frame 0 and a bounded count; 16 blocks still count as
    // short. The third case starts later and the fourth is open-ended, so both use the main file.
    // No job has run yet, so the key is chosen without any open state.
    const sKeyCase cases[] = {{0, 4096, true}, {0, 16 * 2048, true}, {2048, 100, false}, {0, -1, false}};
    for (const sKeyCase& c : cases)
    {
        SCOPED_TRACE(c.fStart);
        fManager.fJobs.clear();
        ASSERT_TRUE(fSource->RequestRange(2, c.fStart, c.fCount));
        EXPECT_EQ(fManager.fJobs.at(0).fLocationKey, c.fPrefix ? fFile.fPrefixKey : fFile.fMainKey);
    }
    // The first job opens both files; blocks within the prefix come from it.
    openAll();
    ASSERT_EQ(fCatalog->fOpened.size(), 2u);
    // The second stream has given more bytes than lie in front of the payload, so it served block
    // data and not just the header.
    EXPECT_GT(fCatalog->fOpened[1]->fRead.load(), int64_t(fSource->GetOpenState()->dataOffset()));
}

TEST_F(ZVACSource, JobsLoadAllAtPriority1AndTwoBlocksPerCallOtherwise)
{
    make();
    fSource->AddUsers(1);
    const cAESampleLoadJob slow{2, 0, fSource.get(), 0, 6};
    // The second argument is the number of blocks already done and the result is the new number,
    // which the next call passes back in. The six blocks thus take three calls, 0 to 2, 2 to 4 and
    // 4 to 6, and other jobs can run in between.
    EXPECT_EQ(fSource->RunLoadJob(slow, 0), 2);
    EXPECT_EQ(state(0), kZVACLoaded);
    EXPECT_EQ(state(1), kZVACLoaded);
    EXPECT_NE(state(2), kZVACLoaded);
    EXPECT_EQ(fSource->RunLoadJob(slow, 2), 4);
    // The last call reaches the end of the sample: the job's count.
    EXPECT_EQ(fSource->RunLoadJob(slow, 4), 6);

    fCatalog = std::make_shared<cStreamCatalog>();
    make();
    fSource->AddUsers(1);
    // The first block is 1 and the count 3, so blocks 1, 2 and 3 are loaded in one call and their
    // neighbours on both sides stay untouched.
    EXPECT_EQ(fSource->RunLoadJob({1, 0, fSource.get(), 1, 3}, 0), 3);
    EXPECT_NE(state(0), kZVACLoaded);
    EXPECT_EQ(state(3), kZVACLoaded);
    EXPECT_NE(state(4), kZVACLoaded);
    EXPECT_TRUE(fSource->IsRangeLoaded(2048, 3 * 2048));
    // Frame 2047 is the last one of block 0, which is not loaded, and one such block is enough to
    // refuse the range.
    EXPECT_FALSE(fSource->IsRangeLoaded(2047, 2));
    // Ranges that touch no block count as loaded, be they empty or wholly past the last block. A
    // caller waiting for such a range would otherwise wait for ever.
    EXPECT_TRUE(fSource->IsRangeLoaded(0, 0));
    EXPECT_TRUE(fSource->IsRangeLoaded(6 * 2048, 5000));
}

TEST_F(ZVACSource, DescribesTheOpenSample)
{
    make();
    openAll();
    EXPECT_EQ(fSource->GetLength(), kFrames);
    EXPECT_EQ(fSource->GetSampleRate(), 44100.0f);
    EXPECT_FALSE(fSource->IsMono());
    float peak = 0.0f;
    int32_t loudest = 0;
    for (int32_t i = 0; i < kFrames; ++i)
    {
        // A block's level is the largest magnitude in either channel. The strict comparison keeps
        // the earliest block when levels are equal, which is the rule of the format's loudest
        // block.
        const float level = std::max(std::fabs(fLeft[size_t(i)]), std::fabs(fRight[size_t(i)]));
        if (level > peak)
            peak = level, loudest = i / 2048;
    }
    EXPECT_EQ(fSource->GetPeakPosition(), loudest * 2048);
    // The level belongs to the block as a whole, so a frame five past its start gives the same
    // value. It is compared exactly because it is taken from the original signal and not from
    // decoded frames.
    EXPECT_EQ(fSource->GetLevelAt(loudest * 2048 + 5), peak);
    EXPECT_EQ(fSource->GetLevelAt(-1), 0.0f);
    EXPECT_EQ(fSource->GetLevelAt(6 * 2048), 0.0f);
}

TEST_F(ZVACSource, ReadsDeliverWholeSubBlocksUpToTheEndOfTheirBlock)
{
    make();
    openAll();
    struct sReadCase
    {
        const char* fWhat;
        int32_t fOffset, fCount;
        int32_t fDelivered;
        int32_t fZeros;      // leading zeros
        int32_t fFirstFrame; // the first decoded frame (-1: all zeros)
    };
    // What is delivered is the leading zeros plus whole sub-blocks of 64, ending at the block's
    // end at the latest. From -100, 200 frames give 100 zeros and one sub-block, 164 in all; from
    // 2112 the block ends at 4096, which leaves 1984. A read that starts before frame 10940 is not
    // cut there: the rest of the last block is decoded too. Position 70 is served from frame 64.
    const sReadCase cases[] = {
        {"before frame 0", -100, 200, 164, 100, 0},
        {"wholly before 0", -300, 200, 200, 200, -1},
        {"at the end", kFrames, 50, 50, 50, -1},
        {"past the end", kFrames + 5000, 64, 64, 64, -1},
        {"under 64 frames", 0, 10, 10, 0, 0},
        {"under 64 frames, inside", 640, 63, 63, 0, 640},
        {"last sub-block of block 0", 1984, 1000, 64, 0, 1984},
        {"rest of block 1", 2048 + 64, 4096, 1984, 0, 2048 + 64},
        {"before the end, not cut", 5 * 2048 + 640, 256, 256, 0, 5 * 2048 + 640},
        {"unaligned starts at its sub-block", 70, 128, 128, 0, 64},
    };
    for (const sReadCase& c : cases)
    {
        SCOPED_TRACE(c.fWhat);
        // The 9.0 is a value the signal cannot reach, so a frame that was counted but not written
        // shows up.
        std::vector<float> left(size_t(c.fCount), 9.0f), right(size_t(c.fCount), 9.0f);
        EXPECT_EQ(fSource->ReadStereo(c.fOffset, c.fCount, left.data(), right.data()), c.fDelivered);
        for (int32_t i = 0; i < c.fDelivered; ++i)
        {
            const bool zero = i < c.fZeros || c.fFirstFrame < 0;
            // For the cases of zeros only, this index wraps around and means nothing. It is never
            // used, because the zero test below picks the constant before the reference is
            // indexed.
            const size_t frame = size_t(c.fFirstFrame + i - c.fZeros);
            ASSERT_EQ(left[size_t(i)], zero ? 0.0f : fRefLeft[frame]) << i;
            ASSERT_EQ(right[size_t(i)], zero ? 0.0f : fRefRight[frame]) << i;
        }
    }
    // Decoded frames are the original within the quantisation bound.
    std::vector<float> left(64), right(64);
    // Stops early enough for the 64 frames to lie within the original signal, which has nothing to
    // compare with past its end.
    for (int32_t at = 0; at < kFrames - 64; at += 64)
    {
        ASSERT_EQ(fSource->ReadStereo(at, 64, left.data(), right.data()), 64);
        for (size_t i = 0; i < 64; ++i)
        {
            ASSERT_NEAR(left[i], fLeft[size_t(at) + i], 2.0f * fEncoded.fMaxError + 1e-6f) << at + int32_t(i);
            ASSERT_NEAR(right[i], fRight[size_t(at) + i], 2.0f * fEncoded.fMaxError + 1e-6f) << at + int32_t(i);
        }
    }
}

TEST_F(ZVACSource, ReadsOfLoadedBlocksAllocateNothing)
{
    // The short reads below would trace a warning each, and building its text could allocate.
    setTraceEnabled(false);
    make();
    openAll();
    float left[1024], right[1024];
    // One read before the counting starts keeps any allocation made only on first use out of the
    // result.
    fSource->ReadStereo(0, 1024, left, right);
    PevrelTest::AllocationScope scope;
    // The positions begin before frame 0 and go past the end, so the paths that only write zeros
    // are counted as well as the decoding ones.
    for (int32_t at = -64; at < kFrames + 64; at += 64)
    {
        fSource->ReadStereo(at, 1024, left, right);
        fSource->ReadStereo(at, 20, left, right);
    }
    EXPECT_EQ(scope.count(), 0u);
}

TEST_F(ZVACSource, AnUnderrunLoadsTheBlockOnTheReadersThread)
{
    setTraceEnabled(true);
    make();
    openEmpty();
    float left[64], right[64];
    // Block 1 is not loaded, so the reader loads it itself and still delivers real frames in the
    // same call. It gives way to the loader once through the manager, which the yield count below
    // shows.
    EXPECT_EQ(fSource->ReadStereo(2048, 64, left, right), 64);
    EXPECT_EQ(state(1), kZVACLoaded);
    EXPECT_EQ(fSource->GetUnderrunCount(), 1);
    EXPECT_EQ(fManager.fYields.load(), 1);
    EXPECT_TRUE(traced("Warning! Underrun on s, cluster 1."));
    EXPECT_EQ(fSource->ReadStereo(2048, 64, left, right), 64);
    // The block stays loaded, so a second read of it is no underrun.
    EXPECT_EQ(fSource->GetUnderrunCount(), 1);
    fSource->ReadStereo(0, 10, left, right);
    EXPECT_TRUE(traced("Warning! Reading less than kZVACFramesPerBlock samples from cAEZVACSample is inefficient."));
}

TEST_F(ZVACSource, AFailedUnderrunOrAClaimedBlockGivesZeros)
{
    setTraceEnabled(true);
    make();
    openEmpty();
    fCatalog->fOpened.at(0)->fFails = true;
    std::vector<float> left(200, 9.0f), right(200, 9.0f);
    // The 10 frames before the start are zeros, and of the remaining 190 two whole sub-blocks
    // count, 128 frames. The failed read delivers as many frames as a good one would, so the
    // position moves on in the same way.
    EXPECT_EQ(fSource->ReadStereo(-10, 200, left.data(), right.data()), 10 + 128);
    EXPECT_EQ(left[100], 0.0f);
    // Frame 199 lies past the 138 delivered ones and is zero too: a failure clears the rest of the
    // buffer and not just the part that counts.
    EXPECT_EQ(right[199], 0.0f);
    // The block is free again, so a later read or job can try it once more.
    EXPECT_EQ(state(0), kZVACNotRequested);
    EXPECT_TRUE(traced("Warning! Exception caught in cAEZVACSample::ReadStereo for s, offset 0, count 190."));
    EXPECT_EQ(fSource->ReadStereo(0, 5, left.data(), right.data()), 5);

    // Another thread is reading the block in: zeros for this call.
    fCatalog->fOpened.at(0)->fFails = false;
    // Stands in for a thread that has claimed the block and is still reading it. The reader
    // neither waits for it nor takes the claim over, so the state is the same afterwards.
    const_cast<cAEZVACStreamData*>(fSource->GetOpenState())->block(2).fState.store(kZVACLoading);
    std::fill(left.begin(), left.end(), 9.0f);
    EXPECT_EQ(fSource->ReadStereo(2 * 2048, 100, left.data(), right.data()), 64);
    EXPECT_EQ(left[63], 0.0f);
    EXPECT_EQ(state(2), kZVACLoading);
}

TEST_F(ZVACSource, TheLatestTicketUnloadsAndAUserArrivingMeanwhileStays)
{
    make();
    openAll();
    EXPECT_EQ(fSource->AddUsers(-1), 0);
    // The count falling to 0 hands out a ticket for a later unload. When a user comes and goes
    // again, a newer ticket is made and the old one is void, so Unload(1) below leaves the files
    // open.
    EXPECT_EQ(fManager.fTickets, 1u);
    fSource->AddUsers(1);
    fSource->AddUsers(-1);
    EXPECT_EQ(fManager.fTickets, 2u);
    fSource->Unload(1);
    EXPECT_NE(fSource->GetOpenState(), nullptr);
    fSource->Unload(2);
    EXPECT_EQ(fSource->GetOpenState(), nullptr);

    // A user that arrives while the open state is freed.
    auto hooked = std::make_unique<cHookedSample>(fManager, fFile);
    hooked->AddUsers(1);
    hooked->RunLoadJob({1, 0, hooked.get(), 0, kAllBlocks}, 0);
    hooked->AddUsers(-1);
    hooked->fOnUnloading = [&] {
        // While the state is being freed the user count is held negative, so a new user can tell
        // from the result that the source is closing. The range test must answer false at this
        // point, as the blocks are about to vanish.
        EXPECT_LT(hooked->AddUsers(1), 0);
        EXPECT_FALSE(hooked->IsRangeLoaded(0, 10));
    };
    hooked->Unload(fManager.fTickets);
    EXPECT_EQ(hooked->GetOpenState(), nullptr);
    // Adding 0 just reads the count. The user who came during the unload is still counted,
    // although the state was freed regardless.
    EXPECT_EQ(hooked->AddUsers(0), 1);
    // The next job opens the files again.
    const int32_t opens = fCatalog->fOpens;
    hooked->RunLoadJob({1, 0, hooked.get(), 0, 1}, 0);
    EXPECT_EQ(fCatalog->fOpens, opens + 1);
    EXPECT_TRUE(hooked->IsRangeLoaded(0, 2048));
}

TEST_F(ZVACSource, TheLoaderDropsJobsOfBrokenFilesWithItsWarning)
{
    setTraceEnabled(true);
    // 400 bytes are more than the longest header, so this file fails on its magic and not on its
    // length.
    std::string badMagic(400, 'x');
    const std::string good = [&] {
        std::vector<float> l(100, 0.25f);
        return PevrelTest::encodeZVAC(l, l, {}).fZvac;
    }();
    std::string threeChannels = good;
    // The channel count starts at byte 4. In either byte order a 3 here gives a count that is
    // neither 1 nor 2.
    threeChannels[4] = 3;
    auto catalog = std::make_shared<cMemoryCatalog>();
    catalog->add({"magic.zvac", 0, {badMagic.begin(), badMagic.end()}});
    catalog->add({"short.zvac", 4096, {good.begin(), good.begin() + 20}});
    catalog->add({"three.zvac", 8192, {threeChannels.begin(), threeChannels.end()}});
    catalog->add({"closed.zvac", 12288, {}, false});
    auto manager = CreateSampleManager();
    // Registers the files by the same call a folder scan would make, so broken files get a source
    // like any other; their contents are looked at only when a job opens them.
    for (int32_t i = 0; i < catalog->getCount(); ++i)
        manager->GetScanAction().OnResourceFound(kFolder, catalog->fEntries[size_t(i)].fName,
                                                 cResourceEntryRef(catalog, i));
    manager->Start();
    const char* names[] = {"magic", "short", "three", "closed"};
    for (const char* name : names)
    {
        SCOPED_TRACE(name);
        iAESampleDataSupplier* source = manager->FindSample(name);
        ASSERT_NE(source, nullptr);
        source->AddUsers(1);
        // The request succeeds even for a broken file, because nothing has been opened yet. The
        // error turns up later, on the loader's thread.
        EXPECT_TRUE(source->RequestRange(1, 0, -1));
        // The loader traces from its thread: read the lines once it is idle.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // The deadline turns a loader that never gets idle into a failed check instead of a test
        // that hangs.
        while (!manager->IsIdle() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The open failed, so the source still answers as one without open state.
        EXPECT_EQ(source->GetLength(), 0);
        source->AddUsers(-1);
    }
    // Stopping the loader first means no thread adds lines while they are searched.
    manager->Stop();
    for (const char* name : names)
        EXPECT_TRUE(traced(std::string("Warning! Exception caught when executing load job ") + name + " 0:")) << name;
    EXPECT_TRUE(traced("Exception: Invalid data format"));
    EXPECT_TRUE(traced("End of file error (trying to read beyond end of file)"));
    EXPECT_TRUE(traced("Could not open file (closed.zvac)"));
}

TEST(ZVACEndToEnd, ScannedFilesStreamThroughTheLoaderAndUnloadWhenTheLastUserLeaves)
{
    TraceDetail::cSilentTraceConsole silent;
    TraceDetail::setTraceConsole(&silent);
    PevrelTest::TempDir folder;
    std::vector<float> left, right;
    signal(kFrames, left, right);
    struct sFileCase
    {
        const char* fName;
        int32_t fForm;
        bool fTableFirst;
        int32_t fPrefix;
    };
    // Together the cases cover both forms, the table on either side of the payload, and one file
    // with a prefix that holds only its first 3000 bytes.
    const sFileCase cases[] = {{"plain", 2, false, 0}, {"prefixed", 1, true, 3000}, {"both", 1, false, 0}};
    std::map<std::string, PevrelTest::sZVACEncoded> encoded;
    for (const sFileCase& c : cases)
    {
        PevrelTest::sZVACEncodeOptions options;
        options.fForm = c.fForm;
        options.fTableFirst = c.fTableFirst;
        options.fPrefixBytes = c.fPrefix;
        encoded[c.fName] = PevrelTest::encodeZVAC(left, right, options);
        folder.write(std::string(c.fName) + ".zvac", encoded[c.fName].fZvac);
        if (!encoded[c.fName].fPre.empty())
            folder.write(std::string(c.fName) + ".pre", encoded[c.fName].fPre);
    }
    PevrelTest::cPathOnlyResources resources;
    resources.setRoot("app", folder.path().string() + "/");
    auto manager = CreateSampleManager();
    auto scan = createScanForResources();
    // The filter leaves out the .pre files, so they do not become samples of their own.
    scan->addAction(manager->GetScanAction(), "wav;zvac");
    scan->scan(resources, "app", false, true, true);
    manager->Start();
    for (const sFileCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        // The cast also checks that the manager made a compressed source for the .zvac extension.
        auto* source = dynamic_cast<cAEZVACSample*>(manager->FindSample(c.fName));
        ASSERT_NE(source, nullptr);
        source->AddUsers(1);
        EXPECT_TRUE(source->RequestRange(1, 0, -1));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // The range counts as not loaded until the loader has opened the file and read the last
        // block, so this one test covers both steps.
        while (!source->IsRangeLoaded(0, kFrames) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(source->IsRangeLoaded(0, kFrames));
        EXPECT_EQ(source->GetUnderrunCount(), 0);
        std::vector<float> refLeft, refRight;
        // The reference is decoded from the open state, so it has to be made before the user
        // leaves and the state is freed.
        referenceFrames(*source->GetOpenState(), refLeft, refRight);
        float l[64], r[64];
        const float bound = 2.0f * encoded[c.fName].fMaxError + 1e-6f;
        for (int32_t at = 0; at < kFrames; at += 64)
        {
            ASSERT_EQ(source->ReadStereo(at, 64, l, r), 64);
            for (int32_t i = 0; i < 64; ++i)
            {
                ASSERT_EQ(l[i], refLeft[size_t(at + i)]) << at + i;
                ASSERT_EQ(r[i], refRight[size_t(at + i)]) << at + i;
                // The last read starts at 10880 and runs 4 frames past the 10940 of the signal.
                // Those frames exist in the decoded block and in the reference, but not in the
                // original.
                if (at + i < kFrames)
                {
                    ASSERT_NEAR(l[i], left[size_t(at + i)], bound) << at + i;
                    ASSERT_NEAR(r[i], right[size_t(at + i)], bound) << at + i;
                }
            }
        }
        EXPECT_EQ(source->GetUnderrunCount(), 0);
        source->AddUsers(-1);
        // The unload runs on the loader's thread some time after the last user has left, so it is
        // awaited, within what remains of the same deadline.
        while (source->GetOpenState() != nullptr && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(source->GetOpenState(), nullptr);
    }
    manager->Stop();
    TraceDetail::setTraceConsole(nullptr);
}
