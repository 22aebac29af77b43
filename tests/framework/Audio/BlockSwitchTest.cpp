// Every switch the engine's blocks offer a product (a block's "Enable", a
// selector's choice), made while a sound plays, at 44.1, 48, 96 and
// 192 kHz, the sound shifted against the batches the switches land on: the
// measures of tests/support/SwitchSteps.h. And the same switches made while
// the graph sleeps, which play as they always did.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../../audio/BlockSystem/Blocks/RoutingTestSupport.h"
#include "../../audio/Samplers/NoiseTestSupport.h"
#include "AllocCounter.h"
#include "EngineTestSupport.h"
#include "Samplers/NoiseFXBlock.h"
#include "SingleThreaded.h"
#include "StopTail.h"
#include "SwitchSteps.h"
#include "TempDir.h"

namespace {

using tSwitchSettings = std::vector<std::pair<const char*, float>>;

struct sBlockSwitchCase
{
    const char* fClass;
    tSwitchSettings fSettings; ///< keys after the prefix "Fx_"
    /// The switch (after "Fx_") and its two values.
    const char* fSwitch = "Enable";
    float fOn = 1.0f;
    float fOff = 0.0f;
    const char* fOutput = "out";
    /// A second sound into "i01" (the selector's other input).
    bool fSecondInput = false;
    /// The block fades its switch in its own way, over more than the
    /// switches' fade: its output between the switches is not compared.
    bool fOwnFade = false;
    /// Switched on again, the block goes on from what it kept (a frozen
    /// ring or reverberation, its phaser stages): what that plays, louder or
    /// brighter than the block that never stopped, is the block's own, and
    /// only the batch a switch on lands in is measured, where a switch taken
    /// at once steps.
    bool fKeepsState = false;
    /// The block replaces its input with a noise of its own: it is given a
    /// smooth one (150 Hz), against which a step shows.
    bool fNoise = false;
};

// Each block set so that its two sides differ, its LFOs moving.
const sBlockSwitchCase sBlockSwitchCases[] = {
    {.fClass = "cBitColor",
     .fSettings = {{"Enable", 1}, {"Mix", 0.8f}, {"FilterLo", 0.2f}, {"FilterHi", 0.7f}, {"DegradeSR", 1},
                   {"BitDepth", 0.5f}, {"Feedback", 0.5f}}},
    {.fClass = "cChorus", .fSettings = {{"Enable", 1}, {"Mix", 0.7f}}},
    {.fClass = "cDelay", .fSettings = {{"Enable", 1}, {"Time", 0.1f}, {"Level", 0.6f}, {"Filter_Hi", 0.7f}}},
    {.fClass = "cFlutter", .fSettings = {{"Enable", 1}, {"Depth", 0.5f}, {"WearDepth", 0.6f}}},
    {.fClass = "cLimiter", .fSettings = {{"Enable", 1}, {"Threshold", 0.3f}}},
    {.fClass = "cPhaser", .fSettings = {{"Enable", 1}, {"Feedback", 0.8f}}, .fKeepsState = true},
    {.fClass = "cPitchShifter", .fSettings = {{"Enable", 1}, {"Type", 1}, {"Pitch", 1.5f}, {"Mix", 0.7f}}},
    {.fClass = "cReso1", .fSettings = {{"Enable", 1}, {"Decay", 0.2f}, {"Level", 0.7f}}, .fKeepsState = true},
    {.fClass = "cReso12",
     .fSettings = {{"Enable", 1}, {"HiddenEnable", 1}, {"Decay", 0.2f}, {"Level", 0.7f}},
     .fOwnFade = true},
    {.fClass = "cResoX",
     .fSettings = {{"Enable", 1}, {"Decay", 0.2f}, {"Level", 0.8f}, {"StereoMode", 1}, {"DualMono", 1}}},
    {.fClass = "cSampleDegrader", .fSettings = {{"Enable", 1}, {"BitDepth", 0.4f}, {"SampleRate", 0.5f}}},
    {.fClass = "cSimpleComp", .fSettings = {{"Enable", 1}, {"Threshold", 0.2f}, {"Ratio", 1}}},
    {.fClass = "cSimpleReverb",
     .fSettings = {{"Enable", 1}, {"RoomSize", 0.45f}, {"Mix", 0.5f}},
     .fKeepsState = true},
    {.fClass = "cStereoWidth", .fSettings = {{"Enable", 1}, {"Width", 0.9f}}},
    {.fClass = "cTransientShaper", .fSettings = {{"Enable", 1}, {"Attack", 0.8f}, {"Decay", 0.3f}}},
    {.fClass = "cTransientShaperFX", .fSettings = {{"Enable", 1}, {"Attack", 0.8f}, {"Sustain", 0.2f}}},
    // Looking ahead, switched off it plays its input delayed.
    {.fClass = "cTransientShaperFX",
     .fSettings = {{"Enable", 1}, {"Natural", 1}, {"Attack", 0.7f}, {"Sustain", 0.2f}, {"Nat_Latency", 0.005f}}},
    {.fClass = "cTremolo", .fSettings = {{"Enable", 1}, {"Depth", 0.8f}, {"FilterEnable", 1}}},
    {.fClass = "cWobbler", .fSettings = {{"Enable", 1}, {"Depth", 0.6f}, {"Mix", 0.7f}}},
    {.fClass = "cNoiseFX", .fSettings = {{"Enable", 1}, {"NoiseLevel", 1}, {"RandomSeekEnable", 0}}, .fNoise = true},
    // Switched off, it plays its input undelayed.
    {.fClass = "cTransientTrig", .fSettings = {{"Enable", 1}, {"Latency", -0.0337f}}},
    {.fClass = "cCrossover", .fSettings = {{"Enable", 1}, {"Steepness", 0.5f}}, .fOutput = "lo"},
    {.fClass = "cCrossover", .fSettings = {{"Enable", 1}, {"Steepness", 1}, {"Freq", 0.3f}}, .fOutput = "hi"},
    // The selector between two sounds, and from one to nothing.
    {.fClass = "cSelector", .fSettings = {}, .fSwitch = "Switch", .fOn = 0, .fOff = 1, .fSecondInput = true},
    {.fClass = "cSelector", .fSettings = {}, .fSwitch = "Switch", .fOn = 1, .fOff = 5, .fSecondInput = true},
};

/// The noise given to a block that plays one: 150 Hz at -2 dBFS, in a
/// source at 44.1 kHz that the block's player resamples.
float smoothNoise(int iChannel, int32_t iFrame)
{
    return static_cast<float>(0.8 * std::sin(6.283185307179586 * 150.0 * (iFrame + 70 * iChannel) / 44100.0));
}

/// The selector's second sound: 330 Hz at -10 dBFS, iCount frames from
/// iFrom into oSamples (as SwitchSteps::soundInto).
void secondSoundInto(double iRate, int, int64_t iFrom, float* oSamples, std::size_t iCount)
{
    for (std::size_t k = 0; k < iCount; ++k)
        oSamples[k] = static_cast<float>(
            0.316 * std::sin(6.283185307179586 * 330.0 * static_cast<double>(iFrom + static_cast<int64_t>(k)) / iRate));
}

using SwitchSteps::batchAt;
using SwitchSteps::sMove;
using SwitchSteps::sRun;

class BlockSwitch : public RoutingTest::Graph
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

