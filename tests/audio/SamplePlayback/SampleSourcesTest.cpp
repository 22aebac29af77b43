/*
 * Reads raw, spliced and looped sources and compares the frames with values computed from their
 * positions, so a frame taken from the wrong place shows up. Raw sources carry a ramp on the left
 * and its negation on the right, which also reveals swapped channels. Where a test must see what a
 * splice or loop asks of its parts, it uses fake sources with adjustable alignment and read limits
 * and checks the calls they recorded. Parts are built before the source that wraps them and
 * outlive it. The last test checks that reading allocates no memory.
 */
#include "SamplePlayback/SampleSources.h"

#include "AllocCounter.h"
#include "FakeSources.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

using SampleTest::cFakeSource;

namespace {

using tRangeCall = cFakeSource::sRangeCall;

/// A raw source whose frame i holds iBase + i on the left and its negation on
/// the right (iMono: the left values on both).
std::unique_ptr<cAERawSample> makeRaw(int32_t iLength, float iBase, bool iMono = false)
{
    // The ramp holds whole numbers small enough for a float to store exactly, so the tests can
    // compare with ==. A base of 1 keeps frame 0 apart from the zeros delivered outside the
    // arrays.
    auto left = std::make_shared<std::vector<float>>(size_t(iLength));
    for (int32_t i = 0; i < iLength; ++i)
        (*left)[size_t(i)] = iBase + float(i);
    std::shared_ptr<std::vector<float>> right = left;
    if (!iMono)
    {
        // A copy of its own, since negating through the shared pointer would change the left
        // channel too.
        right = std::make_shared<std::vector<float>>(*left);
        for (float& v : *right)
            v = -v;
    }
    return std::make_unique<cAERawSample>(48000.0f, left, right);
}

/// A read and what it must deliver: iExpected frames whose left values are
/// iValueOf(k) for k = 0 .. iExpected - 1.
struct sReadCase
{
    const char* fName;
    int32_t fOffset;
    int32_t fCount;
    int32_t fExpected;
};

template <typename ValueOf>
void expectReads(iAESampleDataSupplier& ioSource, std::initializer_list<sReadCase> iCases, ValueOf iValueOf)
{
    for (const sReadCase& c : iCases)
    {
        SCOPED_TRACE(c.fName);
        // Filled with 99 so that a frame counted as delivered but never written does not pass for
        // silence.
        std::vector<float> left(size_t(c.fCount), 99.0f), right(size_t(c.fCount), 99.0f);
        ASSERT_EQ(ioSource.ReadStereo(c.fOffset, c.fCount, left.data(), right.data()), c.fExpected);
        for (int32_t k = 0; k < c.fExpected; ++k)
        {
            // The formula gets the offset as well as k because a loop wraps the offset of a read,
            // not each frame.
            const float want = iValueOf(c.fOffset, k);
            ASSERT_EQ(left[size_t(k)], want) << "frame " << k;
            ASSERT_EQ(right[size_t(k)], -want) << "frame " << k;
        }
    }
}

} // namespace

TEST(RawSample, ReadsDeliverTheArraysAndZerosOutsideThem)
{
    auto raw = makeRaw(1000, 1.0f);
    const auto value = [](int32_t p, int32_t k) { int32_t f = p + k; return f >= 0 && f < 1000 ? 1.0f + float(f) : 0.0f; };
    // A raw source delivers the full count even outside its arrays: 10 frames from 995 are 996 to
    // 1000 and then five zeros.
    expectReads(*raw,
                {{"before 0", -10, 20, 20},
                 {"wholly before 0", -50, 10, 10},
                 {"across the end", 995, 10, 10},
                 {"at the end", 1000, 4, 4},
                 {"wholly past the end", 1010, 4, 4},
                 {"the whole sample", 0, 1000, 1000},
                 {"one batch inside", 500, 64, 64}},
                value);
}

