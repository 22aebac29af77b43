// Every plug switched by an "[enabled]" row while a sound plays, in a
// one-plug chain run the way the chain block runs it, stereo and mono, at
// 44.1, 48, 96 and 192 kHz, the sound shifted against the blocks the
// switches land on: the measures of tests/support/SwitchSteps.h. And the
// same switches made while the chain sleeps, which play as they always did.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "PlugChainRuns.h"
#include "StopTail.h"
#include "SwitchSteps.h"

namespace {

using tSwitchParams = std::vector<std::pair<const char*, const char*>>;

struct sPlugSwitchCase
{
    const char* fPlug;
    tSwitchParams fParams; ///< constant values, settings whose output differs from the input
    /// Switched on again, the plug plays what its memories kept over the
    /// bypass: what that plays is the plug's own, and only the block a
    /// switch on lands in is measured, where a switch taken at once steps.
    bool fKeepsState = false;
};

// Every name of the plug factory.
const sPlugSwitchCase sPlugSwitchCases[] = {
    {"gain", {{"gain", "0.5"}, {"db", "-3"}}},
    {"kwgain", {{"x", "0.5"}, {"n", "0"}, {"k", "0"}}},
    // 33 ms: not a whole number of the sound's periods, so the delayed sound differs.
    {"delay", {{"time", "33"}, {"maxTime", "100"}}},
    {"panWidth", {{"pan", "0.3"}, {"width", "0.5"}}},
    {"lp6", {{"freq", "300"}}},
    {"hp6", {{"freq", "2000"}}},
    {"lp12", {{"freq", "300"}, {"q", "4"}}},
    {"bp12", {{"freq", "1000"}, {"q", "3"}}},
    {"hp12", {{"freq", "1500"}, {"q", "4"}}},
    {"notch12", {{"freq", "250"}, {"q", "2"}}},
    {"lpShelf", {{"freq", "1000"}, {"q", "2"}, {"db", "12"}}},
    {"hpShelf", {{"freq", "100"}, {"q", "1"}, {"db", "-12"}}},
    {"bpPeak", {{"freq", "200"}, {"q", "3"}, {"db", "12"}}},
    {"satLimit", {{"threshold", "-12"}}},
    {"distort",
     {{"amount", "70"}, {"distDB", "12"}, {"distLP", "3000"}, {"lowFreq", "100"}, {"highFreq", "5000"},
      {"mix", "100"}, {"shape", "0"}}},
    {"modernSoftComp", {{"Threshold", "-30"}, {"Ratio", "4"}, {"Attack", "5"}, {"Release", "200"}, {"Make-up", "1"}}},
    {"tapeSat", {{"Drive", "0.5"}, {"LowWarmth", "0.6"}, {"HighComp", "0.5"}}},
    {"roomVerb", {{"Decay", "0.2"}, {"Damp", "0.3"}, {"Diffusion", "0.7"}}},
    {"hallVerb", {{"Decay", "0.2"}, {"Damp", "0.3"}, {"Diffusion", "0.7"}}},
    {"plateVerb", {{"Decay", "0.2"}, {"Damp", "0.3"}, {"Diffusion", "0.7"}}},
    {"ambienceVerb", {{"Decay", "0.2"}, {"Damp", "0.3"}, {"Diffusion", "0.7"}}},
    {"magicDistort",
     {{"amount", "70"}, {"distDB", "12"}, {"distLP", "3000"}, {"lowFreq", "100"}, {"highFreq", "5000"},
      {"mix", "100"}, {"shape", "3"}},
     true},
};

/// The case's table, its plug switched by the model key "P.On".
std::string switchTableOf(const sPlugSwitchCase& iCase)
{
    PlugChainTest::tPlugRows rows(iCase.fParams.begin(), iCase.fParams.end());
    rows.emplace_back("[enabled]", "On");
    return PlugChainTest::plugTable(iCase.fPlug, rows);
}

using SwitchSteps::sRun;
/// The chain block runs its chain in batches.
constexpr auto blockAt = SwitchSteps::batchAt;

/// The one-plug chain's output for a run, as the chain block runs it, the
/// plug on from the first batch and switched at the run's moves
/// (PlugChainTest::playChain).
StopTail::tChannels playSwitched(const sPlugSwitchCase& iCase, bool iStereo, const sRun& iRun,
                                 bool* oAsleepAtMoves = nullptr, uint64_t* oAllocations = nullptr)
{
    return PlugChainTest::playChain(switchTableOf(iCase), "P.On", 1.0f, iStereo, iRun, oAsleepAtMoves, oAllocations);
}

} // namespace

