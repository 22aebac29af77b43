// The host transport in the model keys, the time-signature text, resyncs and
// the engine's own transport.
#include <gmock/gmock.h>

#include <cstring>

#include "AllocCounter.h"
#include "EngineTestSupport.h"
#include "Model/StoreImpl.h"
#include "StoreTestAccess.h"

using namespace EngineTest;

namespace {

class cChangeCounter : public Model::iObserver
{
public:
    void objectChanged(int32_t, int32_t) override { ++fCount; }
    int fCount = 0;
};

} // namespace

class EngineTransport : public EngineFixture
{
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        boot();
        publishRoot();
        fEngine->prepare(2, 2, 48000.0f, 512);
    }

    void runFrames(std::size_t iFrames, int iBlock = 480)
    {
        run({std::vector<float>(iFrames, 0.0f), std::vector<float>(iFrames, 0.0f)}, 2, iBlock);
    }
};

TEST_F(EngineTransport, HostTransportIsWrittenToTheModel)
{
    fEngine->updateTransport(98.5f, 4, 4, true, 2.75, false);
    EXPECT_EQ(get("HostTempo"), 98.5f);
    EXPECT_EQ(get("HostIsPlaying"), 1.0f);
    EXPECT_EQ(get("HostPosition"), 2.75f * 1920.0f);
    EXPECT_EQ(get("HostPositionBeat"), 2.0f);
    EXPECT_EQ(get("HostPositionFrac"), 0.75f);
    EXPECT_EQ(get("HostResyncPosition"), 0.0f); // no resync asked
    fEngine->stop();
    EXPECT_EQ(get("HostIsPlaying"), 0.0f);
    fEngine->updateTransport(120.0f, 4, 4, false, -0.25, false);
    EXPECT_EQ(get("HostPositionBeat"), -1.0f);
    EXPECT_EQ(get("HostPositionFrac"), 0.75f);
}

TEST_F(EngineTransport, TimeSignatureTextFollowsTheRatio)
{
    struct
    {
        int fNumerator;
        int fDenominator;
        const char* fText;
        float fRatio;
    } const steps[] = {
        {3, 4, "3/4", 0.75f}, {6, 8, "3/4", 0.75f}, // same ratio: the text stays
        {0, 0, "4/4", 1.0f},  {-3, 8, "4/8", 0.5f}, {2, 4, "4/8", 0.5f}, {7, 8, "7/8", 0.875f},
        {12, 0, "12/4", 3.0f},
    };
    for (const auto& step : steps)
    {
        fEngine->updateTransport(120.0f, step.fNumerator, step.fDenominator, false, 0.0, false);
        EXPECT_EQ(text("HostTimeSign"), step.fText) << step.fNumerator << "/" << step.fDenominator;
        EXPECT_EQ(get("HostTimeSignRatio"), step.fRatio);
    }
}

TEST_F(EngineTransport, ResyncAtAnUnchangedPositionStillChangesTwice)
{
    Model::tObserverHandlePtr direct = fModel->createObserverHandle(nullptr, true);
    cChangeCounter counter;
    Model::cListenerRegistration registration(fModel, direct, fModel->nameToId("HostResyncPosition"), 0, &counter,
                                              true);
    runFrames(100, 100); // tick 64, 36 frames gathered
    counter.fCount = 0;
    fEngine->updateTransport(120.0f, 4, 4, true, 1.5, true);
    EXPECT_EQ(get("HostResyncPosition"), 2880.0f);
    EXPECT_EQ(get("HostResyncBeatPosition"), 1.5f);
    EXPECT_EQ(get("HostResyncTimeStamp"), 100.0f);
    const int first = counter.fCount;
    EXPECT_GE(first, 1);
    counter.fCount = 0;
    fEngine->updateTransport(120.0f, 4, 4, true, 1.5, true);
    EXPECT_EQ(counter.fCount, 2);
    EXPECT_EQ(get("HostResyncPosition"), 2880.0f);
}