TEST(RawSample, DescribesItselfAndNeedsNoLoading)
{
    auto stereo = makeRaw(1000, 1.0f);
    auto mono = makeRaw(10, 1.0f, true);
    EXPECT_FALSE(stereo->IsMono());
    EXPECT_TRUE(mono->IsMono());
    EXPECT_EQ(stereo->GetLength(), 1000);
    EXPECT_EQ(stereo->GetSampleRate(), 48000.0f);
    EXPECT_EQ(stereo->AlignPosition(333), 333);
    // True even for a range that reaches past both ends, as there is nothing to load.
    EXPECT_TRUE(stereo->IsRangeLoaded(-100, 5000));
    EXPECT_FALSE(stereo->RequestRange(1, 0, -1));
    EXPECT_EQ(stereo->GetLevelAt(500), 1.0f);
    EXPECT_EQ(stereo->GetPeakPosition(), 0);
    // The job counts as done at once: the progress goes from 0 to the 7 blocks asked for.
    EXPECT_EQ(stereo->RunLoadJob(cAESampleLoadJob{1, 0, stereo.get(), 0, 7}, 0), 7);

    char expected[40];
    // Zero-padded to 16 digits, so the name has 14 + 16 = 30 characters whatever the address, and
    // fits the buffer with its terminator.
    std::snprintf(expected, sizeof expected, "cAERawSample @%016llx",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(stereo.get())));
    EXPECT_EQ(stereo->GetName(), expected);
    EXPECT_EQ(stereo->GetName().size(), 14u + 16u);
}

TEST(SplicedSample, ReadsAroundTheSpliceWithARawB)
{
    auto a = makeRaw(5000, 1.0f);
    auto b = makeRaw(1000, 10000.0f);
    cAESplicedSample spliced(*a, 4096, *b, 300);
    EXPECT_EQ(spliced.GetLength(), 4796);
    // From the splice on, frame f comes from B's frame f - 4096 + 300, so 4096 holds 10300. B runs
    // out at 4796, and the rest is zeros.
    const auto value = [](int32_t p, int32_t k) {
        const int32_t f = p + k;
        return f < 4096 ? 1.0f + float(f) : (f - 4096 + 300 < 1000 ? 10000.0f + float(f - 4096 + 300) : 0.0f);
    };
    // A read never mixes the two parts: 512 frames from 4000 stop after 96, and the caller has to
    // read again from 4096.
    expectReads(spliced,
                {{"before the splice stops at it", 4000, 512, 96},
                 {"at the splice", 4096, 100, 100},
                 {"after the splice", 4200, 50, 50},
                 {"after B's end", 4790, 20, 20},
                 {"just before the splice", 4095, 10, 1}},
                value);
}

TEST(SplicedSample, ReadsAtTheSpliceFromBsAlignedPosition)
{
    struct sCase
    {
        const char* fName;
        int32_t fMaxRead;
        int32_t fCount;
        int32_t fExpected;
    };
    // B aligns to 64: the offset 300 aligns back to 256, 44 frames are dropped.
    const sCase cases[] = {
        {"B delivers its sub-block", 0, 100, 20},
        {"B delivers short of the offset", 32, 100, 20},
        {"B delivers one frame a call", 1, 100, 1},
        {"the caller wants fewer than remain", 32, 5, 5},
    };
    for (const sCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        // Fresh parts for each case, so that the first recorded read belongs to this case.
        auto a = makeRaw(5000, 1.0f);
        cFakeSource b("b", 1000, 10000.0f);
        b.fAlignment = 64;
        b.fMaxRead = c.fMaxRead;
        cAESplicedSample spliced(*a, 4096, b, 300);
        std::vector<float> left(size_t(c.fCount)), right(size_t(c.fCount));
        ASSERT_EQ(spliced.ReadStereo(4096, c.fCount, left.data(), right.data()), c.fExpected);
        // The read must start at B's aligned position, not at 300.
        EXPECT_EQ(b.fReads.front().first, 256);
        for (int32_t k = 0; k < c.fExpected; ++k)
        {
            ASSERT_EQ(left[size_t(k)], 10300.0f + float(k)) << k;
            ASSERT_EQ(right[size_t(k)], -(10300.0f + float(k))) << k;
        }
    }
}

TEST(SplicedSample, AlignsLikeItsParts)
{
    cFakeSource a("a", 5000, 0.0f), b("b", 1000, 0.0f);
    a.fAlignment = 64;
    b.fAlignment = 64;
    cAESplicedSample spliced(a, 4100, b, 300);
    EXPECT_EQ(spliced.AlignPosition(4099), 4096);
    // B's frame 300 aligns to 256, which would be 4056 here and belongs to A, so the result is
    // held at the splice.
    EXPECT_EQ(spliced.AlignPosition(4100), 4100);  // B aligns back before the splice
    // B's frame 400 aligns to 384, which is 4184 in the splice.
    EXPECT_EQ(spliced.AlignPosition(4200), 4100 - 300 + 384);
}

