/*
 * Puts effect blocks under two kinds of stress. Each entry of the settings table becomes a
 * parameterised test that plays 20 s of loud noise and then 60 s of zeros through one block and
 * stops at the first bad output sample. The other test builds and destroys delay blocks while a
 * second thread keeps writing the reset counter in the shared store; its body holds no
 * expectation, so it fails by a crash, a hang or a sanitizer report.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "DenormalsOn.h"
#include "EffectChainSupport.h"
#include "SingleThreaded.h"
#include "BlockSystem/ParamBinding.h"
#include "Effects/DelayBlock.h"

namespace {

struct sWorstCase
{
    const char* fClass;
    const char* fArguments;
    // Names stand without the "E_" prefix, which the test adds before it writes them to the store.
    std::vector<std::pair<const char*, float>> fSettings;
};

// An entry's index is the test parameter and part of the test's name, so inserting one in the
// middle renames those after it.
const sWorstCase kWorstCases[] = {
    {"cChorus", "", {{"Enable", 1}, {"Voices", 8}, {"Depth", 1}, {"Rate", 1}, {"Mix", 1}, {"FilterLo", 0.5f},
                     {"FilterHi", 0.5f}, {"StereoWidth", 1}}},
    {"cDelay", "", {{"Enable", 1}, {"Time", 0.05f}, {"Level", 1}, {"Swing", 1}, {"Filter_Hi", 0.6f},
                    {"Filter_Lo", 0.3f}}},
    {"cPhaser", "", {{"Enable", 1}, {"Stages", 200}, {"Feedback", 1}, {"ModShape", 5}, {"ModDepth", 1},
                     {"Level", 1}, {"XMod2Feedback", 1}}},
    {"cTremolo", "", {{"Enable", 1}, {"Depth", 1}, {"Rate", 1}, {"Shape", 2}, {"FilterEnable", 1},
                      {"FilterDepth", 1}, {"FilterCutoff", 1}, {"PannerDepth", 1}}},
    {"cLimiter", "", {{"Threshold", 0}}},
    {"cStereoWidth", "", {{"Width", 1}}},
    {"cSimpleComp", "sidechain", {{"Threshold", 1}, {"Ratio", 1}, {"Attack", 0}, {"Release", 0},
                                  {"HiPassSidechain", 1}}},
    {"cTransientShaperFX", "wsize,8", {{"Enable", 1}, {"Natural", 1}, {"Attack", 1}, {"Sustain", 0}}},
    {"cTransientShaperFX", "wsize,8", {{"Enable", 1}, {"Attack", 0}, {"Sustain", 1}, {"AttackDecayEnvTime", 1}}},
    {"cTransientTrig", "wsize,8", {{"Sense", 1}, {"NewTrigAlgo", 1}, {"storeTrigCurvesInOutput", 1}}},
    {"cTransientTrig", "wsize,8", {{"Sense", 1}, {"dbScaleEnvCurve", 1}, {"storeTrigCurvesInOutput", 1}}},
};

class EffectsRobustness : public EffectTest::EffectChainGraph
{
};

// One test per block, so each keeps within the test time limit under the sanitizers.
class EffectsWorstCase : public EffectTest::EffectChainGraph, public testing::WithParamInterface<int>
{
};

} // namespace

TEST_P(EffectsWorstCase, LoudNoiseThenLongDigitalSilenceGivesOnlyNormalFiniteSamples)
{
    PEVREL_SINGLE_THREADED("each block runs on the test's thread alone");
    const PevrelTest::DenormalsOn denormals;
    const int rate = 44100;
    // Integer division drops the part batch: 882000 / 64 gives 13781 loud and 2646000 / 64 gives
    // 41343 quiet batches.
    const int loudBatches = 20 * rate / 64;
    const int quietBatches = 60 * rate / 64;
    {
        const sWorstCase& c = kWorstCases[GetParam()];
        SCOPED_TRACE(c.fClass);
        set("XMod", 1.0f);
        for (const auto& setting : c.fSettings)
            set(std::string("E_") + setting.first, setting.second);
        // Loud noise, then zeros that still sound (gain 1).
        const int loudFrames = loudBatches * 64;
        auto src = signal("src",
                          [loudFrames, noise = EffectTest::noiseSignal(4.0f)](int iChannel, int iFrame) {
                              return iFrame < loudFrames ? noise(iChannel, iFrame) : 0.0f;
                          },
                          (loudBatches + quietBatches) * 64);
        auto side = signal("side", EffectTest::noiseSignal(2.0f), 1 << 16);
        effect<Block::iBlock>("fx", c.fClass, c.fArguments, "E_");
        // Compared through std::string, since == on two const char* would compare addresses.
        if (std::string(c.fArguments) == "sidechain")
            chainWithSideChain("src", "side", "fx");
        else
            chain("src", "fx");
        prepare(static_cast<float>(rate));
        int bad = 0;
        // Ends with the first batch that holds a bad sample, so a block that goes wrong reports
        // once and not for thousands of batches.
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
}

INSTANTIATE_TEST_SUITE_P(EveryBlock, EffectsWorstCase,
                         testing::Range(0, static_cast<int>(std::size(kWorstCases))),
                         [](const testing::TestParamInfo<int>& iInfo) {
                             // substr(1) drops the leading "c"; the index keeps the names unique,
                             // as GoogleTest demands, where a class appears twice: TransientTrig_9
                             // and TransientTrig_10.
                             return std::string(kWorstCases[iInfo.param].fClass).substr(1) + "_" + std::to_string(iInfo.param);
                         });

TEST_F(EffectsRobustness, GraphsRebuiltWhileTheResetCounterChangesNeverNotifyADestroyedBlock)
{
    std::atomic<bool> done{false};
    // Looked up before the thread starts, so the writer needs just the finished key.
    const int32_t counter = Block::findOrCreateKey(*fStore, "FX_ResetCounter", 0.0f, false);
    std::thread writer([&] {
        float value = 0.0f;
        while (!done.load())
            fStore->setFloat(counter, value += 1.0f);
    });
    for (int round = 0; round < 200; ++round)
    {
        auto root = BlockTest::makeRoot();
        Block::cBlockFactory factory;
        Block::registerEffectBlocks(factory);
        for (int i = 0; i < 3; ++i)
        {
            const std::string name = "dl" + std::to_string(i);
            root->addBlock(name, factory.create(info(name, "cDelay", "", "D_")));
        }
        fStore->sendNotifications(fFirst);
        root.reset(); // notifications queued from here on find no listener
        // The writer may have queued changes since the first call, while the three blocks were
        // alive; none of them may reach a block now destroyed.
        fStore->sendNotifications(fFirst);
    }
    // Must come before join, or the writer would loop for good. Destroying a joinable std::thread
    // calls std::terminate, so a fatal assertion that returned early from the rounds above would
    // end the whole program.
    done = true;
    writer.join();
}
