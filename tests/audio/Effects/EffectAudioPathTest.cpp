// Properties every effect block of this library keeps on the audio path:
// no allocation per batch after prepare, no NaN, infinity or denormal output
// over minutes of audio at their most demanding settings, and no listener
// call reaching a block after its graph is gone.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "AllocCounter.h"
#include "BlockSystem/ParamBinding.h"
#include "DenormalsOn.h"
#include "EffectTestSupport.h"
#include "SingleThreaded.h"

using EffectTest::EffectGraph;

namespace {

struct sSetting
{
    const char* fKey; // under the block's prefix "Fx_"
    float fValue;
};

struct sBlockCase
{
    const char* fClass;
    const char* fArguments;
    std::vector<sSetting> fWorstCase;
};

const std::vector<sBlockCase>& blockCases()
{
    // Built on the first call and then shared by the three tests, which take their blocks from
    // this list alone: a new effect class needs a row here to be covered. cResoX has two rows,
    // with ReverbMode 1 and 0, and a failure trace names both alike.
    static const std::vector<sBlockCase> cases = {
        {"cWobbler", "size,16",
         {{"Enable", 1}, {"Depth", 1}, {"Depth2", 1}, {"Rate2", 1}, {"LfoNoise", 1}, {"LfoNoiseScaler", 1},
          {"Mix", 0.5f}, {"StereoPhase", 0.7f}}},
        {"cBitColor", "",
         {{"Enable", 1}, {"Focus", 0}, {"DegradeSR", 1}, {"Feedback", 1}, {"BitDepth", 0}, {"AliasSmoothing", 1},
          {"DegradeModDepth", 1}, {"DegradeModRate", 1}}},
        {"cFlutter", "size,16",
         {{"WearPanEnable", 1}, {"WearPan", -0.3f}, {"DropOutsAmount", 1}, {"DropOutSteerSig", 0.4f},
          {"DropOutsMin", 0.2f}, {"DropOutsMax", 0.6f}, {"Depth", 1}, {"DepthSteerSig", 0}}},
        {"cSimpleReverb", "", {{"RoomSize", 1}, {"Dampening", 0}, {"PreDelay", 1}, {"Mix", 1}}},
        {"cAudioWaveViz", "", {{"LimitEnable", 1}, {"GainOutput", 4}, {"AudioVizHistoryMsPP", 1}}},
        {"cReso1", "",
         {{"Enable", 1}, {"Decay", 1}, {"Dampen", 0}, {"Soften", 0}, {"Level", 1}, {"Tuning", 0},
          {"StereoDetune", 1}}},
        {"cReso12", "",
         {{"HiddenEnable", 1}, {"Decay", 1}, {"Dampen", 0}, {"Soften", 0}, {"Level", 1}, {"Transpose", 0}}},
        {"cTransientShaper", "", {{"Enable", 1}, {"Attack", 1}, {"Decay", 0}, {"AttackDecayEnvTime", 1}}},
        {"cPitchShifter", "",
         {{"Type", 1}, {"LfoEnable", 1}, {"LfoDepth", 1}, {"LfoRate", 1}, {"Pitch", 0.5f}, {"Mix", 1}}},
        {"cResoX", "",
         {{"Enable", 1}, {"Decay", 1}, {"Level", 1}, {"StereoMode", 1}, {"ReverbMode", 1}, {"StereoDetune", 0.5f},
          {"DualMono", 1}, {"PreDelay", 1}, {"PreWobbleNoise", 1}, {"PreWobbleNoiseAmount", 1}}},
        {"cResoX", "",
         {{"Enable", 1}, {"Decay", 0.9f}, {"Level", 0.8f}, {"ReverbMode", 0}, {"Dampen", 1}, {"Soften", 1}}},
        {"cSampleDegrader", "",
         {{"LfoDepth", 1}, {"LfoShape", 7}, {"AttackDepth", 1}, {"DecayDepth", 0}, {"SampleRate", 0.2f},
          {"BitDepth", 1}}},
    };
    return cases;
}

class EffectAudioPath : public EffectGraph
{
protected:
    /// A fresh graph with the block at its worst-case settings.
    void build(const sBlockCase& iCase, const EffectTest::tSignal& iSignal, int iLength = 4096)
    {
        // The settings are written after chain has made the block and before the caller prepares
        // it, so prepare already finds the worst case in the model.
        restart();
        chain<Block::abcFilter>(iCase.fClass, iCase.fArguments, iSignal, 2, iLength);
        for (const sSetting& s : iCase.fWorstCase)
            set(std::string("Fx_") + s.fKey, s.fValue);
    }
};

} // namespace

