// "cAudioRecorder" in a graph: takes of up to 15 s, automatic start and stop,
// the in-place 24-bit WAV image read back by the project's WAV reader, the
// store's pad pointer, the editor/audio handshake with the audio side
// running, and no allocation per batch.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "AllocCounter.h"
#include "BlockSystem/Blocks/AudioRecorderBlock.h"
#include "RoutingTestSupport.h"
#include "../TestBlocks.h"
#include "TakAudioFiles/TakAudioFiles.h"

namespace {

// Feeds one recorder from either of two sources and plays it into outAudio. A test calls build()
// or buildWithLevel() once before prepare() and then advances the audio with run().
class AudioRecorder : public RoutingTest::Graph
{
protected:
    /// A recorder fed by a signal source, playing into the root's output.
    void build(const std::function<float(int, int)>& iSignal = RoutingTest::testSignal)
    {
        fSource = source("src", 2, iSignal);
        fFeed = fSource;
        connectRecorder();
    }
    /// A recorder fed by a source of one raw value (fLevel->fValue).
    void buildWithLevel()
    {
        fLevel = std::make_shared<BlockTest::cTestSource>(info("src", "cTest", ""), 0.5f);
        fRoot->addBlock("src", fLevel);
        fFeed = fLevel;
        connectRecorder();
    }
    // Relies on a block named "src" being in the root already, so both build methods add their
    // source first.
    void connectRecorder()
    {
        fRecorder = make<Block::cAudioRecorderBlock>("rec", "cAudioRecorder", "", "R_");
        fRoot->connect("src.out", "rec.in");
        fRoot->connect("rec.out", "outAudio");
    }

    /// Runs batches from the next tick on.
    void run(int iBatches)
    {
        for (int b = 0; b < iBatches; ++b)
        {
            fFeed->wake(Block::kFirstOutputPortId, fTick);
            runBatch(fTick, fOut);
            fTick += Block::kBatchFrames;
        }
    }

    std::shared_ptr<RoutingTest::cSignalSource> fSource;
    std::shared_ptr<BlockTest::cTestSource> fLevel;
    // The same object as fSource or fLevel, whichever was built, so that run() can wake it without
    // knowing its type. The other pointer stays null, so a test may only use the one that belongs
    // to its build method.
    std::shared_ptr<Block::abcBlock> fFeed;
    std::shared_ptr<Block::cAudioRecorderBlock> fRecorder;
    int fTick = 0;
};

} // namespace

TEST_F(AudioRecorder, ATakeStopsGrowingAtFifteenSecondsAndKeepsRecordingOn)
{
    struct sRateCase
    {
        float fRate;
        int32_t fCapacity;
    };
    const sRateCase cases[] = {{44100.0f, 661500}, {48000.0f, 720000}};
    build();
    for (const sRateCase& c : cases)
    {
        SCOPED_TRACE(c.fRate);
        prepare(c.fRate);
        EXPECT_EQ(fRecorder->getCapacityFrames(), c.fCapacity);
        set("R_Recording", 1.0f);
        // At 44100 Hz the capacity is 10335 full batches and 60 frames. The run stops two batches
        // before that, and the next four pass the end, with only 60 frames of the 10336th batch
        // still fitting. At 48000 Hz the capacity is exactly 11250 batches.
        const int batches = c.fCapacity / Block::kBatchFrames;
        run(batches - 2);
        // The second rate runs in the same graph, so this also shows that the overflow left at 1
        // by the first take is back at 0.
        EXPECT_EQ(get("R_BufferOverflow"), 0.0f);
        run(4);
        EXPECT_EQ(fRecorder->getFrameCount(), c.fCapacity) << "the last batch is partial";
        EXPECT_EQ(get("R_BufferOverflow"), 1.0f);
        EXPECT_EQ(get("R_Recording"), 1.0f);
        set("R_Recording", 0.0f);
        // One batch has to run for the recorder to see the stop before the next rate is prepared.
        run(1);
    }
}

TEST_F(AudioRecorder, TheAudioPassesUnchangedWhileRecording)
{
    build();
    prepare(48000.0f);
    set("R_Recording", 1.0f);
    run(3);
    // run() has already moved fTick past the batch in fOut, so the expected samples start one
    // batch earlier.
    for (int k = 0; k < Block::kBatchFrames; ++k)
        EXPECT_EQ(at(fOut, 1, k), fSource->sample(1, fTick - Block::kBatchFrames + k));
    EXPECT_EQ(fRecorder->getFrameCount(), 3 * Block::kBatchFrames);
}

