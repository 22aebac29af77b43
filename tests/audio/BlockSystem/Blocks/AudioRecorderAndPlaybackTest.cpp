// "cAudioRecorderAndPlayback" in a graph: ring sizes from its arguments,
// recording decisions, triggered playback with its fades, clearing, the
// wave-file part's sections and overviews (read back by the WAV reader), the
// ring handshake with the audio side running, no allocation per batch.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "AllocCounter.h"
#include "BlockSystem/Blocks/AudioRecorderAndPlaybackBlock.h"
#include "RoutingTestSupport.h"
#include "TakAudioFiles/TakAudioFiles.h"
#include "../TestBlocks.h"

namespace {

// Puts one recorder between a constant-value source and the root's outAudio and keeps the running
// tick, so that successive run() calls form one unbroken stretch of audio.
class RecorderPlayback : public RoutingTest::Graph
{
protected:
    // The recorder's parameters take the prefix P_, hence names such as P_Playing in the tests.
    // The source plays iValue on the first channel and iValue + 1 on the second, which lets a test
    // tell the two rings apart.
    void build(const std::string& iArguments, float iValue = 0.5f)
    {
        fLevel = std::make_shared<BlockTest::cTestSource>(info("src", "cTest", ""), iValue);
        fRoot->addBlock("src", fLevel);
        fBlock = make<Block::cAudioRecorderAndPlaybackBlock>("rp", "cAudioRecorderAndPlayback", iArguments, "P_");
        fRoot->connect("src.out", "rp.in");
        fRoot->connect("rp.out", "outAudio");
    }

    void run(int iBatches)
    {
        for (int b = 0; b < iBatches; ++b)
        {
            // The wake has to carry the same tick as the batch that follows it, so fTick moves on
            // only after both.
            fLevel->wake(Block::kFirstOutputPortId, fTick);
            runBatch(fTick, fOut);
            fTick += Block::kBatchFrames;
        }
    }

    std::shared_ptr<BlockTest::cTestSource> fLevel;
    std::shared_ptr<Block::cAudioRecorderAndPlaybackBlock> fBlock;
    int fTick = 0;
};

} // namespace

TEST_F(RecorderPlayback, TheArgumentsSizeTheRingAndThePlaybackDelay)
{
    build("size,1000,delay,100,unknown,audiovizconf,10,500,audiomarkerconf,4,200,enablewaveexport,1");
    prepare(48000.0f);
    // 1000 ms at 48000 Hz are 48000 frames, which is 750 batches of 64. The name "unknown" is
    // passed over, as the settings behind it still take effect.
    EXPECT_EQ(fBlock->getRingBatches(), 750);
    EXPECT_EQ(fBlock->getRingFrames(), 48000);
    EXPECT_EQ(fBlock->getDelayFrames(), 4800);
    ASSERT_EQ(fBlock->getFeeds().size(), 2u);
    // The 500 ms of history are 24000 frames, shared by 10 slots: 2400 frames each.
    EXPECT_EQ(fBlock->getFeeds()[0]->getIntervalSamples(), 2400);
    EXPECT_FALSE(fBlock->getFeeds()[0]->isMarkerMode());
    EXPECT_TRUE(fBlock->getFeeds()[1]->isMarkerMode());
    EXPECT_TRUE(has("P_AudioVizHistory_1"));
    EXPECT_TRUE(has("P_AudioVizHistory_2"));
    EXPECT_TRUE(fBlock->isWaveExportEnabled());
    EXPECT_EQ(fStore->getAudioScratchPad(), static_cast<Model::iAudioScratchPad*>(fBlock.get()));
    EXPECT_EQ(fBlock->getFrameCount(), 48000);
}

TEST_F(RecorderPlayback, ANameWithoutAllItsValuesEndsTheArguments)
{
    // The history needs two values and gets only one, so no feed is made. The size read before it
    // stays valid: 20 ms at 48 kHz are 960 frames.
    build("size,20,audiovizconf,8");
    prepare(48000.0f);
    EXPECT_EQ(fBlock->getFeeds().size(), 0u);
    EXPECT_EQ(fBlock->getRingFrames(), 960);
}