    /// The block's output (gain applied) for a run (its silences the
    /// sources'); oAsleepAtMoves: whether the graph's output was silent in
    /// the batch before every move. fAllocations: what the batches counted
    /// made.
    StopTail::tChannels play(const sBlockSwitchCase& iCase, const sRun& iRun,
                             bool* oAsleepAtMoves = nullptr)
    {
        SetUp();
        fAllocations = 0;
        const std::size_t frames = (iRun.fFrames + 63) / 64 * 64;
        const auto signal = [&](void (*iSoundInto)(double, int, int64_t, float*, std::size_t)) {
            std::vector<float> samples(2 * frames);
            if (iRun.fOnset < frames)
                for (int c = 0; c < 2; ++c)
                    iSoundInto(iRun.fRate, c, static_cast<int64_t>(iRun.fOnset) + iRun.fShift,
                               samples.data() + static_cast<std::size_t>(c) * frames + iRun.fOnset,
                               frames - iRun.fOnset);
            return samples;
        };
        auto source = std::make_shared<RoutingTest::cSignalSource>(
            info("src", "cSignal", ""), 2, static_cast<int>(frames), signal(SwitchSteps::soundInto));
        fRoot->addBlock("src", source);
        std::shared_ptr<RoutingTest::cSignalSource> second;
        const bool selector = std::string(iCase.fClass) == "cSelector";
        const std::shared_ptr<Block::iBlock> block =
            fFactory->create(info("fx", iCase.fClass, selector ? "in,2,ch,2" : "", "Fx_"));
        fRoot->addBlock("fx", block);
        if (iCase.fNoise)
        {
            fNoises = std::make_shared<StackTest::cNamedSampleManager>();
            fNoises->add(SamplerTest::noiseSampleName(0),
                         std::make_unique<SamplerTest::cFakeSource>(SamplerTest::noiseSampleName(0), 1 << 22, 44100.0f,
                                                                    smoothNoise));
            std::dynamic_pointer_cast<Block::cNoiseFXBlock>(block)->getChoice().setStack(
                0, SamplerTest::makeNoiseStack(fNoises, SamplerTest::noiseSampleName(0)));
        }
        for (const auto& [name, value] : iCase.fSettings)
            set(std::string("Fx_") + name, value);
        set(std::string("Fx_") + iCase.fSwitch, iCase.fOn);
        fRoot->connect("src.out", selector ? "fx.i00" : "fx.in");
        if (iCase.fSecondInput)
        {
            second = std::make_shared<RoutingTest::cSignalSource>(info("src2", "cSignal", ""), 2,
                                                                  static_cast<int>(frames), signal(secondSoundInto));
            fRoot->addBlock("src2", second);
            fRoot->connect("src2.out", "fx.i01");
        }
        fRoot->connect(std::string("fx.") + iCase.fOutput, "outAudio");
        prepare(static_cast<float>(iRun.fRate));
        StopTail::tChannels played = StopTail::silentChannels(2, frames);
        for (std::size_t start = 0; start < frames; start += 64)
        {
            const auto tick = static_cast<Block::tTick>(start);
            for (const sMove& move : iRun.fMoves)
                if (move.fAt == start)
                {
                    set(std::string("Fx_") + iCase.fSwitch, move.fValue);
                    if (oAsleepAtMoves != nullptr)
                        *oAsleepAtMoves = *oAsleepAtMoves && start > 0 && fOut.isSilent();
                }
            bool silent = start + 64 <= iRun.fOnset;
            for (const auto& [from, to] : iRun.fSilences)
                silent = silent || (start >= from && start < to);
            for (RoutingTest::cSignalSource* s : {source.get(), second.get()})
                if (s != nullptr)
                {
                    const bool wakes = !silent && s->fGain == 0.0f;
                    s->fGain = silent ? 0.0f : 1.0f;
                    if (wakes)
                        s->wake(Block::kFirstOutputPortId, tick);
                }
            // The engine stamps every batch before it delivers the changes.
            set("TimeStamp", static_cast<float>(Block::timeStampOf(tick)));
            {
                PevrelTest::AllocationScope scope;
                runBatch(tick, fOut);
                if (iRun.fCountFrom != 0 && start >= iRun.fCountFrom)
                    fAllocations += scope.count();
            }
            // Hoisted and raw: the tests' code compiles at -O0 under a
            // sanitizer, which calls every accessor.
            const bool outSilent = fOut.isSilent();
            const float gain = fOut.getGain();
            for (int c = 0; c < 2; ++c)
            {
                const float* in = fOut.channel(c);
                float* out = played[static_cast<std::size_t>(c)].data() + start;
                for (std::size_t k = 0; k < 64; ++k)
                    out[k] = outSilent ? 0.0f : gain * in[k];
            }
        }
        fRoot.reset();
        return played;
    }