TEST_F(AudioRecorder, AutoRecordStartsOnARisingNoteCountAndEndsAfterFiftyMillisecondsOfQuiet)
{
    buildWithLevel();
    prepare(44100.0f);
    EXPECT_EQ(fRecorder->getHoldLengthFrames(), 2205);
    set("R_AutoRecord", 1.0f);
    set("NoteOnCount", 0.0f);
    run(2);
    EXPECT_FALSE(fRecorder->isRecording());

    set("NoteOnCount", 2.0f);
    // The rise from 0 to 2 starts the take within this very batch.
    run(1);
    EXPECT_TRUE(fRecorder->isRecording());
    EXPECT_EQ(get("R_Recording"), 1.0f);
    set("NoteOnCount", 0.0f); // notes released: the loud input holds the take
    run(10);
    EXPECT_TRUE(fRecorder->isRecording());

    fLevel->fValue = 1.0e-6f; // below 10^-4.8
    const int32_t before = fRecorder->getFrameCount();
    // 2205 frames of hold: 34 quiet batches count it down, the next ends it.
    run(34);
    EXPECT_EQ(get("R_Recording"), 1.0f);
    // 34 quiet batches use up 2176 of the 2205 hold frames. The remaining 29 do not cover another
    // batch of 64, so this one ends the take.
    run(1);
    EXPECT_EQ(get("R_Recording"), 0.0f);
    EXPECT_EQ(get("R_RecordingStoppedCount"), 1.0f);
    EXPECT_EQ(fRecorder->getFrameCount(), before + 34 * Block::kBatchFrames) << "the ending batch is not kept";
    run(1);
    EXPECT_FALSE(fRecorder->isRecording());

    fLevel->fValue = 0.5f;
    set("NoteOnCount", 1.0f);
    // The count fell to 0 in between, so 1 is a rise again. The new take replaces the old one and
    // starts counting frames from zero.
    run(1);
    EXPECT_TRUE(fRecorder->isRecording()) << "a new rise starts a new take";
    EXPECT_EQ(fRecorder->getFrameCount(), Block::kBatchFrames);
    // A gain of 0 makes the batch truly silent, unlike the tiny level above, which first had to
    // run down the hold time.
    fLevel->fGain = 0.0f; // silence ends an automatic take at once
    set("NoteOnCount", 0.0f);
    run(1);
    EXPECT_EQ(get("R_Recording"), 0.0f);
    EXPECT_EQ(fRecorder->getFrameCount(), 2 * Block::kBatchFrames) << "the silent batch is kept";
    EXPECT_EQ(get("R_RecordingStoppedCount"), 2.0f);
}

TEST_F(AudioRecorder, AFallingNoteCountOnlyLowersTheRememberedCount)
{
    build();
    prepare(44100.0f);
    set("NoteOnCount", 3.0f);
    set("R_Recording", 1.0f);
    run(1);
    set("R_Recording", 0.0f);
    run(1); // the stop remembers 3 notes
    set("R_AutoRecord", 1.0f);
    set("NoteOnCount", 1.0f);
    // A count of 1 is below the remembered 3 and starts nothing, but it becomes the new mark for
    // the next comparison.
    run(2);
    EXPECT_FALSE(fRecorder->isRecording());
    set("NoteOnCount", 2.0f);
    run(1);
    EXPECT_TRUE(fRecorder->isRecording()) << "1 -> 2 is a rise over the lowered count";
}