TEST_F(RecorderPlayback, ItRecordsSilentlyWhileSoundPassesAndPassesTheInputOtherwise)
{
    build("size,100");
    prepare(44100.0f);
    run(3);
    // With neither manual mode nor host sync set, recording runs from the first batch. The write
    // position counts frames, not batches.
    EXPECT_EQ(fBlock->getWritePosition(), 3 * Block::kBatchFrames);
    EXPECT_TRUE(fOut.isSilent()) << "silent while recording";
    EXPECT_EQ(fBlock->getRing(0)[100], 0.5f);
    EXPECT_EQ(fBlock->getRing(1)[100], 1.5f);

    set("P_SyncRecToHostPlay", 1.0f); // only while the host plays
    run(2);
    EXPECT_EQ(fBlock->getWritePosition(), 3 * Block::kBatchFrames);
    EXPECT_EQ(at(fOut, 0, 5), 0.5f) << "passes through";
    set("HostIsPlaying", 1.0f);
    run(1);
    EXPECT_EQ(fBlock->getWritePosition(), 4 * Block::kBatchFrames);

    set("P_ManualRecMode", 1.0f);
    // Manual mode overrides the playing host: without P_ManualRecActive the write position stands
    // still.
    run(1);
    EXPECT_EQ(fBlock->getWritePosition(), 4 * Block::kBatchFrames);
    set("P_ManualRecActive", 1.0f);
    run(2);
    EXPECT_EQ(fBlock->getWritePosition(), 6 * Block::kBatchFrames);
}

TEST_F(RecorderPlayback, PlayingPlaysThePlayLengthWithFadesAndThenWritesPlayingZero)
{
    build("size,1000");
    prepare(44100.0f);
    EXPECT_EQ(fBlock->getFadeInFrames(), 256);
    EXPECT_EQ(fBlock->getFadeOutFrames(), 1600);
    run(700); // the ring (690 batches) is full of 0.5 / 1.5
    // From here on the input is 0, so whatever is heard has to come out of the ring.
    fLevel->fValue = 0.0f;
    set("P_Playing", 1.0f);
    std::vector<float> played;
    int batches = 0;
    // The bound makes a playback that never ends fail the count below instead of hanging the test.
    // A negative play position means that nothing plays.
    while (batches < 300)
    {
        run(1);
        ++batches;
        for (int k = 0; k < Block::kBatchFrames; ++k)
            played.push_back(at(fOut, 0, k));
        if (fBlock->getPlayPosition() < 0)
            break;
    }
    // 300 ms are 13230 frames or 206.7 batches; only the whole batches are played.
    EXPECT_EQ(batches, 206) << "300 ms at 44100 Hz";
    EXPECT_EQ(get("P_Playing"), 0.0f);
    ASSERT_EQ(played.size(), 206u * 64u);
    EXPECT_FLOAT_EQ(played[0], 0.0f);
    EXPECT_NEAR(played[128], 0.5f * 128.0f / 256.0f, 1e-6f);
    EXPECT_FLOAT_EQ(played[256], 0.5f) << "the fade-in is over after 256 frames";
    // The fade-out covers the last 1600 of 13184 frames and starts at 11584. Its gain falls as
    // (1600 - n) / 1600: one half at n = 800 and 1/1600 on the last frame, so it never quite
    // reaches 0.
    const std::size_t fadeOutStart = 206u * 64u - 1600u;
    EXPECT_FLOAT_EQ(played[fadeOutStart - 1], 0.5f);
    EXPECT_NEAR(played[fadeOutStart + 800], 0.5f * 0.5f, 1e-5f);
    EXPECT_NEAR(played.back(), 0.5f / 1600.0f, 1e-5f);
}