    PevrelTest::TempDir fDir;
    std::shared_ptr<StackTest::cNamedSampleManager> fNoises;
    uint64_t fAllocations = 0;
    std::shared_ptr<iAudioEngine> fEngine;
    std::shared_ptr<Block::cBlockFactory> fFactory;
};


} // namespace

// Each block switched off after half a second of the sound and on again half
// a second later, while the sound plays. Taken in the batch it landed in, a
// switch stepped by the difference of the block's two sides there (at
// 44.1 kHz, off and on: the resonator 0.47 and 0.70, the phaser 0.86 and
// 0.40, the chorus 0.80 and 0.39, the delay 0.62 and 0.68, the tremolo 0.30
// and 0.41, the crossover's low band 0.41 off and its high band 0.49 on,
// the selector 0.65 and 0.66, the noise follower 0.52 and 0.69, the
// transient trigger 0.80 from its delayed input to the undelayed one and
// 0.50 on, where its emptied line played silence for its latency before the
// delayed input stepped in, against steps of 0.014 to 0.036 of the blocks'
// own output); now no switch clicks (SwitchSteps::expectNoClick)
// within 0.2 s of it, where a block's echoes and voices start; and once a
// switch off has faded, the block plays what the block switched off all
// along plays, sample for sample.
TEST_F(BlockSwitch, NoBlockSwitchedDuringSoundStepsFurtherThanItsUnswitchedOutput)
{
    PEVREL_SINGLE_THREADED("every block runs on the test's thread, and making the engine starts none");
    for (const sBlockSwitchCase& c : sBlockSwitchCases)
        for (const double rate : SwitchSteps::kRates)
            for (const int64_t shift : SwitchSteps::kShifts)
            {
                SCOPED_TRACE(testing::Message() << c.fClass << " " << c.fOutput << " " << c.fSwitch << " " << c.fOn
                                                << "/" << c.fOff << ", " << rate << " Hz, shifted " << shift);
                const std::size_t off = batchAt(rate, 0.5);
                const std::size_t on = batchAt(rate, 1.0);
                const std::size_t look = SwitchSteps::lookFrames(rate);
                sRun run{.fRate = rate, .fShift = shift, .fFrames = on + look};
                const StopTail::tChannels alwaysOn = play(c, run);
                run.fMoves = {{0, c.fOff}};
                const StopTail::tChannels alwaysOff = play(c, run);
                run.fMoves = {{off, c.fOff}, {on, c.fOn}};
                const StopTail::tChannels switched = play(c, run);
                SwitchSteps::expectSwitchedCleanly(rate, switched, alwaysOn, alwaysOff, off, on, look, c.fKeepsState,
                                                   !c.fOwnFade);
            }
}

