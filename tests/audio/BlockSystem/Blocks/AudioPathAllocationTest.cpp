/*
 * Wires gain, crossover, selector, peak-measure, click-fix, mono-to-stereo, merge and audio-in
 * blocks into one graph and checks that running it allocates no memory. One chain leads from a
 * source through the crossover and the selector to outAudio, the other merges a mono source and an
 * external input buffer into outMerge. Every batch changes model values first, then wakes the two
 * inputs, then pulls both outputs. The first 40 batches run uncounted, the following 360 are
 * counted.
 */
#include <gtest/gtest.h>

#include "AllocCounter.h"
#include "BlockSystem/Blocks/AudioInBlock.h"
#include "BlockSystem/Blocks/ClickFixBlock.h"
#include "BlockSystem/Blocks/CrossoverBlock.h"
#include "BlockSystem/Blocks/GainBlock.h"
#include "BlockSystem/Blocks/MergeBlock.h"
#include "BlockSystem/Blocks/MonoToStereoBlock.h"
#include "BlockSystem/Blocks/PeakMeasureBlock.h"
#include "BlockSystem/Blocks/SelectorBlock.h"
#include "RoutingTestSupport.h"

namespace {

class AudioPath : public RoutingTest::Graph
{
};

} // namespace

TEST_F(AudioPath, EveryBlockProcessesWithoutAllocating)
{
    set("Level", 1.0f);
    set("GuiWindowIsOpen", 1.0f);
    auto src = source("src");
    auto mono = source("mono", 1);
    make<Block::cGainBlock>("gain", "cGain", "#2:Level*!Mute");
    make<Block::cGainBlock>("plain", "cGain", "", "P_");
    make<Block::cCrossoverBlock>("x", "cCrossover", "", "X_");
    make<Block::cSelectorBlock>("sel", "cSelector", "in,2,ch,2", "S_");
    make<Block::cPeakMeasureBlock>("meter", "cPeakMeasure", "chaverage", "M_");
    make<Block::cClickFixBlock>("fix", "cClickFix", "");
    make<Block::cMonoToStereoBlock>("m2s", "cMonoToStereo", "Level,0.5");
    make<Block::cMergeBlock>("merge", "cMerge", "2,2");
    // The audio-in block gets the address of this buffer, so the gain changes made later in
    // change() act on the same buffer the block was given.
    Block::cAudioBatchBuffer input;
    input.setChannelCount(2);
    input.clear();
    input.setGain(1.0f);
    auto in = Block::createAudioInBlock(BlockTest::makeInfo("AudioIn", "cAudioIn"), &input);
    fRoot->addBlock("AudioIn", in);

    fRoot->connect("src.out", "gain.in");
    fRoot->connect("gain.out", "x.in");
    fRoot->connect("x.lo", "sel.i00");
    fRoot->connect("x.hi", "sel.i01");
    fRoot->connect("sel.out", "meter.in");
    fRoot->connect("meter.out", "fix.in");
    fRoot->connect("fix.out", "outAudio");
    fRoot->connect("mono.out", "m2s.inMono");
    fRoot->connect("m2s.out", "merge.i00");
    fRoot->connect("AudioIn.out", "plain.in");
    fRoot->connect("plain.out", "merge.i01");
    fRoot->connect("merge.out", "outMerge");
    prepare(48000.0f);

    Block::cAudioBatchBuffer merged;
    merged.setChannelCount(2);
    auto runOne = [&](int iTick) {
        runBatch(iTick, fOut);
        BlockTest::pull(rootPort("outMerge"), merged, iTick);
    };
    // The periods differ, so the switches meet in many combinations. Batch 40, for example, has
    // Level 1, Mute 0, S_Switch 1, X_Enable 0, X_Steepness 0.8, X_Freq 0 and P_Gain 0, while both
    // inputs sound.
    auto change = [&](int iBatch) {
        set("Level", iBatch % 3 == 0 ? 0.5f : 1.0f);
        set("Mute", iBatch % 7 == 0 ? 1.0f : 0.0f);
        set("S_Switch", static_cast<float>(iBatch % 3));
        set("X_Enable", iBatch % 5 == 0 ? 0.0f : 1.0f);
        set("X_Steepness", static_cast<float>(iBatch % 6) * 0.2f);
        set("X_Freq", static_cast<float>(iBatch % 4) * 0.25f);
        set("GlobalClickFix", static_cast<float>(iBatch / 10));
        set("P_Gain", iBatch % 2 == 0 ? 0.0f : 0.8f);
        src->fGain = iBatch % 11 == 0 ? 0.0f : 1.0f;
        input.setGain(iBatch % 13 == 0 ? 0.0f : 0.5f);
    };

    for (int b = 0; b < 40; ++b) // warm-up: every path once
    {
        change(b);
        src->wake(Block::kFirstOutputPortId, b * 64);
        in->wake(Block::kFirstOutputPortId, b * 64);
        runOne(b * 64);
    }
    uint64_t allocations = 0;
    for (int b = 40; b < 400; ++b)
    {
        change(b); // model writes belong to the writer's thread
        src->wake(Block::kFirstOutputPortId, b * 64);
        in->wake(Block::kFirstOutputPortId, b * 64);
        // The scope opens after change() and the wakes and closes with the loop body, so only the
        // processing and the two pulls are counted.
        PevrelTest::AllocationScope scope;
        runOne(b * 64);
        allocations += scope.count();
    }
    EXPECT_EQ(allocations, 0u);
}