TEST_F(EngineTransport, MarkFirstBeatNotesTheNextResync)
{
    set("HostMarkFirstBeat", 1.0f);
    fEngine->updateTransport(120.0f, 4, 4, true, 3.0, false);
    EXPECT_EQ(get("HostMarkFirstBeat"), 1.0f);
    fEngine->updateTransport(120.0f, 4, 4, true, 3.0, true);
    EXPECT_EQ(get("HostFirstBeatOffset"), 5760.0f);
    EXPECT_EQ(get("HostMarkFirstBeat"), 0.0f);
}

TEST_F(EngineTransport, FirstProcessCopiesThePositionToTheResyncPosition)
{
    set("HostPosition", 777.0f);
    runFrames(10, 10);
    EXPECT_EQ(get("HostResyncPosition"), 777.0f);
    EXPECT_EQ(get("ForceResync"), 0.0f);
    set("HostPosition", 900.0f);
    runFrames(10, 10);
    EXPECT_EQ(get("HostResyncPosition"), 777.0f); // only once
    set("ForceResync", 1.0f);
    runFrames(10, 10);
    EXPECT_EQ(get("HostResyncPosition"), 900.0f);
}

TEST_F(EngineTransport, PlayingAdvancesThePositionFrameByFrame)
{
    fEngine->updateTransport(120.0f, 4, 4, true, 0.0, false);
    // 120 bpm at 48 kHz: 120 x 32 / 48000 = 0.08 ticks per frame.
    runFrames(4800, 100);
    EXPECT_NEAR(get("HostPosition"), 384.0f, 0.01f);
    fEngine->stop();
    runFrames(4800, 100);
    EXPECT_NEAR(get("HostPosition"), 384.0f, 0.01f);
}

// The editor holds the position's version while the engine advances it by
// every 64 frames: the sets that cannot have a version are parked, every
// reader (the editor too) reads the position as it goes, and the engine goes
// on from its own last position. Once the editor lets go, nothing of the way
// is lost.
TEST_F(EngineTransport, ThePositionKeepsEveryStepWhileAReaderHoldsItsVersion)
{
    // 1500 bpm at 48 kHz: 1500 x 32 / 48000 = 1 tick per frame.
    fEngine->updateTransport(1500.0f, 4, 4, true, 0.0, false);
    auto store = std::static_pointer_cast<Model::cStore>(fModel);
    const int32_t id = fModel->nameToId("HostPosition");
    const int32_t pinned = Model::cStoreTestAccess::pinCurrentVersion(*store, id);
    runFrames(4 * 64, 64);
    EXPECT_EQ(get("HostPosition"), 4.0f * 64.0f); // what the editor sees: every step, parked
    Model::cStoreTestAccess::unpinVersion(*store, id, pinned);
    runFrames(4 * 64, 64);
    EXPECT_EQ(get("HostPosition"), 8.0f * 64.0f);
}

// A tempo set while the editor holds its version is parked: the editor
// reads it at once, and a host that plays nothing (a process call without
// frames, to hand over parameters and transport) keeps it.
TEST_F(EngineTransport, ATempoSetWhileTheEditorHoldsItsVersionIsReadAtOnceAndStays)
{
    auto store = std::static_pointer_cast<Model::cStore>(fModel);
    const int32_t id = fModel->nameToId("HostTempo");
    const int32_t pinned = Model::cStoreTestAccess::pinCurrentVersion(*store, id);
    {
        TakThreads::AudioThreadScope audioThread;
        fEngine->updateTransport(98.0f, 4, 4, false, 0.0, false);
        fEngine->updateTransport(99.0f, 4, 4, false, 0.0, false); // its version is the pinned one
    }
    EXPECT_EQ(get("HostTempo"), 99.0f);
    Model::cStoreTestAccess::unpinVersion(*store, id, pinned);
    std::vector<float> left(1);
    std::vector<float> right(1);
    float* channels[] = {left.data(), right.data()};
    fEngine->process(0, channels, 2, 2, 0, nullptr);
    EXPECT_EQ(get("HostTempo"), 99.0f);
}