// Each block off from its first batch (no fade: nothing came before it) and
// switched on after half a second of the sound: it fades in without a click,
// whatever it did while off (a pitch shifter's kernels rest while it is off
// and start over at the switch, fading in once they have warmed up: faded
// in at the switch they broke in with a step of 0.11 to 0.32 where its own
// steps reach 0.05 to 0.07).
TEST_F(BlockSwitch, ABlockOffFromItsStartSwitchedOnDuringSoundDoesNotClick)
{
    PEVREL_SINGLE_THREADED("every block runs on the test's thread, and making the engine starts none");
    for (const sBlockSwitchCase& c : sBlockSwitchCases)
        for (const double rate : SwitchSteps::kRates)
        {
            SCOPED_TRACE(testing::Message() << c.fClass << " " << c.fOutput << " " << c.fSwitch << " " << c.fOn
                                            << "/" << c.fOff << ", " << rate << " Hz");
            const std::size_t on = batchAt(rate, 0.5);
            const std::size_t look = SwitchSteps::lookFrames(rate);
            sRun run{.fRate = rate, .fShift = 21, .fFrames = on + look};
            const StopTail::tChannels alwaysOn = play(c, run);
            run.fMoves = {{0, c.fOff}};
            const StopTail::tChannels alwaysOff = play(c, run);
            run.fMoves = {{0, c.fOff}, {on, c.fOn}};
            const StopTail::tChannels switched = play(c, run);
            EXPECT_EQ(SwitchSteps::firstDifference(switched, alwaysOff, 0, on), on);
            SwitchSteps::expectNoClick(
                SwitchSteps::stepAt(rate, switched, alwaysOn, alwaysOff, on, on + look, batchAt(rate, 0.25)));
        }
}

