// Every block the engine's factory makes that takes audio in, at a stop: a
// burst, then digital silence (the source's batches silent, so the graph may
// sleep) against the same burst then a -140 dBFS floor; and at the wake
// after it slept. The measures are those of the plug table
// (tests/audio/PlugChain/PlugStopTest.cpp), at the level of the graph.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "../../audio/BlockSystem/Blocks/RoutingTestSupport.h"
#include "EngineTestSupport.h"
#include "SingleThreaded.h"
#include "StopTail.h"
#include "TempDir.h"

namespace {

using tSettings = std::vector<std::pair<const char*, float>>;

struct sBlockStopCase
{
    const char* fClass;
    const char* fArguments;
    tSettings fSettings; ///< keys after the prefix "Fx_"
    const char* fInput = "in";
    const char* fOutput = "out";
    /// An LFO that cannot be held still goes on through the sleep or
    /// restarts at the wake: burst B is then checked for a click only.
    bool fFreeLfo = false;
};

/// The tape saturation and the compressor of the demo's chain, and a
/// one-pole and a resonant filter, with constant settings.
const char* const kChainTable = "stereo,plug\tparam\tvalue\tmin\tmax\tscale\tcurve\n"
                                "tapeSat\tDrive\t0.35\n"
                                "-\tLowWarmth\t0.5\n"
                                "modernSoftComp\tThreshold\t-15\n"
                                "-\tRatio\t3\n"
                                "-\tAttack\t8\n"
                                "-\tRelease\t150\n"
                                "-\tMake-up\t1\n"
                                "lp6\tfreq\t3000\n"
                                "bpPeak\tfreq\t1000\n"
                                "-\tq\t2\n"
                                "-\tdb\t6\n";

// Each block set so that what it keeps of the burst (lines, filters,
// envelopes, resonators, reverberation) shows after it. The LFOs that pause
// while a block sleeps and go on from there (or restart) when it wakes are
// held still (depth 0): where an LFO stands at the wake is the block's
// choice, not something kept of the sound. So does the bit colour's hold
// clock, which the fastest hold rate without cross-fade takes out of the
// output.
const sBlockStopCase sBlockStopCases[] = {
    // The effect blocks.
    {"cAudioWaveViz", "256", {}},
    {"cBitColor",
     "",
     {{"Enable", 1}, {"Mix", 0.8f}, {"FilterLo", 0.2f}, {"FilterHi", 0.7f}, {"DegradeSR", 1}, {"BitDepth", 0.5f},
      {"Feedback", 0.5f}, {"DegradeModDepth", 0}, {"AliasSmoothing", 0}}},
    {"cChorus", "", {{"Enable", 1}, {"Mix", 0.7f}, {"Depth", 0}}},
    {"cDelay", "", {{"Enable", 1}, {"Time", 0.1f}, {"Level", 0.6f}, {"Filter_Hi", 0.7f}}},
    {"cFlutter", "", {{"Enable", 1}, {"Depth", 0}, {"WearDepth", 0.6f}}},
    {"cLimiter", "", {{"Threshold", 0.6f}}},
    {"cPhaser", "", {{"Enable", 1}, {"Feedback", 0.8f}, {"ModDepth", 0}}},
    {"cPitchShifter", "", {{"Type", 1}, {"Pitch", 1.5f}, {"Mix", 0.7f}}},
    {"cPitchShifter", "", {{"Pitch", 0.5f}, {"Phase", 0.2f}}},
    {"cReso1", "", {{"Enable", 1}, {"Decay", 0.2f}, {"Level", 0.7f}}},
    {"cReso12", "", {{"Enable", 1}, {"HiddenEnable", 1}, {"Decay", 0.2f}, {"Level", 0.7f}}},
    {"cResoX", "", {{"Enable", 1}, {"Decay", 0.2f}, {"Level", 0.8f}, {"StereoMode", 1}, {"DualMono", 1}}},
    {"cSampleDegrader", "", {{"BitDepth", 0.4f}, {"SampleRate", 0.5f}}},
    {"cShaperFXAutomation", "", {}},
    {"cSimpleComp", "", {{"Threshold", 0.5f}, {"Ratio", 1}}},
    {"cSimpleReverb", "", {{"RoomSize", 0.45f}, {"Mix", 0.5f}}},
    {"cStereoWidth", "", {{"Width", 0.8f}}},
    {"cTransientShaper", "", {{"Enable", 1}, {"Attack", 0.8f}, {"Decay", 0.3f}}},
    {"cTransientShaperFX", "", {{"Enable", 1}, {"Attack", 0.8f}, {"Sustain", 0.3f}}},
    {"cTransientShaperFX", "", {{"Enable", 1}, {"Natural", 1}, {"Attack", 0.7f}, {"Sustain", 0.2f}}},
    {"cTransientTrig", "", {}},
    {"cTremolo", "", {{"Enable", 1}, {"Depth", 0}, {"FilterEnable", 1}, {"FilterDepth", 0.5f}}},
    {"cWobbler", "", {{"Enable", 1}, {"Depth", 0.6f}, {"Mix", 0.7f}}, "in", "out", true},
    // The plug chain.
    {"cPlugChain", kChainTable, {}},
    // The routing, gain and meter blocks.
    {"cGain", "", {{"Gain", 0.7f}}},
    {"cMerge", "1,1", {}, "i00"},
    {"cSelector", "in,2,ch,2", {{"Switch", 0}}, "i00"},
    {"cMonoToStereo", "", {}, "inMono"},
    {"cCrossover", "", {{"Enable", 1}, {"Steepness", 0.8f}}, "in", "lo"},
    {"cCrossover", "", {{"Enable", 1}, {"Steepness", 0.8f}}, "in", "hi"},
    {"cPeakMeasure", "", {}},
    {"cClickFix", "", {}},
    {"cAudioRecorder", "", {}},
    {"cAudioRecorderAndPlayback", "size,1000", {}},
    // The samplers that take audio in (no noise loaded: their input path).
    {"cNoise", "", {{"Enable", 1}}},
    {"cNoiseFX", "", {}},
};

/// Burst A: 20 cycles at 44.1 kHz, ending at a zero crossing inside a batch;
/// burst B 5 s later, long after every tail has run out.
constexpr StopTail::sStopTiming kTiming{44100.0, 4410, 3445 * 64};
constexpr std::size_t kEnd = kTiming.fWakeAt + kTiming.fBurstFrames + 22050;

class BlockStop : public RoutingTest::Graph
{
protected:
    void SetUp() override
    {
        RoutingTest::Graph::SetUp();
        if (!fEngine)
        {
            fEngine = AudioEngine_createInstance(std::make_shared<EngineTest::cFolderResources>(fDir.path()));
            fFactory = fEngine->getBlockFactory();
        }
    }