TEST_F(EngineTransport, OwnTransportRunsWhileOverridden)
{
    set("HostTempo", 120.0f);
    set("HostPosition", 100.0f);
    set("OverrideHostTransport", 1.0f);
    runFrames(4800);
    EXPECT_EQ(get("HostIsPlaying"), 1.0f);
    const float afterFirst = get("HostPosition");
    EXPECT_GT(afterFirst, 100.0f);
    runFrames(4800);
    // Every call moves it on by the frames run: 4800 x 0.08 ticks.
    EXPECT_NEAR(get("HostPosition") - afterFirst, 384.0f, 0.01f);

    // The host's transport is ignored meanwhile.
    fEngine->updateTransport(60.0f, 3, 4, false, 50.0, true);
    EXPECT_EQ(get("HostTempo"), 120.0f);
    EXPECT_EQ(get("HostIsPlaying"), 1.0f);
    EXPECT_EQ(text("HostTimeSign"), "4/4");

    // Off: a resync is asked and done at the next call.
    set("OverrideHostTransport", 0.0f);
    set("HostIsPlaying", 0.0f);
    runFrames(480);
    EXPECT_EQ(get("HostResyncPosition"), get("HostPosition"));
    fEngine->updateTransport(60.0f, 3, 4, false, 50.0, false);
    EXPECT_EQ(get("HostTempo"), 60.0f);
    EXPECT_EQ(get("HostPosition"), 96000.0f);

    // On again: it restarts from the current position.
    set("OverrideHostTransport", 1.0f);
    runFrames(480);
    // 60 bpm: 0.04 ticks per frame, 19.2 per call from the own transport.
    EXPECT_EQ(get("HostIsPlaying"), 1.0f);
    EXPECT_NEAR(get("HostPosition"), 96000.0f + 19.2f + 19.2f, 0.05f);
}

TEST_F(EngineTransport, TimeSignatureChangesBetweenProcessCallsAllocateNothing)
{
    // As the instance drives it: transport, then process, on the audio thread;
    // a queued listener on the text is drained inside process.
    cChangeCounter counter;
    Model::cListenerRegistration listener(fModel, fSecond, fModel->nameToId("HostTimeSign"), 0, &counter, false);
    struct sSignatureCase
    {
        int fNumerator;
        int fDenominator;
        const char* fText;
    } const steps[] = {{3, 4, "3/4"}, {7, 8, "7/8"}, {4, 4, "4/4"}, {2147483647, 2147483647, "4/4"},
                       {2147483647, 1, "2147483647/1"}, {5, 4, "5/4"}, {0, 0, "4/4"}};
    std::vector<float> left(256, 0.0f), right(256, 0.0f);
    float* buffers[2] = {left.data(), right.data()};
    fEngine->process(256, buffers, 2, 2, 0, nullptr);

    PevrelTest::AllocationScope scope;
    for (int round = 0; round < 4; ++round)
        for (const auto& step : steps)
        {
            fEngine->updateTransport(120.0f, step.fNumerator, step.fDenominator, true, 1.0, false);
            fEngine->process(256, buffers, 2, 2, 0, nullptr);
        }
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_GE(counter.fCount, 4 * 5);

    // The texts are those of a plain write.
    for (std::size_t i = 0; i < std::size(steps); ++i)
    {
        fEngine->updateTransport(120.0f, steps[i].fNumerator, steps[i].fDenominator, true, 1.0, false);
        EXPECT_EQ(text("HostTimeSign"), steps[i].fText) << i;
        EXPECT_EQ(fModel->getStringSize(fModel->nameToId("HostTimeSign")),
                  static_cast<int32_t>(std::strlen(steps[i].fText) + 1));
    }
}