// Each block switched off, back on before its fade has run, and off again,
// while the sound plays, at 48 kHz: the fade turns round where it stands, so
// that nothing of it clicks (after the last switch as after the first), and
// once the blocks have run, no batch of it allocates.
TEST_F(BlockSwitch, ASwitchTurnedRoundDuringItsFadeNeitherClicksNorAllocates)
{
    PEVREL_SINGLE_THREADED("every block runs on the test's thread, and making the engine starts none");
    constexpr double kRate = 48000.0;
    for (const sBlockSwitchCase& c : sBlockSwitchCases)
    {
        SCOPED_TRACE(testing::Message() << c.fClass << " " << c.fOutput << " " << c.fSwitch << " " << c.fOn << "/"
                                        << c.fOff);
        const std::size_t off = batchAt(kRate, 0.5);
        const std::size_t look = SwitchSteps::lookFrames(kRate);
        sRun run{.fRate = kRate, .fFrames = off + look};
        const StopTail::tChannels alwaysOn = play(c, run);
        run.fMoves = {{0, c.fOff}};
        const StopTail::tChannels alwaysOff = play(c, run);
        run.fMoves = {{off, c.fOff}, {off + 3 * 64, c.fOn}, {off + 5 * 64, c.fOff}};
        run.fCountFrom = batchAt(kRate, 0.25);
        const StopTail::tChannels switched = play(c, run);
        SwitchSteps::expectNoClick(
            SwitchSteps::stepAt(kRate, switched, alwaysOn, alwaysOff, off, off + look, batchAt(kRate, 0.25)));
        EXPECT_EQ(fAllocations, 0u);
    }
}

