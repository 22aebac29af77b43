/*
 * Stresses the transient effects as a chain instead of checking their sound. The first test
 * changes many parameters in each batch and demands that processing allocates no memory once a
 * warm-up is over. The second rebuilds and destroys graphs while another thread keeps writing
 * keys, which probes the lifetime of the change notifications. Both use the parameter store and
 * graph helpers of the shared fixture.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "AllocCounter.h"
#include "BlockSystem/ParamBinding.h"
#include "EffectChainSupport.h"
#include "Effects/ShaperFXAutomationBlock.h"
#include "Effects/TransientShaperFXBlock.h"
#include "Effects/TransientTrigBlock.h"

class TransientAudioPath : public EffectTest::EffectChainGraph
{
};

TEST_F(TransientAudioPath, ShaperAutomationShapersAndTriggerProcessWithoutAllocating)
{
    set("GuiWindowIsOpen", 1.0f);
    set("Ma_Enable", 1.0f);
    set("T_FingerprintEnableTarget1", 1.0f);
    set("T_FingerprintEnableTarget2", 1.0f);
    set("T_FingerprintRejectTarget2", 1.0f);
    set("T_AllowCollapseNotes", 1.0f);
    set("T_ShowTransDecayCurve", 1.0f);
    set("T_SplitVelocityTrigEnable", 1.0f);
    // Noise bursts start every 3000 frames and fade by a factor of e every 200. Full-level bursts
    // alternate with bursts at 0.3, so the trigger meets hits of two strengths.
    auto src = signal("src", [noise = EffectTest::noiseSignal(1.0f)](int iChannel, int iFrame) {
        const int n = iFrame % 3000;
        return static_cast<float>(std::exp(-n / 200.0)) * noise(iChannel, iFrame) * (iFrame % 6000 < 3000 ? 1.0f : 0.3f);
    });
    effect<Block::iBlock>("auto", "cShaperFXAutomation", "", "");
    effect<Block::iBlock>("ma", "cTransientShaperFX", "wsize,16", "Ma_");
    auto trig = effect<Block::cTransientTrigBlock>("trig", "cTransientTrig", "wsize,16", "T_");
    fRoot->connect("src.out", "auto.in");
    fRoot->connect("auto.out", "ma.in");
    fRoot->connect("ma.out", "trig.in");
    fRoot->connect("trig.out", "outAudio");
    prepare(48000.0f);

    // The periods differ (3, 5, 7, 11, 13, 37 and so on), so the settings keep meeting in new
    // combinations over the 2400 batches.
    auto change = [&](int iBatch) {
        set("sfx_Attack", static_cast<float>(iBatch % 5) * 0.25f);
        set("sfx_Mode", static_cast<float>(iBatch % 3) * 0.5f);
        set("sfx_Algo", static_cast<float>(iBatch % 3) * 0.5f);
        set("sfx_Bypass", static_cast<float>((iBatch / 7) % 2));
        set("Ma_Nat_Latency", (iBatch / 11) % 2 == 0 ? 0.004f : -3.0f);
        set("Ma_Enable", iBatch % 37 == 0 ? 0.0f : 1.0f);
        set("T_Latency", (iBatch / 13) % 2 == 0 ? -0.1f : -0.05f);
        set("T_TimeOffset", static_cast<float>(iBatch % 3) * 0.5f);
        set("T_FingerprintSetTarget1", static_cast<float>(iBatch % 50 == 10));
        set("T_FingerprintSetTarget2", static_cast<float>(iBatch % 50 == 30));
        set("T_FingerprintClearTarget2", static_cast<float>(iBatch % 70 == 60));
        set("T_SetLastFingerprintFromHistory", static_cast<float>(iBatch % 18));
        set("T_SteerSigLevel", static_cast<float>(iBatch % 4) * 0.3f);
        set("T_HPFilterinputFreq", static_cast<float>(iBatch % 4) * 0.3f);
        set("T_NewTrigAlgo", static_cast<float>((iBatch / 40) % 2));
        set("T_AutoLearnFingerprintAndGain", iBatch % 200 < 100 ? 0.0f : 1.0f);
        // Three batches of every 97 are silent, which brings the way into and out of silence into
        // the test as well.
        src->fGain = iBatch % 97 < 3 ? 0.0f : 1.0f;
    };
    // Warm-up: these 800 batches may still allocate, for example when a buffer is first used, and
    // are not counted.
    for (int b = 0; b < 800; ++b)
    {
        change(b);
        run(1, b * 64, {src});
    }
    uint64_t allocations = 0;
    for (int b = 800; b < 2400; ++b)
    {
        change(b);
        src->wake(Block::kFirstOutputPortId, b * 64);
        Block::cMidiEventBatch midi;
        midi.fTick = b * 64;
        // The scope opens after the parameters are set and the MIDI batch is built, so only the
        // audio and MIDI processing of the batch is counted.
        PevrelTest::AllocationScope scope;
        runBatch(b * 64, fOut);
        trig->processMidi(Block::kFirstOutputPortId, midi);
        allocations += scope.count();
    }
    EXPECT_EQ(allocations, 0u);
}

TEST_F(TransientAudioPath, GraphsRebuiltWhileListenedKeysChangeNeverNotifyADestroyedBlock)
{
    std::atomic<bool> done{false};
    // The keys carry the names that the blocks below use, the second one with the trigger's T_
    // prefix, so the writes reach keys those blocks listen to.
    const int32_t macro = Block::findOrCreateKey(*fStore, "sfx_Attack", 0.5f, false);
    const int32_t steer = Block::findOrCreateKey(*fStore, "T_SteerSigLevel", 0.5f, false);
    // Keeps both values moving from 0 to just over 1 in steps of 0.01, so nearly every write is a
    // real change with something to notify.
    std::thread writer([&] {
        float value = 0.0f;
        while (!done.load())
        {
            value = value > 1.0f ? 0.0f : value + 0.01f;
            fStore->setFloat(macro, value);
            fStore->setFloat(steer, value);
        }
    });
    for (int round = 0; round < 100; ++round)
    {
        auto root = BlockTest::makeRoot();
        Block::cBlockFactory factory;
        Block::registerEffectBlocks(factory);
        root->addBlock("auto", factory.create(info("auto", "cShaperFXAutomation", "", "")));
        root->addBlock("trig", factory.create(info("trig", "cTransientTrig", "wsize,2", "T_")));
        root->addBlock("fx", factory.create(info("fx", "cTransientShaperFX", "", "F_")));
        // Notifications go out once while the blocks are alive and once after the graph is gone.
        // The writer may have queued changes in between, and those must not reach a destroyed
        // block. There is no EXPECT: such a call would show as a crash or a sanitizer report.
        fStore->sendNotifications(fFirst);
        root.reset();
        fStore->sendNotifications(fFirst);
    }
    // The flag must be set before the join, or the writer would loop for ever and the join would
    // not return.
    done = true;
    writer.join();
}
