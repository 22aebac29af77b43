// The audio player: "Play", "File", "Gain" and "Loop" as a state table, the
// stopping batch's fade, a one-shot's exact length, a loop's seam, sources
// still loading, rate conversion, and the self-wake of a sleeping graph.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "../SampleStacks/StackTestSupport.h"
#include "FakeSampleSource.h"
#include "SamplerBlockGraph.h"
#include "Samplers/AudioPlayerBlock.h"

namespace {

using SamplerTest::cFakeSource;
using SamplerTest::rampFrame;

class AudioPlayer : public SamplerTest::SamplerGraph
{
protected:
    // The graph is wired first and prepared last. The ramp takes 15 full batches of 64 frames and
    // 40 frames more; the short source ends inside its second batch.
    void SetUp() override
    {
        SamplerGraph::SetUp();
        fRamp = &addSource("ramp", 1000, 44100.0f);
        fShort = &addSource("short", 100, 44100.0f);
        fSlow = &addSource("slow", 1000, 48000.0f);
        fPlayer = std::make_shared<Block::cAudioPlayerBlock>(info("player", "cAudioPlayer", "", "Ap_"), fManager);
        fRoot->addBlock("player", fPlayer);
        fRoot->connect("player.out", "outAudio");
        prepare(44100.0f);
    }

    cFakeSource& addSource(const std::string& iName, int32_t iLength, float iRate)
    {
        // The reference is taken before the move; the manager then owns the source, and the object
        // itself stays in place.
        auto source = std::make_unique<cFakeSource>(iName, iLength, iRate, rampFrame);
        cFakeSource& made = *source;
        fManager->add(iName, std::move(source));
        return made;
    }
    void setFile(const std::string& iName)
    {
        fStore->setString(fStore->nameToId("Ap_File"), iName.c_str(), static_cast<int32_t>(iName.size()));
    }
    /// Expects the batch to hold source frames from iFirst on (0 past the
    /// end, iLength), at gain iGain, each frame k scaled by iScale(k).
    void expectFrames(int iFirst, int iLength, float iGain, bool iFade = false)
    {
        // The gain travels with the batch and is not multiplied into the samples, so it is checked
        // apart from them.
        ASSERT_EQ(fOut.getGain(), iGain);
        for (int k = 0; k < 64; ++k)
        {
            const int n = iFirst + k;
            // The fade falls from 64/65 in the first frame to 1/65 in the last, so neither full
            // level nor 0 occurs within the batch.
            const float scale = iFade ? static_cast<float>(64 - k) / 65.0f : 1.0f;
            const float left = n < iLength ? rampFrame(0, n) * scale : 0.0f;
            const float right = n < iLength ? rampFrame(1, n) * scale : 0.0f;
            ASSERT_FLOAT_EQ(fOut.channel(0)[k], left) << k;
            ASSERT_FLOAT_EQ(fOut.channel(1)[k], right) << k;
        }
    }
    void expectZerosAtUnity()
    {
        // Zeros at gain 1 differ from a silent batch: the player is on but has nothing to play
        // yet.
        ASSERT_EQ(fOut.getGain(), 1.0f);
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < 64; ++k)
                ASSERT_EQ(fOut.channel(c)[k], 0.0f);
    }

    std::shared_ptr<StackTest::cNamedSampleManager> fManager = std::make_shared<StackTest::cNamedSampleManager>();
    cFakeSource* fRamp = nullptr;
    cFakeSource* fShort = nullptr;
    cFakeSource* fSlow = nullptr;
    std::shared_ptr<Block::cAudioPlayerBlock> fPlayer;
};

enum eOutcome
{
    kSilent,
    kZeros,
    kFrames,
    kFadedFrames,
};

struct sStateCase
{
    const char* fName;
    const char* fFile; ///< null: unchanged
    float fPlay, fGain, fLoop;
    eOutcome fOutcome;
    int fFirstFrame;
};

} // namespace

TEST_F(AudioPlayer, PlayFileGainAndLoopDriveTheOutput)
{
    // The rows run in order on one player, and each starts from the state the last one left. That
    // is why the frame numbers go on: 0, 64, then 128 after two pauses that use up no frames, 192,
    // and the fade from 256.
    const sStateCase cases[] = {
        {"off: silent", nullptr, 0.0f, 1.0f, 0.0f, kSilent, 0},
        {"on without a file: zeros at unity", nullptr, 1.0f, 1.0f, 0.0f, kZeros, 0},
        {"a name the manager lacks: zeros at unity", "nope", 1.0f, 1.0f, 0.0f, kZeros, 0},
        {"a known file plays from its start", "ramp", 1.0f, 1.0f, 0.0f, kFrames, 0},
        {"gain is the batch gain", nullptr, 1.0f, 0.5f, 0.0f, kFrames, 64},
        {"gain 0 pauses in place", nullptr, 1.0f, 0.0f, 0.0f, kSilent, 0},
        {"negative gain pauses too", nullptr, 1.0f, -1.0f, 0.0f, kSilent, 0},
        {"gain back: it goes on where it paused", nullptr, 1.0f, 1.0f, 0.0f, kFrames, 128},
        {"\"Play\" at exactly 0.5 plays", nullptr, 0.5f, 1.0f, 0.0f, kFrames, 192},
        {"off: the stopping batch fades", nullptr, 0.0f, 1.0f, 0.0f, kFadedFrames, 256},
        {"then silent", nullptr, 0.0f, 1.0f, 0.0f, kSilent, 0},
        {"on again: from the start", nullptr, 1.0f, 1.0f, 0.0f, kFrames, 0},
        {"another file starts at its own start", "short", 1.0f, 1.0f, 0.0f, kFrames, 0},
    };
    for (const sStateCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        set("Ap_Play", c.fPlay);
        set("Ap_Gain", c.fGain);
        set("Ap_Loop", c.fLoop);
        if (c.fFile)
            setFile(c.fFile);
        run();
        switch (c.fOutcome)
        {
        case kSilent: EXPECT_TRUE(fOut.isSilent()); break;
        case kZeros: expectZerosAtUnity(); break;
        // 1000 is also passed for the 100-frame source; its single batch here reads only frames 0
        // to 63.
        case kFrames: expectFrames(c.fFirstFrame, 1000, c.fGain); break;
        case kFadedFrames: expectFrames(c.fFirstFrame, 1000, c.fGain, true); break;
        }
    }
}