namespace {

/// The fingerprints of the sleep table, per case of the switch table at
/// 44.1 and then 192 kHz, as main's build gave them before switches faded
/// (but for the wobbler's, below, and the delay's, rounded anew when its
/// swing path came to hold its echoes without its input gain).
const uint64_t kAsleepPrints[] = {
    5454335788194858624ull, // cBitColor out Enable 1/0, 44100 Hz
    14655805753841138762ull, // cBitColor out Enable 1/0, 192000 Hz
    5308965874575983593ull, // cChorus out Enable 1/0, 44100 Hz
    18352031282834557847ull, // cChorus out Enable 1/0, 192000 Hz
    268048195202150365ull, // cDelay out Enable 1/0, 44100 Hz
    10181122313343073354ull, // cDelay out Enable 1/0, 192000 Hz
    12844821986478044597ull, // cFlutter out Enable 1/0, 44100 Hz
    6972934459152137890ull, // cFlutter out Enable 1/0, 192000 Hz
    3740043168922320150ull, // cLimiter out Enable 1/0, 44100 Hz
    8332914937682780725ull, // cLimiter out Enable 1/0, 192000 Hz
    12954561901723057149ull, // cPhaser out Enable 1/0, 44100 Hz
    13288752302707999807ull, // cPhaser out Enable 1/0, 192000 Hz
    9378311699838032829ull, // cPitchShifter out Enable 1/0, 44100 Hz
    10094922036020818096ull, // cPitchShifter out Enable 1/0, 192000 Hz
    3562357609241885642ull, // cReso1 out Enable 1/0, 44100 Hz
    14814304352180904656ull, // cReso1 out Enable 1/0, 192000 Hz
    16106887974437041949ull, // cReso12 out Enable 1/0, 44100 Hz
    4912850974558117402ull, // cReso12 out Enable 1/0, 192000 Hz
    // The network sleeps once its loops fell below the ring-out level, not
    // only at the end of the decay law's 3.1 s: the first silence's tail from
    // 1.6 s on went out as zeros where it held at most 7.2e-10 (it was
    // 4531354455287604610 and 6934540308104164901).
    18026535800195183756ull, // cResoX out Enable 1/0, 44100 Hz
    6280712601904887738ull, // cResoX out Enable 1/0, 192000 Hz
    // The degrader holds its last sample over a stop (it dropped it:
    // 3022508967090807280).
    10898350652499187981ull, // cSampleDegrader out Enable 1/0, 44100 Hz
    11754046355786334165ull, // cSampleDegrader out Enable 1/0, 192000 Hz
    3991644016588043258ull, // cSimpleComp out Enable 1/0, 44100 Hz
    9580836230910178031ull, // cSimpleComp out Enable 1/0, 192000 Hz
    3096852129452387557ull, // cSimpleReverb out Enable 1/0, 44100 Hz
    15869978524812169511ull, // cSimpleReverb out Enable 1/0, 192000 Hz
    10656496603344607495ull, // cStereoWidth out Enable 1/0, 44100 Hz
    16980441351106642680ull, // cStereoWidth out Enable 1/0, 192000 Hz
    10064236735382315490ull, // cTransientShaper out Enable 1/0, 44100 Hz
    12356086811372748021ull, // cTransientShaper out Enable 1/0, 192000 Hz
    3789858496279123663ull, // cTransientShaperFX out Enable 1/0, 44100 Hz
    14677079675449488841ull, // cTransientShaperFX out Enable 1/0, 192000 Hz
    13900969930958915459ull, // cTransientShaperFX out Enable 1/0, 44100 Hz
    329205594650797292ull, // cTransientShaperFX out Enable 1/0, 192000 Hz
    // The tremolo's filter keeps its precision at low corners (it drifted:
    // 15045834994651062723 and 11843866167389602060).
    14459822053455420305ull, // cTremolo out Enable 1/0, 44100 Hz
    7024508422582133746ull, // cTremolo out Enable 1/0, 192000 Hz
    // The wobbler's own fade, which the switches' one has replaced, ran on
    // from a switch off made asleep into the next sound, wet fading to dry
    // over its first 10 batches (16517277328883808334 and
    // 14059244668139399480): now that sound plays dry from its first frame.
    14833438205316234491ull, // cWobbler out Enable 1/0, 44100 Hz
    7508577591157274142ull,  // cWobbler out Enable 1/0, 192000 Hz
    13166505471045556653ull, // cNoiseFX out Enable 1/0, 44100 Hz
    1572815035845045343ull, // cNoiseFX out Enable 1/0, 192000 Hz
    17594667058386033022ull, // cTransientTrig out Enable 1/0, 44100 Hz
    6541675968039136664ull, // cTransientTrig out Enable 1/0, 192000 Hz
    10002431765106821738ull, // cCrossover lo Enable 1/0, 44100 Hz
    13621336995637421063ull, // cCrossover lo Enable 1/0, 192000 Hz
    // The Linkwitz-Riley pair runs in double precision (it was
    // 18215388398760577572 and 10581273771241138197 in floats).
    1506310824997341827ull, // cCrossover hi Enable 1/0, 44100 Hz
    1719475467860618183ull, // cCrossover hi Enable 1/0, 192000 Hz
    16255058037750980716ull, // cSelector out Switch 0/1, 44100 Hz
    5755580212403769597ull, // cSelector out Switch 0/1, 192000 Hz
    16490646911938912773ull, // cSelector out Switch 1/5, 44100 Hz
    9131015359511741461ull, // cSelector out Switch 1/5, 192000 Hz
};
static_assert(std::size(kAsleepPrints) == 2 * std::size(sBlockSwitchCases), "a print for every case at both rates");

} // namespace