// Each plug switched off after half a second of the sound and on again half
// a second later, while the sound plays. Taken in the block it landed in, a
// switch stepped by the difference of the plug's two sides there (at
// 44.1 kHz, off and on: the reverbs 0.68 to 0.95 and 0.50, the tape
// saturation 0.72 and 0.77, the distortion 2.19 and 0.61, the compressor
// 0.12 and 3.20, the filters 0.09 to 1.55, against the sound's own steps of
// 0.014, and 0.06 to 0.25 where a plug boosts or distorts it); now no
// switch clicks (SwitchSteps::expectNoClick) within 0.2 s of it; and once a
// switch off has faded, the plug plays what the plug switched off all along
// plays, sample for sample.
TEST(PlugSwitch, NoPlugSwitchedDuringSoundStepsFurtherThanItsUnswitchedOutput)
{
    for (const sPlugSwitchCase& c : sPlugSwitchCases)
        for (const bool stereo : {true, false})
            for (const double rate : SwitchSteps::kRates)
                for (const int64_t shift : SwitchSteps::kShifts)
                {
                    SCOPED_TRACE(testing::Message() << c.fPlug << (stereo ? " stereo, " : " mono, ") << rate
                                                    << " Hz, shifted " << shift);
                    const std::size_t off = blockAt(rate, 0.5);
                    const std::size_t on = blockAt(rate, 1.0);
                    const std::size_t look = SwitchSteps::lookFrames(rate);
                    sRun run{.fRate = rate, .fShift = shift, .fFrames = on + look};
                    const StopTail::tChannels alwaysOn = playSwitched(c, stereo, run);
                    run.fMoves = {{0, 0.0f}};
                    const StopTail::tChannels alwaysOff = playSwitched(c, stereo, run);
                    run.fMoves = {{off, 0.0f}, {on, 1.0f}};
                    const StopTail::tChannels switched = playSwitched(c, stereo, run);
                    SwitchSteps::expectSwitchedCleanly(rate, switched, alwaysOn, alwaysOff, off, on, look,
                                                       c.fKeepsState);
                }
}

// Each plug switched off, back on before its fade has run, and off again,
// while the sound plays, at 48 kHz, stereo: the fade turns round where it
// stands, so that nothing of it clicks, and once the chain has run, no
// block of it allocates, the delivery of the switches included.
TEST(PlugSwitch, APlugSwitchTurnedRoundDuringItsFadeNeitherClicksNorAllocates)
{
    constexpr double kRate = 48000.0;
    for (const sPlugSwitchCase& c : sPlugSwitchCases)
    {
        SCOPED_TRACE(c.fPlug);
        const std::size_t off = blockAt(kRate, 0.5);
        const std::size_t look = SwitchSteps::lookFrames(kRate);
        sRun run{.fRate = kRate, .fFrames = off + look};
        const StopTail::tChannels alwaysOn = playSwitched(c, true, run);
        run.fMoves = {{0, 0.0f}};
        const StopTail::tChannels alwaysOff = playSwitched(c, true, run);
        run.fMoves = {{off, 0.0f}, {off + 3 * 64, 1.0f}, {off + 5 * 64, 0.0f}};
        run.fCountFrom = blockAt(kRate, 0.25);
        uint64_t allocations = 0;
        const StopTail::tChannels switched = playSwitched(c, true, run, nullptr, &allocations);
        SwitchSteps::expectNoClick(
            SwitchSteps::stepAt(kRate, switched, alwaysOn, alwaysOff, off, off + look, blockAt(kRate, 0.25)));
        EXPECT_EQ(allocations, 0u);
    }
}