    std::shared_ptr<Block::iBlock> makeBlock(const std::string& iClass, const std::string& iArguments)
    {
        return fFactory->create(info("fx", iClass, iArguments, "Fx_"));
    }

    /// The block's output (gain applied) for a run. A batch of zeros is
    /// handed out silent, as the engine hands out the host's input (but in
    /// the run that never tells), and a batch of sound wakes the graph.
    /// oSlept: the root's output was silent in the batch before burst B.
    StopTail::tChannels play(const sBlockStopCase& iCase, StopTail::eStopRun iRun, bool& oSlept)
    {
        SetUp();
        auto source = std::make_shared<RoutingTest::cSignalSource>(
            info("src", "cSignal", ""), 2, static_cast<int>(kEnd), [iRun](int iChannel, int iFrame) {
                return StopTail::stopInput(iRun, kTiming, iChannel, static_cast<std::size_t>(iFrame));
            });
        fRoot->addBlock("src", source);
        fRoot->addBlock("fx", makeBlock(iCase.fClass, iCase.fArguments));
        for (const auto& [name, value] : iCase.fSettings)
            set(std::string("Fx_") + name, value);
        fRoot->connect("src.out", std::string("fx.") + iCase.fInput);
        fRoot->connect(std::string("fx.") + iCase.fOutput, "outAudio");
        prepare(static_cast<float>(kTiming.fRate));
        StopTail::tChannels played(2);
        for (std::size_t start = 0; start < kEnd; start += 64)
        {
            const auto tick = static_cast<Block::tTick>(start);
            bool audible = iRun == StopTail::eStopRun::kZeros;
            for (int c = 0; c < 2 && !audible; ++c)
                for (std::size_t k = 0; k < 64 && !audible; ++k)
                    audible = source->sample(c, tick + static_cast<Block::tTick>(k)) != 0.0f;
            source->fGain = audible ? 1.0f : 0.0f;
            if (audible)
                source->wake(Block::kFirstOutputPortId, tick);
            runBatch(tick, fOut);
            if (start + 64 == kTiming.fWakeAt)
                oSlept = fOut.isSilent();
            for (int c = 0; c < 2; ++c)
                for (int k = 0; k < 64; ++k)
                    played[static_cast<std::size_t>(c)].push_back(c < fOut.getChannelCount() ? at(fOut, c, k) : 0.0f);
        }
        fRoot.reset();
        return played;
    }