// Each block switched off while the graph sleeps between two sounds and on
// again while it sleeps after the second: nothing sounds before either
// switch, so neither fades, and the block plays the sounds after them as it
// always did, sample for sample.
TEST_F(BlockSwitch, ABlockSwitchedWhileTheGraphSleepsPlaysAsItAlwaysDid)
{
    PEVREL_SINGLE_THREADED("every block runs on the test's thread, and making the engine starts none");
    std::size_t print = 0;
    for (const sBlockSwitchCase& c : sBlockSwitchCases)
        for (const double rate : {44100.0, 192000.0})
        {
            SCOPED_TRACE(testing::Message() << c.fClass << " " << c.fOutput << " " << c.fSwitch << " " << c.fOn
                                            << "/" << c.fOff << ", " << rate << " Hz");
            const std::size_t second = batchAt(rate, 5.0);
            const std::size_t third = batchAt(rate, 10.0);
            const std::size_t sound = batchAt(rate, 0.3);
            sRun run{.fRate = rate,
                           .fMoves = {{second - sound, c.fOff}, {third - sound, c.fOn}},
                           .fSilences = {{sound, second}, {second + sound, third}},
                           .fFrames = third + sound};
            bool asleep = true;
            const uint64_t played = StopTail::fingerprintOf(play(c, run, &asleep));
            EXPECT_TRUE(asleep) << "the graph sleeps at both switches";
            EXPECT_EQ(played, kAsleepPrints[print]);
            ++print;
        }
}

namespace {

/// Blocks at their extremes, whose tails ring long after the sound: an echo
/// fed back whole, resonators and a room that never decay, a phaser's
/// loop at full feedback.
const sBlockSwitchCase sRingingSwitchCases[] = {
    {.fClass = "cDelay", .fSettings = {{"Enable", 1}, {"Time", 0.1f}, {"Level", 1}}},
    {.fClass = "cReso1", .fSettings = {{"Enable", 1}, {"Decay", 1}, {"Dampen", 0}, {"Level", 1}}},
    {.fClass = "cResoX", .fSettings = {{"Enable", 1}, {"Decay", 1}, {"Level", 1}, {"ReverbMode", 1}}},
    {.fClass = "cSimpleReverb", .fSettings = {{"Enable", 1}, {"RoomSize", 1}, {"Mix", 1}}},
    {.fClass = "cPhaser", .fSettings = {{"Enable", 1}, {"Feedback", 1}}},
    {.fClass = "cChorus", .fSettings = {{"Enable", 1}, {"Mix", 1}, {"Depth", 1}, {"Rate", 1}}},
    // Its delayed input plays on for its latency after the sound.
    {.fClass = "cTransientTrig", .fSettings = {{"Enable", 1}}},
};

} // namespace

// Each block at its extremes switched off 50 ms into the silence after the
// sound, while its tail rings on (the input silent), at every rate: the tail
// fades out from the batch of the switch instead of stopping there; and
// switched off, on one batch later and off again one batch after that while
// the sound plays, the fade turns round within a batch without a click.
TEST_F(BlockSwitch, ASwitchWhileATailRingsOrTurnedRoundAtOnceDoesNotClick)
{
    PEVREL_SINGLE_THREADED("every block runs on the test's thread, and making the engine starts none");
    for (const sBlockSwitchCase& c : sRingingSwitchCases)
        for (const double rate : SwitchSteps::kRates)
        {
            SCOPED_TRACE(testing::Message() << c.fClass << ", " << rate << " Hz");
            const std::size_t quiet = batchAt(rate, 0.5);
            const std::size_t off = batchAt(rate, 0.55);
            const std::size_t look = SwitchSteps::lookFrames(rate);
            const std::size_t settled = batchAt(rate, 0.25);
            sRun run{.fRate = rate, .fSilences = {{quiet, off + look}}, .fFrames = off + look};
            const StopTail::tChannels ringing = play(c, run);
            run.fMoves = {{0, c.fOff}};
            const StopTail::tChannels alwaysOff = play(c, run);
            run.fMoves = {{off, c.fOff}};
            const StopTail::tChannels cut = play(c, run);
            {
                SCOPED_TRACE("switched off over the tail");
                SwitchSteps::expectNoClick(SwitchSteps::stepAt(rate, cut, ringing, alwaysOff, off, off + look, settled));
                if (SwitchSteps::firstDifference(ringing, alwaysOff, off, off + 64) < off + 64)
                {
                    EXPECT_LT(SwitchSteps::firstDifference(cut, ringing, off, off + look), off + 64);
                }
            }
            run.fSilences = {};
            const StopTail::tChannels alwaysOn = play(c, {.fRate = rate, .fFrames = off + look});
            run.fMoves = {{0, c.fOff}};
            const StopTail::tChannels offPlaying = play(c, run);
            run.fMoves = {{off, c.fOff}, {off + 64, c.fOn}, {off + 128, c.fOff}};
            run.fCountFrom = settled;
            const StopTail::tChannels turned = play(c, run);
            SCOPED_TRACE("turned round after a batch");
            SwitchSteps::expectNoClick(SwitchSteps::stepAt(rate, turned, alwaysOn, offPlaying, off, off + look, settled));
            EXPECT_EQ(fAllocations, 0u);
        }
}

