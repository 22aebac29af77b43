// The looper: frame-for-frame loops of rows of any length, row changes,
// mono and unequal channels, rows that are no sample, and its MIDI input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SampleRowWriter.h"
#include "SamplerBlockGraph.h"
#include "Samplers/LooperBlock.h"

namespace {

using PevrelTest::cSampleRowWriter;
using SamplerTest::midi;

std::vector<float> looperRamp(int iFrames, float iStart)
{
    std::vector<float> out(static_cast<std::size_t>(iFrames));
    for (int n = 0; n < iFrames; ++n)
        out[static_cast<std::size_t>(n)] = iStart + static_cast<float>(n);
    return out;
}

class Looper : public SamplerTest::SamplerGraph
{
protected:
    void SetUp() override
    {
        SamplerGraph::SetUp();
        fLooper = make<Block::cLooperBlock>("loop", "cLooper", "Lp_", true);
        prepare(44100.0f);
    }
    void write(const cSampleRowWriter& iWriter) { iWriter.write(*fStore, "Lp_SampleSourcePtr"); }

    /// Runs batches and checks both channels against the sample at
    /// (frames played since the row) mod the loop length.
    void expectLoop(const std::vector<float>& iLeft, const std::vector<float>& iRight, int iLength, int iBatches,
                    int& ioPlayed)
    {
        for (int b = 0; b < iBatches; ++b)
        {
            run();
            SCOPED_TRACE(b);
            ASSERT_EQ(fOut.getGain(), 1.0f);
            for (int k = 0; k < 64; ++k, ++ioPlayed)
            {
                const std::size_t n = static_cast<std::size_t>(ioPlayed % iLength);
                ASSERT_EQ(fOut.channel(0)[k], iLeft[n]) << k;
                ASSERT_EQ(fOut.channel(1)[k], iRight[n]) << k;
            }
        }
    }

    std::shared_ptr<Block::cLooperBlock> fLooper;
};

struct sLooperCase
{
    const char* fName;
    int fLeftFrames;
    int fRightFrames; ///< 0: a mono row (one pair)
    int fLength;      ///< the loop: the shortest channel
};

} // namespace

TEST_F(Looper, LoopsEveryRowFrameForFrameWithinAndAcrossBatches)
{
    const sLooperCase cases[] = {
        {"100 frames: 0..63, then 64..99 and 0..27", 100, 100, 100},
        {"one batch exactly", 64, 64, 64},
        {"shorter than a batch", 30, 30, 30},
        {"one frame", 1, 1, 1},
        {"three frames", 3, 3, 3},
        {"longer than a batch", 1000, 1000, 1000},
        {"mono row: both channels from the one pair", 100, 0, 100},
        {"right channel shorter: the loop ends with it", 100, 70, 70},
        {"left channel shorter", 50, 90, 50},
    };
    for (const sLooperCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        std::vector<std::vector<float>> channels = {looperRamp(c.fLeftFrames, 0.0f)};
        if (c.fRightFrames > 0)
            channels.push_back(looperRamp(c.fRightFrames, 5000.0f));
        cSampleRowWriter writer(channels);
        write(writer);
        const std::vector<float>& right = writer.channel(c.fRightFrames > 0 ? 1 : 0);
        int played = 0;
        expectLoop(writer.channel(0), right, c.fLength, 5, played);
        EXPECT_EQ(fLooper->getLength(), c.fLength);
    }
}

TEST_F(Looper, ANewRowRestartsAtItsFirstFrame)
{
    cSampleRowWriter first({looperRamp(100, 0.0f), looperRamp(100, 100.0f)});
    write(first);
    int played = 0;
    expectLoop(first.channel(0), first.channel(1), 100, 1, played);
    cSampleRowWriter second({looperRamp(40, 1000.0f)});
    write(second);
    played = 0;
    expectLoop(second.channel(0), second.channel(0), 40, 3, played);
    // Writing the same words again is no change: the loop runs on.
    write(second);
    expectLoop(second.channel(0), second.channel(0), 40, 2, played);
}

TEST_F(Looper, RowsThatAreNoSampleAreSilent)
{
    run();
    EXPECT_TRUE(fOut.isSilent());
    cSampleRowWriter writer({looperRamp(100, 1.0f)});
    write(writer);
    // A silent looper sleeps until its MIDI input wakes it.
    run();
    EXPECT_TRUE(fOut.isSilent());
    run({midi(0, 0xB0, 1, 0)});
    EXPECT_EQ(fOut.getGain(), 1.0f);
    // A forged row, one word, and an empty row: silent, nothing read.
    const std::vector<std::vector<uint64_t>> rows = {
        {0x1000, 0x2000}, {cSampleRowWriter::address(writer.channel(0).data())}, {}};
    for (const std::vector<uint64_t>& words : rows)
    {
        SCOPED_TRACE(words.size());
        cSampleRowWriter::writeWords(*fStore, fStore->nameToId("Lp_SampleSourcePtr"), words);
        run();
        EXPECT_TRUE(fOut.isSilent());
    }
    EXPECT_EQ(get("Lp_SampleSourcePtrCount"), 0.0f);
}

TEST_F(Looper, PullsItsMidiAndIgnoresIt)
{
    cSampleRowWriter writer({looperRamp(100, 0.0f)});
    write(writer);
    int played = 0;
    run({midi(0, 0x90, 60, 100), midi(10, 0xB0, 1, 64)});
    EXPECT_EQ(fMidi->fPulls, 1);
    played = 64;
    expectLoop(writer.channel(0), writer.channel(0), 100, 2, played);
    EXPECT_EQ(fMidi->fPulls, 1);
}