    PevrelTest::TempDir fDir;
    std::shared_ptr<iAudioEngine> fEngine;
    std::shared_ptr<Block::cBlockFactory> fFactory;
};

} // namespace

// The measures and their bounds are StopTail's (tests/support/StopTail.h),
// as for the plugs (tests/audio/PlugChain/PlugStopTest.cpp): no step at the
// stop beyond the burst's own or the floor-fed one's; over digital silence
// the tail played over the floor and over the zeros the graph runs on
// through, but for the floor's own effect; a sleep before burst B; and
// burst B played as by the block that ran on, or by one that never heard
// burst A (a block reset after a sleep), within the floor's effect there,
// its first frames without a click.
TEST_F(BlockStop, EveryBlockRingsOutAtAStopAsOverAFloorAndWakesWithNothingKeptOfTheSound)
{
    PEVREL_SINGLE_THREADED("every block runs on the test's thread, and making the engine starts none");
    for (const sBlockStopCase& c : sBlockStopCases)
    {
        SCOPED_TRACE(testing::Message() << c.fClass << " " << c.fOutput << " "
                                        << std::string(c.fArguments).substr(0, 20));
        StopTail::tChannels runs[5];
        bool slept[5] = {};
        for (int r = 0; r < 5; ++r)
            runs[r] = play(c, static_cast<StopTail::eStopRun>(r), slept[r]);
        const StopTail::sStopMeasures m = StopTail::measureStop(runs, 2, kTiming);
        EXPECT_LE(m.fStopStep, m.fBurstStep + 2.0f * m.fTailBound);
        EXPECT_LE(m.fTail, m.fTailBound);
        EXPECT_LE(m.fRanOn, m.fTailBound);
        EXPECT_TRUE(slept[static_cast<int>(StopTail::eStopRun::kSilence)]) << "the graph sleeps before burst B";
        EXPECT_LE(m.fWakeStep, m.fBurstStep + 2.0f * m.fWakeBound);
        if (!c.fFreeLfo)
        {
            EXPECT_LE(m.fWake, m.fWakeBound);
        }
    }
}

// The table holds every class of the engine's factory that takes audio in,
// so a block added later cannot miss it.
TEST_F(BlockStop, TheTableHoldsEveryBlockThatTakesAudioIn)
{
    PEVREL_SINGLE_THREADED("the blocks are only made and their ports read, on the test's thread");
    std::set<std::string> listed;
    for (const sBlockStopCase& c : sBlockStopCases)
        listed.insert(c.fClass);
    // A container only runs the blocks inside it; the kit-piece sampler
    // plays from MIDI (and is not made without its kit configuration).
    const std::set<std::string> runsOthers = {"cContainer", "cHXSampler"};
    for (const auto& [name, create] : fFactory->getClasses())
    {
        if (listed.count(name) != 0 || runsOthers.count(name) != 0)
            continue;
        std::shared_ptr<Block::iBlock> block;
        try
        {
            block = makeBlock(name, "");
        }
        catch (const std::exception& iError)
        {
            ADD_FAILURE() << name << " cannot be made to check its ports: " << iError.what();
            continue;
        }
        auto ports = block->getPortManager();
        for (int id : ports->getPortIds())
            EXPECT_FALSE(id < Block::kFirstOutputPortId && ports->getChannelCount(id) > 0)
                << name << " takes audio in at " << ports->getPortName(id, false) << " and is not in the table";
    }
}