TEST_F(EffectAudioPath, EveryBlockProcessesWithoutAllocating)
{
    PEVREL_SINGLE_THREADED("the graph runs and its settings change on the test's thread");
    for (const sBlockCase& c : blockCases())
    {
        SCOPED_TRACE(c.fClass);
        build(c, EffectTest::noise(0.8));
        prepare(48000.0f);
        // Varies input and settings by batch number, with periods that drift against each other so
        // that the states meet in many combinations: silence every 9th batch, Enable at 0 for 5 of
        // every 23, a step of the reset counter every 31 through the integer division.
        auto change = [&](int iBatch) {
            fSource->fGain = iBatch % 9 == 0 ? 0.0f : (iBatch % 2 == 0 ? 1.0f : 0.7f);
            set("Fx_Enable", iBatch % 23 < 18 ? 1.0f : 0.0f);
            set("Fx_Mix", iBatch % 5 == 0 ? 0.3f : 0.9f);
            set("FX_ResetCounter", static_cast<float>(iBatch / 31));
            // Runs last, so a listed Enable or Mix replaces the value set above: at batch 45
            // Enable goes to 0 and straight back to 1. Values are halved at batches 0, 7, 14 and
            // restored three batches later.
            for (const sSetting& s : c.fWorstCase)
                if (iBatch % 7 == 0)
                    set(std::string("Fx_") + s.fKey, s.fValue * 0.5f);
                else if (iBatch % 7 == 3)
                    set(std::string("Fx_") + s.fKey, s.fValue);
        };
        // These 80 batches hold nine silent ones, three spells with Enable at 0 and two reset
        // steps, so whatever a block allocates on first use is done before the counting starts.
        for (int b = 0; b < 80; ++b) // warm-up: every path once
        {
            change(b);
            sound(fSource->fGain);
            run(1);
        }
        uint64_t allocations = 0;
        for (int b = 80; b < 600; ++b)
        {
            change(b); // model writes belong to the writer's thread
            sound(fSource->fGain);
            // Opened only after the settings and the source have changed, and read straight after
            // runBatch, so that the sum holds the allocations of the graph's own processing.
            PevrelTest::AllocationScope scope;
            runBatch(fTick, fOut);
            allocations += scope.count();
            fTick += Block::kBatchFrames;
        }
        EXPECT_EQ(allocations, 0u);
    }
}

TEST_F(EffectAudioPath, MinutesOfLoudNoiseThenSilenceStayFiniteAndFreeOfDenormals)
{
    PEVREL_SINGLE_THREADED("the graph runs on the test's thread alone");
    // Must live until the loops end: a processor that flushes denormals to zero would hide the
    // very values the check below looks for.
    const PevrelTest::DenormalsOn denormals;
    // 30 s of full-scale noise, then 90 s of digital silence for the tails.
    const int loudBatches = 30 * 48000 / 64;
    // 90000 batches, the first 22500 of them loud.
    const int totalBatches = 120 * 48000 / 64;
    auto signal = [loudBatches](int iChannel, int iFrame) {
        return iFrame < loudBatches * 64 ? EffectTest::noise(1.0)(iChannel, iFrame) : 0.0f;
    };
    for (const sBlockCase& c : blockCases())
    {
        SCOPED_TRACE(c.fClass);
        // The length spans the whole run; with the default 4096 frames the noise would come round
        // again and the silence would never begin.
        build(c, signal, totalBatches * 64); // the source repeats after its length
        prepare(48000.0f);
        int bad = 0;
        // Ends at the first batch with a bad sample, so a block that has gone to NaN does not
        // report every later batch; the next block is still tested.
        for (int b = 0; b < totalBatches && bad == 0; ++b)
        {
            runBatch(fTick, fOut);
            fTick += Block::kBatchFrames;
            if (fOut.isSilent())
                continue;
            for (int ch = 0; ch < 2; ++ch)
                for (int k = 0; k < Block::kBatchFrames; ++k)
                {
                    // Gain and samples are held apart, so the product is what counts: a sample of
                    // 1e-30 at a gain of 1e-9 gives 1e-39, a denormal though neither factor is
                    // one.
                    const float v = fOut.getGain() * fOut.channel(ch)[k];
                    if (!std::isfinite(v) || std::fpclassify(v) == FP_SUBNORMAL)
                    {
                        ADD_FAILURE() << "batch " << b << " channel " << ch << " frame " << k << ": " << v;
                        ++bad;
                        // Leaves the frame loop only. The other channel is still checked, so a
                        // block adds at most two failures.
                        break;
                    }
                }
        }
    }
}

TEST_F(EffectAudioPath, ResetCounterChangesNeverReachABlockWhoseGraphIsGone)
{
    std::atomic<bool> stop{false};
    std::atomic<int> writes{0};
    const int32_t counterId = Block::findOrCreateKey(*fStore, "FX_ResetCounter", 0.0f, false);
    const Model::tStorePtr store = fStore; // one model for every graph
    // The thread uses stop and writes by reference and has to be joined before the test returns.
    // Keep early returns, such as a failing ASSERT, out of the rounds below: destroying a
    // std::thread that is still joinable calls std::terminate.
    std::thread writer([&stop, &writes, store, counterId] {
        float value = 0.0f;
        while (!stop.load())
        {
            store->setFloat(counterId, value += 1.0f);
            writes.fetch_add(1);
        }
    });
    int seen = 0;
    for (int round = 0; round < 60; ++round)
    {
        // Each round overlaps with fresh writes, however the threads are
        // scheduled.
        while (writes.load() == seen)
            std::this_thread::yield();
        seen = writes.load();
        const sBlockCase& c = blockCases()[static_cast<std::size_t>(round) % blockCases().size()];
        // The root is replaced directly, without build, so that each round's graph stays on the
        // store the writer fills. The worst-case settings are therefore not applied here.
        fRoot = BlockTest::makeRoot("in,2,out,2");
        chain<Block::abcFilter>(c.fClass, c.fArguments, EffectTest::noise(0.5));
        prepare(44100.0f);
        run(2);
        // Changes queued for the old blocks are delivered after the graph is
        // gone: their registrations must have left with them.
        fSource.reset();
        // The root alone is not enough to free the blocks: fSource holds its own reference to the
        // source and is dropped first.
        fRoot.reset();
        // Delivers what is queued for both handles. No EXPECT follows, since a call into a freed
        // block would show as a crash or in a memory checker.
        fStore->sendNotifications(fFirst);
        fStore->sendNotifications(fSecond);
    }
    stop.store(true);
    writer.join();
    EXPECT_GT(writes.load(), 0);
}