namespace {

/// The fingerprints of the sleep table, per case of the switch table at
/// 44.1 and then 192 kHz, as the build gave them before switches faded (the
/// second-order filters' since they run in the trapezoidal state-variable
/// form, the tape's since its gate stays shut until its first sound, the
/// one-pole filters' at 192 kHz since their coefficient takes its target
/// asleep: it used to stall 2.3e-6 and 2.8e-6 of it short on the glide from
/// the 44.1 kHz one).
const uint64_t kAsleepPrints[] = {
    15628862571185512026ull, // gain, 44100 Hz
    16614451698492512514ull, // gain, 192000 Hz
    3111535737342001741ull, // kwgain, 44100 Hz
    6939682638745282434ull, // kwgain, 192000 Hz
    7642449470370624124ull, // delay, 44100 Hz
    11694389375884696328ull, // delay, 192000 Hz
    6186097544680977072ull, // panWidth, 44100 Hz
    11618999335451444333ull, // panWidth, 192000 Hz
    15962432504463898232ull, // lp6, 44100 Hz
    11767296496610504510ull, // lp6, 192000 Hz
    3484030608900684235ull, // hp6, 44100 Hz
    1126924733115122008ull, // hp6, 192000 Hz
    10774013137701294523ull, // lp12, 44100 Hz
    18446444161769782430ull, // lp12, 192000 Hz
    8720820331884128093ull, // bp12, 44100 Hz
    8952719098038087497ull, // bp12, 192000 Hz
    16532439433671612806ull, // hp12, 44100 Hz
    10771254856606044043ull, // hp12, 192000 Hz
    17817354050799382869ull, // notch12, 44100 Hz
    6693479304773958952ull, // notch12, 192000 Hz
    3940859200028848899ull, // lpShelf, 44100 Hz
    2090735360254339740ull, // lpShelf, 192000 Hz
    7220391296840304874ull, // hpShelf, 44100 Hz
    2043633460484546899ull, // hpShelf, 192000 Hz
    12733495648016907090ull, // bpPeak, 44100 Hz
    6230134798383747425ull, // bpPeak, 192000 Hz
    18416113891810288809ull, // satLimit, 44100 Hz
    14075016757891033642ull, // satLimit, 192000 Hz
    4636984488717325269ull, // distort, 44100 Hz
    5412560824442561030ull, // distort, 192000 Hz
    6357921745509610353ull, // modernSoftComp, 44100 Hz
    16971861846453694292ull, // modernSoftComp, 192000 Hz
    27478189728299206ull, // tapeSat, 44100 Hz
    13933569730622480693ull, // tapeSat, 192000 Hz
    8946367058581362244ull, // roomVerb, 44100 Hz
    9675365028780834825ull, // roomVerb, 192000 Hz
    6239719683557589707ull, // hallVerb, 44100 Hz
    14854824962713951183ull, // hallVerb, 192000 Hz
    16127581805426613550ull, // plateVerb, 44100 Hz
    8599244388243593404ull, // plateVerb, 192000 Hz
    12691361241845347315ull, // ambienceVerb, 44100 Hz
    7723344344349160311ull, // ambienceVerb, 192000 Hz
    12184183331255340390ull, // magicDistort, 44100 Hz
    6958123024053904046ull, // magicDistort, 192000 Hz
};
static_assert(std::size(kAsleepPrints) == 2 * std::size(sPlugSwitchCases), "a print for every case at both rates");

} // namespace

// Each plug switched off while the chain sleeps between two sounds and on
// again while it sleeps after the second: nothing sounds before either
// switch, so neither fades, and the plug plays the sounds after them as it
// always did, sample for sample.
TEST(PlugSwitch, APlugSwitchedWhileTheChainSleepsPlaysAsItAlwaysDid)
{
    std::size_t print = 0;
    for (const sPlugSwitchCase& c : sPlugSwitchCases)
        for (const double rate : {44100.0, 192000.0})
        {
            SCOPED_TRACE(testing::Message() << c.fPlug << ", " << rate << " Hz");
            const std::size_t second = blockAt(rate, 5.0);
            const std::size_t third = blockAt(rate, 10.0);
            const std::size_t sound = blockAt(rate, 0.3);
            sRun run{.fRate = rate,
                           .fMoves = {{second - sound, 0.0f}, {third - sound, 1.0f}},
                           .fSilences = {{sound, second}, {second + sound, third}},
                           .fFrames = third + sound};
            bool asleep = true;
            const uint64_t played = StopTail::fingerprintOf(playSwitched(c, false, run, &asleep));
            EXPECT_TRUE(asleep) << "the chain sleeps at both switches";
            EXPECT_EQ(played, kAsleepPrints[print]);
            ++print;
        }
}
