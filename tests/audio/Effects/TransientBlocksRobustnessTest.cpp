#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "AllocCounter.h"
#include "BlockSystem/ParamBinding.h"
#include "EffectChainSupport.h"
#include "Effects/ShaperFXAutomationBlock.h"
#include "Effects/TransientShaperFXBlock.h"
#include "Effects/TransientTrigBlock.h"

namespace {

/// Flush-to-zero and denormals-are-zero off for the scope.
class cDenormalsOn
{
public:
    cDenormalsOn()
    {
#if defined(__SSE__)
        fSaved = _mm_getcsr();
        _mm_setcsr(fSaved & ~(0x8000u | 0x0040u));
#endif
    }
    ~cDenormalsOn()
    {
#if defined(__SSE__)
        _mm_setcsr(fSaved);
#endif
    }

private:
    unsigned fSaved = 0;
};

struct sTransientCase
{
    const char* fClass;
    const char* fArguments;
    std::vector<std::pair<const char*, float>> fSettings;
};

const sTransientCase kCases[] = {
    {"cTransientShaperFX", "wsize,8", {{"Enable", 1}, {"Natural", 1}, {"Attack", 1}, {"Sustain", 0}}},
    {"cTransientShaperFX", "wsize,8", {{"Enable", 1}, {"Attack", 0}, {"Sustain", 1}, {"AttackDecayEnvTime", 1}}},
    {"cTransientTrig", "wsize,8", {{"Sense", 1}, {"NewTrigAlgo", 1}, {"storeTrigCurvesInOutput", 1}}},
    {"cTransientTrig", "wsize,8", {{"Sense", 1}, {"dbScaleEnvCurve", 1}, {"storeTrigCurvesInOutput", 1}}},
};

class TransientBlocks : public EffectTest::EffectChainGraph, public testing::WithParamInterface<int>
{
};

} // namespace

TEST_P(TransientBlocks, LoudNoiseThenLongDigitalSilenceGivesOnlyNormalFiniteSamples)
{
    const cDenormalsOn denormals;
    const int rate = 44100;
    const int loudBatches = 20 * rate / 64;
    const int quietBatches = 60 * rate / 64;
    const sTransientCase& c = kCases[GetParam()];
    for (const auto& setting : c.fSettings)
        set(std::string("E_") + setting.first, setting.second);
    const int loudFrames = loudBatches * 64;
    signal("src",
           [loudFrames, noise = EffectTest::noiseSignal(4.0f)](int iChannel, int iFrame) {
               return iFrame < loudFrames ? noise(iChannel, iFrame) : 0.0f;
           },
           (loudBatches + quietBatches) * 64);
    effect<Block::iBlock>("fx", c.fClass, c.fArguments, "E_");
    chain("src", "fx");
    prepare(static_cast<float>(rate));
    int bad = 0;
    for (int b = 0; b < loudBatches + quietBatches && bad == 0; ++b)
    {
        runBatch(b * 64, fOut);
        for (int ch = 0; ch < 2; ++ch)
            for (int k = 0; k < 64; ++k)
                bad += EffectTest::isBadSample(at(fOut, ch, k)) ? 1 : 0;
        if (bad != 0)
            ADD_FAILURE() << "bad sample in batch " << b;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryTransientBlock, TransientBlocks, testing::Range(0, static_cast<int>(std::size(kCases))));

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
        src->fGain = iBatch % 97 < 3 ? 0.0f : 1.0f;
    };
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
    const int32_t macro = Block::findOrCreateKey(*fStore, "sfx_Attack", 0.5f, false);
    const int32_t steer = Block::findOrCreateKey(*fStore, "T_SteerSigLevel", 0.5f, false);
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
        fStore->sendNotifications(fFirst);
        root.reset();
        fStore->sendNotifications(fFirst);
    }
    done = true;
    writer.join();
}