TEST_F(AudioPlayer, AOneShotPlaysExactlyItsLengthThenSwitchesItselfOff)
{
    set("Ap_Loop", 1.0f); // not read until "File" changes
    setFile("ramp");
    set("Ap_Loop", 0.0f);
    set("Ap_Play", 1.0f);
    // 1000 = 15 * 64 + 40: batch 15 holds the last 40 frames and 24 zeros, and "Play" goes to 0 in
    // that same batch.
    for (int b = 0; b < 16; ++b)
    {
        run();
        SCOPED_TRACE(b);
        expectFrames(64 * b, 1000, 1.0f);
        EXPECT_EQ(get("Ap_Play"), b < 15 ? 1.0f : 0.0f);
    }
    EXPECT_FALSE(fPlayer->isPlaying());
    run();
    EXPECT_TRUE(fOut.isSilent());
    // A new start plays from the top.
    set("Ap_Play", 1.0f);
    run();
    expectFrames(0, 1000, 1.0f);
}

TEST_F(AudioPlayer, ALoopCrossesItsSeamWithoutAGap)
{
    set("Ap_Loop", 1.0f);
    setFile("short");
    set("Ap_Play", 1.0f);
    for (int b = 0; b < 8; ++b)
    {
        run();
        SCOPED_TRACE(b);
        ASSERT_EQ(fOut.getGain(), 1.0f);
        // The source is 100 frames long, so the first seam falls at frame 36 of batch 1, and 8
        // batches cross five seams, at frames 100 to 500.
        for (int k = 0; k < 64; ++k)
            ASSERT_FLOAT_EQ(fOut.channel(0)[k], rampFrame(0, (64 * b + k) % 100)) << k;
        EXPECT_EQ(get("Ap_Play"), 1.0f);
    }
}

TEST_F(AudioPlayer, ASourceStillLoadingPlaysZerosAndThenStartsAtItsFirstFrame)
{
    fRamp->fLoaded = false;
    setFile("ramp");
    set("Ap_Play", 1.0f);
    // The three waiting batches must not move the play position, or the first sound would be frame
    // 192.
    for (int b = 0; b < 3; ++b)
    {
        run();
        expectZerosAtUnity();
    }
    fRamp->fLoaded = true;
    run();
    expectFrames(0, 1000, 1.0f);
}

TEST_F(AudioPlayer, ConvertsASampleOfAnotherRate)
{
    setFile("slow");
    set("Ap_Play", 1.0f);
    const double step = 48000.0 / 44100.0;
    // Integer arithmetic: 44100000 / 48000 = 918.75 is cut to 918 output frames, which is 14 full
    // batches and part of a 15th.
    const int length = 1000 * 44100 / 48000;
    int n = 0;
    for (int b = 0; b < 20 && n < length; ++b)
    {
        run();
        SCOPED_TRACE(b);
        for (int k = 0; k < 64; ++k, ++n)
        {
            // Lagrange interpolation is exact on a ramp, up to the last
            // frames, whose neighbours past the end read as 0.
            if (n >= length - 2 && n < length)
                continue;
            // Output frame n reads source position n * step, and the ramp's value there is the
            // position plus 1. Frames from 918 on must be 0.
            const double expected = n < length ? n * step + 1.0 : 0.0;
            // The tolerance grows with the value: 0.004 at the first frame, about 2 near the value
            // 1000.
            ASSERT_NEAR(fOut.channel(0)[k], expected, 2e-3 * (1.0 + expected)) << n;
        }
    }
    EXPECT_EQ(get("Ap_Play"), 0.0f);
}

TEST_F(AudioPlayer, PlayWakesASleepingGraph)
{
    setFile("ramp");
    run();
    run();
    ASSERT_TRUE(fOut.isSilent()); // the output sleeps now
    set("Ap_Play", 1.0f);
    run();
    expectFrames(0, 1000, 1.0f);

    // Choosing a file while "Play" is on wakes it too.
    set("Ap_Play", 0.0f);
    // The first batch after switching off is the fade; only the second is silent.
    run();
    run();
    ASSERT_TRUE(fOut.isSilent());
    set("Ap_Play", 1.0f);
    // The file changes after "Play" but before the next batch, so the player sees both at once and
    // must begin with the new file.
    setFile("short");
    run();
    expectFrames(0, 100, 1.0f);
}

TEST_F(AudioPlayer, FindsNoSampleWithoutAManager)
{
    // This block gets no manager and is not connected to the output, so the test starts the batch
    // and calls process itself.
    auto lonely = std::make_shared<Block::cAudioPlayerBlock>(info("lonely", "cAudioPlayer", "", "Al_"), nullptr);
    fRoot->addBlock("lonely", lonely);
    const std::string name = "ramp";
    fStore->setString(fStore->nameToId("Al_File"), name.c_str(), 4);
    set("Al_Play", 1.0f);
    startBatch(64);
    fOut.setTick(64);
    lonely->process(Block::kFirstOutputPortId, fOut);
    EXPECT_EQ(lonely->getPlayer().getSource(), nullptr);
    expectZerosAtUnity();
}