TEST(SplicedSample, ForwardsRangesUsersAndLevelsToItsParts)
{
    cFakeSource a("a", 5000, 0.0f), b("b", 1000, 0.0f);
    b.fRequestResult = true;
    cAESplicedSample spliced(a, 4096, b, 300);
    EXPECT_EQ(spliced.GetName(), "a->b");

    EXPECT_TRUE(spliced.IsRangeLoaded(4000, 200));
    EXPECT_TRUE(spliced.RequestRange(2, 100, 50));
    EXPECT_TRUE(spliced.RequestRange(3, 4000, -1));
    EXPECT_TRUE(spliced.RequestRange(1, 4200, -1));
    // Both parts are asked each time, with a count of 0 where the range misses them. 200 frames
    // from 4000 split into 96 for A and 104 for B from its frame 300. A count of -1 means to the
    // end: A gets the real number up to the splice and B gets the -1.
    EXPECT_EQ(a.fRangeCalls, (std::vector<tRangeCall>{{"loaded", 0, 4000, 96},
                                                       {"request", 2, 100, 50},
                                                       {"request", 3, 4000, 96},
                                                       {"request", 1, 4096, 0}}));
    EXPECT_EQ(b.fRangeCalls, (std::vector<tRangeCall>{{"loaded", 0, 300, 104},
                                                       {"request", 2, 300, 0},
                                                       {"request", 3, 300, -1},
                                                       {"request", 1, 404, -1}}));
    b.fLoaded = false;
    // The range lies wholly in A, yet B's answer still makes the result false.
    EXPECT_FALSE(spliced.IsRangeLoaded(0, 10));
    EXPECT_EQ(a.fRangeCalls.back(), (tRangeCall{"loaded", 0, 0, 10}));  // A is asked even so

    a.fUsers = 5;
    // Returns the splice's own count, not A's, which goes from 5 to 6.
    EXPECT_EQ(spliced.AddUsers(1), 1);
    EXPECT_EQ(a.fUsers, 6);

    // Position 4100 is B's frame 4100 - 4096 + 300 = 304.
    EXPECT_EQ(spliced.GetLevelAt(4100), 304.0f);
    EXPECT_EQ(spliced.GetLevelAt(4000), 4000.0f);
}

TEST(SplicedSample, PeakGoesToTheLouderPartAndTiesToB)
{
    struct sCase
    {
        const char* fName;
        float fLevelA, fLevelB;
        int32_t fExpected;
    };
    // A's peak position is returned as it is, while B's is moved into the splice: 20 + 4096 - 300
    // = 3816.
    const sCase cases[] = {{"A louder", 0.9f, 0.5f, 70}, {"B louder", 0.5f, 0.9f, 20 + 4096 - 300},
                           {"tie", 0.5f, 0.5f, 20 + 4096 - 300}};
    for (const sCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        cFakeSource a("a", 5000, 0.0f), b("b", 1000, 0.0f);
        a.fLevel = c.fLevelA;
        a.fPeak = 70;
        b.fLevel = c.fLevelB;
        b.fPeak = 20;
        EXPECT_EQ(cAESplicedSample(a, 4096, b, 300).GetPeakPosition(), c.fExpected);
    }
}

TEST(LoopedSample, ReadsWrapAtTheEndAndNeverCrossIt)
{
    auto source = makeRaw(4000, 1.0f);
    cAELoopedSample looped(*source, 1000, 3000);
    EXPECT_EQ(looped.GetLength(), 536870912);
    // Position 5100 wraps to 1000 + 4100 % 2000 = 1100. Only the start wraps, as a read stops at
    // the loop end: from 2990 just 10 frames come.
    const auto value = [](int32_t p, int32_t k) {
        const int32_t f = (p >= 3000 ? 1000 + (p - 1000) % 2000 : p) + k;
        return 1.0f + float(f);
    };
    expectReads(looped,
                {{"before the loop", 500, 64, 64},
                 {"up to the end", 2990, 64, 10},
                 {"at the end", 3000, 64, 64},
                 {"past the end", 5100, 64, 64},
                 {"far past the end", 1000 + 2000 * 1000 + 7, 64, 64}},
                value);
}