// The transient trigger switched on while the sound plays, at every rate:
// once the fade from its undelayed input has run, it plays the input delayed
// by its latency as the trigger that was never switched off does, sample for
// sample. It emptied its line at the switch, and played silence for its
// latency (35 ms here) before the delayed input came back.
TEST_F(BlockSwitch, ATransientTriggerSwitchedOnDuringSoundPlaysItsDelayedInputOnceItsFadeHasRun)
{
    PEVREL_SINGLE_THREADED("every block runs on the test's thread, and making the engine starts none");
    const sBlockSwitchCase trigger{.fClass = "cTransientTrig", .fSettings = {{"Enable", 1}, {"Latency", -0.0337f}}};
    for (const double rate : SwitchSteps::kRates)
    {
        SCOPED_TRACE(testing::Message() << rate << " Hz");
        const std::size_t on = batchAt(rate, 0.5);
        sRun run{.fRate = rate, .fFrames = on + SwitchSteps::lookFrames(rate)};
        const StopTail::tChannels alwaysOn = play(trigger, run);
        run.fMoves = {{0, trigger.fOff}, {on, trigger.fOn}};
        const StopTail::tChannels switched = play(trigger, run);
        const std::size_t faded = on + SwitchSteps::fadeFrames(rate);
        EXPECT_EQ(SwitchSteps::firstDifference(switched, alwaysOn, faded, run.fFrames), run.fFrames);
        EXPECT_LT(SwitchSteps::firstDifference(switched, alwaysOn, on, run.fFrames), on + 64);
    }
}

// Each block switched, off and on, in the batch in which a sound starts after
// digital silence, at a frame inside that batch: nothing sounded before the
// switch, so it takes effect at once, and the block plays the sound as the
// block switched a batch earlier, in the silence, does, sample for sample.
// The selector and the crossover, which a switch wakes, faded that sound's
// first 10 ms from their other side (the selector 0.65 from one input to
// the other, the crossover 0.49 from its split to the input) as if it had
// sounded before the switch. A choice from no input at all still fades the
// new one in: never pulled, that input sent no wake to tell a sound that
// starts now from one that played already.
TEST_F(BlockSwitch, ABlockSwitchedInTheBatchASoundStartsInPlaysItAsIfSwitchedInTheSilence)
{
    PEVREL_SINGLE_THREADED("every block runs on the test's thread, and making the engine starts none");
    for (const sBlockSwitchCase& c : sBlockSwitchCases)
        for (const double rate : {44100.0, 192000.0})
            for (const std::size_t into : {1, 21, 63})
                for (const auto& [from, to] : {std::pair{c.fOn, c.fOff}, std::pair{c.fOff, c.fOn}})
                {
                    SCOPED_TRACE(testing::Message() << c.fClass << " " << c.fOutput << " " << c.fSwitch << " " << from
                                                    << " to " << to << ", " << rate << " Hz, the sound " << into
                                                    << " frames into the batch");
                    if (std::string(c.fClass) == "cSelector" && from == 5)
                        continue;
                    // A noise runs from its switch on, a batch earlier a batch on.
                    if (c.fNoise && to == c.fOn)
                        continue;
                    const std::size_t at = batchAt(rate, 0.1);
                    sRun run{.fRate = rate,
                             .fMoves = {{0, from}, {at - 64, to}},
                             .fFrames = at + SwitchSteps::lookFrames(rate),
                             .fOnset = at + into};
                    const StopTail::tChannels before = play(c, run);
                    run.fMoves = {{0, from}, {at, to}};
                    EXPECT_EQ(SwitchSteps::firstDifference(play(c, run), before, 0, run.fFrames), run.fFrames);
                }
}
