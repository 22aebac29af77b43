/*
 * Chains seven effects in series, feeds them noise plus a side chain tone, and checks that pulling
 * batches makes no counted heap allocation while the parameters keep moving. A single lambda
 * drives both phases: it writes a new set of model values and source gains before each batch. The
 * first 120 batches run unmeasured, the next 480 each under their own allocation scope. Graph
 * building, preparation and model writes stay outside those scopes, so the sum covers the batch
 * processing alone.
 */
#include <gtest/gtest.h>

#include "AllocCounter.h"
#include "EffectChainSupport.h"
#include "Effects/ChorusBlock.h"
#include "Effects/DelayBlock.h"
#include "Effects/LimiterBlock.h"
#include "Effects/PhaserBlock.h"
#include "Effects/SimpleCompBlock.h"
#include "Effects/StereoWidthBlock.h"
#include "Effects/TremoloBlock.h"

namespace {

class EffectsAudioPath : public EffectTest::EffectChainGraph
{
};

} // namespace

TEST_F(EffectsAudioPath, ChorusDelayPhaserTremoloLimiterWidthAndCompressorProcessWithoutAllocating)
{
    set("GuiWindowIsOpen", 1.0f);
    set("HostTempo", 120.0f);
    for (const char* enable : {"Ch_Enable", "Dl_Enable", "Ph_Enable", "Tr_Enable"})
        set(enable, 1.0f);
    set("Tr_FilterEnable", 1.0f);
    set("Tr_PannerDepth", 1.0f);
    set("Ch_FilterLo", 0.3f);
    set("Ch_FilterHi", 0.7f);
    set("Dl_Filter_Hi", 0.5f);
    set("Dl_Filter_Lo", 0.2f);
    set("Co_HiPassSidechain", 1.0f);
    auto src = signal("src", EffectTest::noiseSignal(0.5f), 4096);
    auto side = signal("side", EffectTest::sineSignal(0.8, 50.0, 48000.0), 4096);
    effect<Block::cChorusBlock>("ch", "cChorus", "", "Ch_");
    effect<Block::cDelayBlock>("dl", "cDelay", "", "Dl_");
    effect<Block::cPhaserBlock>("ph", "cPhaser", "", "Ph_");
    effect<Block::cTremoloBlock>("tr", "cTremolo", "", "Tr_");
    effect<Block::cLimiterBlock>("li", "cLimiter", "", "Li_");
    effect<Block::cStereoWidthBlock>("sw", "cStereoWidth", "", "Sw_");
    // The "sidechain" argument goes with the second connection below: the compressor takes the
    // chain on co.in and the tone on co.insidechain.
    effect<Block::cSimpleCompBlock>("co", "cSimpleComp", "sidechain", "Co_");
    fRoot->connect("src.out", "ch.in");
    fRoot->connect("ch.out", "dl.in");
    fRoot->connect("dl.out", "ph.in");
    fRoot->connect("ph.out", "tr.in");
    fRoot->connect("tr.out", "li.in");
    fRoot->connect("li.out", "sw.in");
    fRoot->connect("sw.out", "co.in");
    fRoot->connect("side.out", "co.insidechain");
    fRoot->connect("co.out", "outAudio");
    prepare(48000.0f);

    // Every parameter path once in the warm-up, then the same changes measured.
    auto change = [&](int iBatch) {
        set("XMod", static_cast<float>(iBatch % 5) * 0.25f);
        set("Ch_Voices", static_cast<float>(1 + iBatch % 8));
        set("Ch_Mix", static_cast<float>(iBatch % 4) * 0.3f);
        set("Ch_Depth", static_cast<float>(iBatch % 3) * 0.5f);
        set("Ch_Rate", static_cast<float>(iBatch % 6) * 0.2f);
        set("Ch_StereoWidth", static_cast<float>(iBatch % 3) * 0.5f);
        set("Dl_Time", 0.01f + static_cast<float>(iBatch % 4) * 0.05f);
        set("Dl_Swing", static_cast<float>(iBatch % 3) * 0.5f);
        set("Dl_TempoSync", static_cast<float>(iBatch % 2));
        set("FX_ResetCounter", static_cast<float>(iBatch / 17));
        set("Ph_Stages", static_cast<float>(iBatch % 130));
        set("Ph_ModShape", static_cast<float>(iBatch % 8));
        set("Ph_ModStereo", static_cast<float>(iBatch % 2));
        set("Ph_TempoSync", static_cast<float>((iBatch / 3) % 2));
        set("Tr_Shape", static_cast<float>(iBatch % 4));
        set("Tr_TempoSync", static_cast<float>((iBatch / 5) % 2));
        set("Tr_FilterDepth", static_cast<float>(iBatch % 5) * 0.25f);
        set("Li_Threshold", static_cast<float>(iBatch % 3) * 0.5f);
        set("Sw_Width", static_cast<float>(iBatch % 5) * 0.25f);
        set("Co_Averaging", static_cast<float>(iBatch % 2));
        set("Co_Attack", static_cast<float>(iBatch % 3) * 0.4f);
        set("Co_Threshold", static_cast<float>(iBatch % 4) * 0.3f);
        // The zero test comes first, so batch 46 is silent although it is even. The periods 23 and
        // 13 share no factor: mostly one input falls silent while the other plays, and both do so
        // together only every 299 batches, at 299 and 598 within the measured part.
        src->fGain = iBatch % 23 == 0 ? 0.0f : (iBatch % 2 == 0 ? 1.0f : 0.7f);
        side->fGain = iBatch % 13 == 0 ? 0.0f : 0.5f;
    };
    // Whatever a block allocates on first use happens here and goes uncounted.
    for (int b = 0; b < 120; ++b)
    {
        change(b);
        run(1, b * 64, {src, side});
    }
    uint64_t allocations = 0;
    // The batch index runs on from the warm-up, so the ticks continue at 120 * 64 = 7680 without a
    // jump back.
    for (int b = 120; b < 600; ++b)
    {
        change(b); // model writes belong to the writer's thread
        // Waking the sources is the test's own work, so it is done before the scope opens.
        src->wake(Block::kFirstOutputPortId, b * 64);
        side->wake(Block::kFirstOutputPortId, b * 64);
        // Opened after all writes and read straight after the pull, the scope spans exactly one
        // batch.
        PevrelTest::AllocationScope scope;
        runBatch(b * 64, fOut);
        allocations += scope.count();
    }
    EXPECT_EQ(allocations, 0u);
}