TEST_F(AudioRecorder, TheTakeBecomesA24BitWaveImageInPlaceThatTheWaveReaderReads)
{
    build([](int iChannel, int iFrame) { return iChannel == 0 ? 0.5f : -0.25f + 1.0e-5f * (iFrame % 64); });
    prepare(48000.0f);
    // Starts at -1 so that the 0 written by the refused call can be seen.
    int32_t size = -1;
    EXPECT_EQ(fRecorder->lockWave(size, 0.0f, 0, 0, false), nullptr) << "nothing recorded";
    EXPECT_EQ(size, 0);
    EXPECT_FALSE(fRecorder->hasRecording());

    set("R_Recording", 1.0f);
    run(10);
    const int frames = 10 * Block::kBatchFrames;
    ASSERT_EQ(fStore->getAudioScratchPad(), fRecorder.get());
    const auto* image = static_cast<const uint8_t*>(fStore->getAudioScratchPad()->lockWave(size, 0.0f, 0, 0, false));
    ASSERT_NE(image, nullptr);
    // Two channels of 3 bytes make 6 bytes per frame: 44 + 6 * 640 = 3884.
    EXPECT_EQ(size, 44 + 6 * frames);
    EXPECT_EQ(get("R_Recording"), 0.0f) << "taking the take stops the recording";
    int32_t again = -1;
    EXPECT_EQ(fRecorder->lockWave(again, 0.0f, 0, 0, false), nullptr) << "held already";
    EXPECT_EQ(again, 0);

    TakAudioFiles::MemoryByteReader bytes(image, static_cast<size_t>(size));
    TakAudioFiles::WAVReader reader(bytes);
    EXPECT_EQ(reader.getNumFrames(), frames);
    EXPECT_EQ(reader.getNumChannels(), 2);
    EXPECT_EQ(reader.getSampleRate(), 48000.0);
    EXPECT_EQ(reader.getBitsPerSample(), 24);
    std::vector<int32_t> samples(2 * frames);
    reader.readIntFrames(0, frames, samples.data());
    // A step of 37 shares no factor with the batch length of 64, so the checks fall on changing
    // positions inside the batches.
    for (int j = 0; j < frames; j += 37)
    {
        SCOPED_TRACE(j);
        // 0.5 * 8388607.5 = 4194303.75, rounded down.
        EXPECT_EQ(samples[2 * j], 4194303);
        const float right = -0.25f + 1.0e-5f * (j % 64);
        EXPECT_EQ(samples[2 * j + 1], static_cast<int32_t>(std::floor(right * 8388607.5f)));
    }

    run(3); // held: the recorder does nothing
    EXPECT_EQ(fRecorder->getFrameCount(), frames);
    fRecorder->unlockWave(image);
    int32_t third = 0;
    const void* sameImage = fRecorder->lockWave(third, 0.0f, 0, 0, false);
    EXPECT_EQ(sameImage, image) << "converted once, handed out again";
    EXPECT_EQ(third, size);
    fRecorder->unlockWave(sameImage);
}

TEST_F(AudioRecorder, ADestroyedRecorderLeavesNoPadPointerBehind)
{
    build();
    auto second = std::make_unique<Block::cAudioRecorderBlock>(info("rec2", "cAudioRecorder", "", "S_"));
    EXPECT_EQ(fStore->getAudioScratchPad(), second.get()) << "the last one registered wins";
    second.reset();
    EXPECT_EQ(fStore->getAudioScratchPad(), nullptr);
    auto third = std::make_unique<Block::cAudioRecorderBlock>(info("rec3", "cAudioRecorder", "", "T_"));
    // The pad is handed back to the first recorder while the third still lives. A destructor may
    // clear the store's pointer only if it is its own, otherwise the store would lose a living
    // recorder.
    fStore->setAudioScratchPad(fRecorder.get());
    third.reset();
    EXPECT_EQ(fStore->getAudioScratchPad(), fRecorder.get()) << "another recorder's pad stays";
}

TEST_F(AudioRecorder, TheEditorTakesImagesWhileTheAudioSideRuns)
{
    build();
    prepare(48000.0f);
    set("R_Recording", 1.0f);
    run(2);
    std::atomic<bool> done{false};
    // The audio thread records takes over and over; the test's thread plays
    // the editor. Every image must be whole: its size matches its header.
    std::thread audio([&] {
        int batch = 0;
        while (!done.load())
        {
            // Taking an image stops the recording, so the audio side switches it on again every 20
            // batches; without that there would soon be nothing new to take.
            if (++batch % 20 == 0)
                set("R_Recording", 1.0f);
            run(1);
        }
    });
    int images = 0;
    for (int n = 0; n < 300; ++n)
    {
        int32_t size = 0;
        const auto* image = static_cast<const uint8_t*>(fRecorder->lockWave(size, 0.01f, 0, 0, false));
        // A refused lock is a normal result while both sides run. There is no image to give back
        // then, so the round ends without unlockWave().
        if (image == nullptr)
        {
            std::this_thread::yield();
            continue;
        }
        ++images;
        uint32_t dataSize = 0;
        // Byte 40 of the 44-byte WAV header holds the size of the sample data, which must agree
        // with the size reported by the lock.
        std::memcpy(&dataSize, image + 40, 4);
        EXPECT_EQ(static_cast<int32_t>(dataSize) + 44, size);
        fRecorder->unlockWave(image);
    }
    done.store(true);
    audio.join();
    // Without this, a run in which every lock was refused would pass unnoticed.
    EXPECT_GT(images, 0);
}

TEST_F(AudioRecorder, ABatchAllocatesNothing)
{
    build();
    prepare(44100.0f);
    set("R_AutoRecord", 1.0f);
    set("R_Recording", 1.0f);
    run(20);
    PevrelTest::AllocationScope scope;
    // The counted part covers steady recording and then a rising note count during a running take.
    // The 20 batches before it take care of whatever happens once at the start.
    run(200);
    set("NoteOnCount", 4.0f);
    run(5);
    EXPECT_EQ(scope.count(), 0u);
}