/// Reads like a compressed source: whole 64-frame sub-blocks from the aligned
/// position at or before the offset, whatever the offset within one.
class cSubBlockSource : public cFakeSource
{
public:
    using cFakeSource::cFakeSource;
    int32_t ReadStereo(int32_t iOffset, int32_t iCount, float* oLeft, float* oRight) override
    {
        // The distance from the aligned position to iOffset is not reported, so the caller has to
        // drop those leading frames itself.
        const int32_t aligned = AlignPosition(iOffset);
        return cFakeSource::ReadStereo(aligned, iCount, oLeft, oRight);
    }
};

TEST(LoopedSample, WrappedReadsBetweenSubBlocksStillStartAtTheirFrame)
{
    cSubBlockSource source("s", 4000, 1.0f);
    source.fAlignment = 64;
    cAELoopedSample looped(source, 0, 3000); // the loop is no multiple of 64
    struct sCase
    {
        // Position 3008 wraps to frame 8, inside the sub-block that starts at 0: 8 frames are
        // dropped and 56 remain. 3063 leaves a single frame, and 3064 wraps to 64, which is
        // aligned again and yields all 64.
        int32_t fOffset, fCount, fFirstFrame, fDelivered;
    } cases[] = {{3000, 64, 0, 64}, {3008, 64, 8, 56}, {3008, 4, 8, 4}, {3063, 64, 63, 1}, {3064, 64, 64, 64},
                 {6008, 16, 8, 8}};
    for (const sCase& c : cases)
    {
        SCOPED_TRACE(c.fOffset);
        float left[64], right[64];
        ASSERT_EQ(looped.ReadStereo(c.fOffset, c.fCount, left, right), c.fDelivered);
        for (int k = 0; k < c.fDelivered; ++k)
            ASSERT_EQ(left[k], source.leftAt(c.fFirstFrame + k)) << k;
    }
}

TEST(LoopedSample, RangesWrapPastTheEndAndLevelsToo)
{
    cFakeSource source("s", 4000, 0.0f);
    source.fMono = true;
    source.fPeak = 1234;
    cAELoopedSample looped(source, 1000, 3000);
    EXPECT_EQ(looped.GetName(), "s|1000..3000");
    EXPECT_TRUE(looped.IsMono());
    EXPECT_EQ(looped.GetPeakPosition(), 1234);

    looped.IsRangeLoaded(2900, 200);
    looped.IsRangeLoaded(3001, 10);
    looped.IsRangeLoaded(3000, 10);
    looped.RequestRange(2, 100, 64);
    looped.RequestRange(4, 5000, -1);
    // A range that crosses the loop end asks for the whole loop, 2000 frames from 1000. For ranges
    // the end itself does not wrap yet: 3000 still counts as crossing, while 3001 becomes 1001. An
    // open range from 5000 starts at 1000 and keeps its -1.
    EXPECT_EQ(source.fRangeCalls, (std::vector<tRangeCall>{{"loaded", 0, 1000, 2000},
                                                            {"loaded", 0, 1001, 10},
                                                            {"loaded", 0, 1000, 2000},
                                                            {"request", 2, 100, 64},
                                                            {"request", 4, 1000, -1}}));
    // Levels treat the end the same way, unlike reads, where 3000 already wraps.
    EXPECT_EQ(looped.GetLevelAt(3000), 3000.0f);
    EXPECT_EQ(looped.GetLevelAt(3001), 1001.0f);
    EXPECT_EQ(looped.AddUsers(1), 1);
    EXPECT_EQ(source.fUsers, 1);
}

TEST(SampleSources, ReadsAllocateNothing)
{
    auto a = makeRaw(5000, 1.0f);
    auto b = makeRaw(1000, 10000.0f);
    cAESplicedSample spliced(*a, 4096, *b, 300);
    cAELoopedSample looped(*b, 100, 900);
    float left[64], right[64];
    // Counting starts after the sources and their arrays are built, since building them allocates.
    PevrelTest::AllocationScope scope;
    // The steps cover reads in A, one cut short at 4092 by the splice, and reads in B. All of
    // these positions lie past the loop's end at 900, so each looped read has to wrap.
    for (int32_t p = 3900; p < 4400; p += 16)
    {
        a->ReadStereo(p, 64, left, right);
        spliced.ReadStereo(p, 64, left, right);
        looped.ReadStereo(p, 64, left, right);
    }
    EXPECT_EQ(scope.count(), 0u);
}