TEST_F(RecorderPlayback, PlaybackReadsBehindTheWritePositionByTheDelayPlusTheOffset)
{
    build("size,100,delay,10");
    prepare(48000.0f);
    ASSERT_EQ(fBlock->getRingBatches(), 75);
    ASSERT_EQ(fBlock->getDelayFrames(), 480);
    // Batch b of the ring holds the value b + 1; the write position is back
    // at 0 afterwards.
    for (int b = 0; b < 75; ++b)
    {
        fLevel->fValue = static_cast<float>(b + 1);
        run(1);
    }
    ASSERT_EQ(fBlock->getWritePosition(), 0);
    set("P_PlayOffset", 0.0f);
    set("P_PlayTrig", 1.0f);
    run(1);
    // Play position 0 reads from (0 + 0 - 480) modulo (4800 - 64) = 4256,
    // half-way into batch 66; the fade-in (256 frames) scales it.
    const float step = 1.0f / 256.0f;
    // The read position enters the next ring batch at frame 32, as 4256 + 32 = 67 * 64. Frame 20
    // therefore still reads the value 67 and frame 40 already reads 68.
    EXPECT_NEAR(at(fOut, 0, 20), 67.0f * 20.0f * step, 1e-4f);
    EXPECT_NEAR(at(fOut, 0, 40), 68.0f * 40.0f * step, 1e-4f);
    run(1); // position 1: from 4320
    // The fade-in goes on across the batch border, so frame 0 is scaled by 64/256 and frame 40 by
    // 104/256.
    EXPECT_NEAR(at(fOut, 0, 0), 68.0f * 64.0f * step, 1e-4f);
    EXPECT_NEAR(at(fOut, 0, 40), 69.0f * 104.0f * step, 1e-4f);
    set("P_Playing", 2.0f);
    run(1);
    EXPECT_EQ(fBlock->getPlayPosition(), -1) << "Playing set to anything but 1 stops";
}

TEST_F(RecorderPlayback, ClearRecTrigZeroesTheRingsAndTheHistories)
{
    build("size,50,audiovizconf,4,20");
    prepare(48000.0f);
    run(10);
    EXPECT_EQ(fBlock->getRing(0)[5], 0.5f);
    set("P_ClearRecTrig", 0.0f);
    run(1);
    EXPECT_NE(fBlock->getRing(0)[5], 0.0f) << "0 does nothing";
    // The source is muted before the trigger, so a batch recorded during the clearing run cannot
    // put sound back into the rings.
    fLevel->fGain = 0.0f;
    set("P_ClearRecTrig", 1.0f);
    run(1);
    for (float v : fBlock->getRing(0))
        ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(get("P_ClearRecTrig"), 0.0f);
    for (int slot = 1; slot <= 4; ++slot)
        EXPECT_EQ(get("P_AudioVizHistory_1_" + std::to_string(slot)), 0.0f);
}

