// How the engine drives its script connection's model sync: once in prepare,
// then once per host call or before every batch ("DoSyncEveryBatch"), at the
// batch rate and stepping only while "ModelSyncDriveEnable" is 1. A noise
// relation counts the steps: its sequence from a seed is known.
#include "AllocCounter.h"
#include "EngineTestSupport.h"
#include "Scripting/Relations/RelationNoise.h"

using namespace EngineTest;

namespace {

// Noise into "NoiseOut" (smoothing 0.5, so the rate enters every value),
// copied on into "NoiseCopy" by a queued relation.
const char* const kNoiseBoot = R"(
create("NoiseOut", 0)
create("NoiseCopy", 0)
create("NoiseGain", 1)
create("NoiseChaos", 0)
create("NoiseSmooth", 0.5)
create("NoiseDecay", 0)
createSyncSpecParam("NoiseSpec")
syncCommit("NoiseSpec", {
  syncNoiseGen("NoiseOut", "NoiseGain", "NoiseChaos", "NoiseSmooth", "NoiseDecay", false, -1),
  syncCopy("NoiseOut", "NoiseCopy"),
})
flushModelSync()
)";

/// What the target holds after iSteps steps at iRate (0 steps: untouched).
float noiseAfter(int iSteps, float iRate)
{
    cRelationNoise noise = {};
    InitRelationNoise(noise, 0); // the first relation of its spec: seed 0
    SetupRelationNoise(noise, 1.0f, 0.0f, 0.5f, 0.0f, false, iRate);
    float value = 0.0f;
    for (int i = 0; i < iSteps; ++i)
        value = 16.0f * NextRelationNoise(noise);
    return value;
}

class EngineModelSync : public EngineFixture
{
protected:
    void bootNoise()
    {
        writeBoot(kNoiseBoot);
        boot();
        ASSERT_TRUE(fEngine->getAudioScript());
        ASSERT_TRUE(fPresenter->fTexts.empty()) << fPresenter->fTexts.front();
    }
    void processFrames(int iFrames)
    {
        ASSERT_LE(iFrames, kMaxFrames);
        float* buffers[2] = {fLeft.data(), fRight.data()};
        fEngine->process(iFrames, buffers, 2, 2, 0, nullptr);
    }
    void expectSteps(int iSteps, const char* iWhen)
    {
        EXPECT_EQ(get("NoiseOut"), noiseAfter(iSteps, kBatchRate)) << iWhen;
        EXPECT_EQ(get("NoiseCopy"), get("NoiseOut")) << iWhen;
    }

    static constexpr float kBatchRate = 48000.0f / 64.0f;
    static constexpr int kMaxFrames = 512;
    std::vector<float> fLeft = std::vector<float>(kMaxFrames);
    std::vector<float> fRight = std::vector<float>(kMaxFrames);
};

TEST_F(EngineModelSync, OncePerPrepareAndPerHostCallAtTheBatchRate)
{
    bootNoise();
    expectSteps(0, "boot");
    fEngine->prepare(2, 2, 48000.0f, 512);
    expectSteps(1, "prepare");
    // The rate is the engine's, not the one the noise constants assume.
    EXPECT_NE(get("NoiseOut"), noiseAfter(1, 689.0625f));

    PevrelTest::AllocationScope allocations;
    for (int call = 0; call < 3; ++call)
        processFrames(1);
    processFrames(200);
    EXPECT_EQ(allocations.count(), 0u);
    expectSteps(5, "one step per host call, whatever its size");
}

TEST_F(EngineModelSync, BeforeEveryBatchWhenAskedAtPrepare)
{
    bootNoise();
    set("DoSyncEveryBatch", 1.0f);
    fEngine->prepare(2, 2, 48000.0f, 512);
    expectSteps(1, "prepare");
    processFrames(200); // batches run before frames 64, 128 and 192
    expectSteps(4, "three batches");
    processFrames(10); // 18 frames gathered: no batch
    expectSteps(4, "no batch");
    processFrames(46); // the 64th frame completes the batch but does not run it
    expectSteps(4, "full batch not yet run");
    processFrames(1);
    expectSteps(5, "batch run");
}

TEST_F(EngineModelSync, NoStepsUnlessDriveIsEnabledWithExactlyOne)
{
    for (float enable : {0.0f, 0.5f, 2.0f})
    {
        SCOPED_TRACE(enable);
        fModel = Model::createStore(4000);
        fFirst = fModel->createObserverHandle(nullptr, false);
        fSecond = fModel->createObserverHandle(nullptr, false);
        set("ModelSyncDriveEnable", enable);
        bootNoise();
        fEngine->prepare(2, 2, 48000.0f, 512);
        processFrames(300);
        expectSteps(0, "drive disabled");
        fEngine.reset();
    }
}

} // namespace