TEST_F(RecorderPlayback, TheWaveFilePartExportsSectionsAndOverviews)
{
    build("size,10,enablewaveexport,1");
    prepare(44100.0f);
    const int frames = fBlock->getRingFrames(); // 448
    ASSERT_EQ(frames, 448);
    for (int b = 0; b < frames / 64; ++b)
    {
        fLevel->fValue = 0.1f * static_cast<float>(b);
        run(1);
    }
    Model::iAudioScratchPad& pad = *fStore->getAudioScratchPad();
    EXPECT_TRUE(pad.hasRecording());
    int32_t size = 0;
    // Ring batch b holds 0.1 * b, so frames 64 to 191 are batches 1 and 2. The image is a 44-byte
    // header plus 128 frames of two 3-byte samples, 812 bytes.
    const void* image = pad.lockWave(size, 0.0f, 64, 192, false);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(size, 44 + 6 * 128);
    int32_t second = 0;
    // The first image is still held here, so a second lock is refused until unlockWave().
    EXPECT_EQ(pad.lockWave(second, 0.0f, 0, 0, false), nullptr);
    TakAudioFiles::MemoryByteReader bytes(image, static_cast<size_t>(size));
    TakAudioFiles::WAVReader reader(bytes);
    ASSERT_EQ(reader.getNumFrames(), 128);
    std::vector<int32_t> samples(256);
    reader.readIntFrames(0, 128, samples.data());
    // Samples are scaled by 8388607.5 and rounded down: 0.1 becomes 838860.
    EXPECT_EQ(samples[0], static_cast<int32_t>(std::floor(0.1f * 8388607.5f)));
    EXPECT_EQ(samples[2 * 127], static_cast<int32_t>(std::floor(0.2f * 8388607.5f)));
    EXPECT_EQ(samples[1], 8388607) << "1.1 clamps";
    pad.unlockWave(image);

    EXPECT_EQ(pad.lockWave(second, 0.0f, 5, 5, false), nullptr) << "an empty section";
    EXPECT_EQ(second, 0);

    struct sOverviewCase
    {
        const char* fName;
        int32_t fFrom, fTo, fPoints;
        std::size_t fValues;
    };
    // From and to both 0 stand for the whole ring, whereas an equal pair such as 10, 10 is an
    // empty section. The number of points is limited at both ends: 0 is raised to 1, and three
    // frames yield four values instead of eight.
    const sOverviewCase cases[] = {
        {"seven points over the ring", 0, 0, 7, 7},
        {"no points asks for one", 0, 0, 0, 1},
        {"an empty section gives one 0", 10, 10, 4, 1},
        {"more points than frames", 0, 3, 8, 4},
    };
    for (const sOverviewCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        std::vector<float> overview;
        pad.getOverview(c.fFrom, c.fTo, false, c.fPoints, overview);
        EXPECT_EQ(overview.size(), c.fValues);
    }
    std::vector<float> overview;
    pad.getOverview(0, 0, false, 7, overview);
    // Each of the seven points covers one batch and lies halfway between the channels: point 3
    // sees 0.3 and 1.3 and gives 0.8.
    for (int p = 0; p < 7; ++p)
        EXPECT_NEAR(overview[static_cast<std::size_t>(p)], 0.1f * p + 0.5f, 1e-5f) << p;
}

TEST_F(RecorderPlayback, TheEditorCopiesTheRingWhileTheAudioSideRecords)
{
    build("size,50,enablewaveexport,1");
    prepare(48000.0f);
    std::atomic<bool> done{false};
    std::thread audio([&] {
        // While this thread lives, it alone calls run(), so fTick and fOut need no lock. The
        // test's thread only uses the pad, and there every lock has to succeed although recording
        // goes on.
        while (!done.load())
            run(1);
    });
    Model::iAudioScratchPad& pad = *fStore->getAudioScratchPad();
    for (int n = 0; n < 200; ++n)
    {
        int32_t size = 0;
        const void* image = pad.lockWave(size, 0.005f, -1, -1, true);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(size, 44 + 6 * fBlock->getRingFrames());
        pad.unlockWave(image);
        std::vector<float> overview;
        pad.getOverview(-1, -1, true, 16, overview);
        EXPECT_EQ(overview.size(), 16u);
    }
    // The flag has to be set before the join, as the audio loop has no other end.
    done.store(true);
    audio.join();
}

TEST_F(RecorderPlayback, ABatchAllocatesNothing)
{
    build("size,200,delay,10,audiovizconf,16,100,audiomarkerconf,8,100,enablewaveexport,1");
    prepare(44100.0f);
    set("P_PlayLengthMs", 50.0f);
    // Playback, clearing, manual mode and the marker written when the
    // recording stops; the warm-up runs every path once.
    auto cycle = [&](int iRound) {
        set("P_PlayTrig", static_cast<float>(iRound + 1));
        // A playback of 50 ms is 34 whole batches, longer than this run, so the clearing below
        // arrives before its full length has been played.
        run(30);
        set("P_ClearRecTrig", 1.0f);
        set("P_ManualRecMode", static_cast<float>(iRound % 2));
        run(10);
    };
    for (int n = 0; n < 6; ++n)
        cycle(n);
    // The counted rounds run 6 * 40 = 240 batches. Room for 1000 more entries keeps the growth of
    // the log out of the count, which here also includes the set() calls.
    fLevel->fTicks.reserve(fLevel->fTicks.size() + 1000); // the test source's own log
    PevrelTest::AllocationScope scope;
    for (int n = 0; n < 6; ++n)
        cycle(n);
    EXPECT_EQ(scope.count(), 0u);
}
