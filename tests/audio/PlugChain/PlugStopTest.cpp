// Every plug, run in a one-plug chain the way the chain block runs it, at a
// stop: a burst, then digital silence (zeros flagged silent) against the same
// burst then a -140 dBFS floor; and at the wake after it slept.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "PlugChainTestSupport.h"
#include "StopTail.h"

using PlugChainTest::sBlock;

namespace {

using tParams = std::vector<std::pair<const char*, const char*>>;

struct sPlugStopCase
{
    const char* fPlug;
    tParams fParams; ///< constant values, settings that give the plug a tail
    /// A parameter another user moves in the tail or while the plug sleeps.
    std::pair<const char*, float> fChange = {nullptr, 0.0f};
    /// A tail of more than 0.9 s: the moves table lets it sleep longer.
    bool fLongTail = false;
    /// The highest rate of the rates table; a case above it shows another
    /// unit's fault, named where the case stands.
    double fTopRate = 192000.0;
};

// Every name of the plug factory, each set so that what it keeps of the
// burst (filter memories, lines, envelopes, reverberation) shows after it.
const sPlugStopCase sPlugStopCases[] = {
    {"gain", {{"gain", "0.7"}, {"db", "-3"}}, {"gain", 0.3f}},
    {"kwgain", {{"x", "1"}, {"n", "0"}, {"k", "0"}}, {"x", 0.5f}},
    {"delay", {{"time", "30"}, {"maxTime", "100"}}, {"time", 60.0f}},
    {"panWidth", {{"pan", "0.3"}, {"width", "0.5"}}, {"width", 0.9f}},
    {"lp6", {{"freq", "60"}}, {"freq", 30.0f}},
    {"hp6", {{"freq", "2000"}}, {"freq", 500.0f}},
    {"lp12", {{"freq", "2000"}, {"q", "4"}}, {"freq", 500.0f}},
    {"bp12", {{"freq", "1000"}, {"q", "3"}}, {"q", 8.0f}},
    {"hp12", {{"freq", "1500"}, {"q", "4"}}, {"freq", 3000.0f}},
    {"notch12", {{"freq", "1000"}, {"q", "2"}}, {"freq", 300.0f}},
    {"lpShelf", {{"freq", "1000"}, {"q", "2"}, {"db", "12"}}, {"db", 0.0f}},
    {"hpShelf", {{"freq", "3000"}, {"q", "1"}, {"db", "-12"}}, {"db", 6.0f}},
    {"bpPeak", {{"freq", "1000"}, {"q", "3"}, {"db", "12"}}, {"freq", 200.0f}},
    // The lowest corner, where the rounding of the memories holds a
    // second-order filter's output above the ring-out level.
    {"hp12", {{"freq", "20"}, {"q", "4"}}, {"q", 1.0f}, true},
    {"bp12", {{"freq", "20"}, {"q", "3"}}, {"q", 6.0f}, true},
    {"lpShelf", {{"freq", "20"}, {"q", "2"}, {"db", "12"}}, {"q", 1.0f}, true},
    {"hpShelf", {{"freq", "20"}, {"q", "1"}, {"db", "-12"}}, {"db", 12.0f}, true},
    {"satLimit", {{"threshold", "-12"}}, {"threshold", -24.0f}},
    {"distort",
     {{"amount", "70"}, {"distDB", "12"}, {"distLP", "3000"}, {"lowFreq", "100"}, {"highFreq", "5000"},
      {"mix", "100"}, {"shape", "0"}},
     {"distLP", 800.0f}},
    {"modernSoftComp",
     {{"Threshold", "-30"}, {"Ratio", "4"}, {"Attack", "5"}, {"Release", "200"}, {"Make-up", "1"}},
     {"Release", 50.0f}, true},
    {"tapeSat", {{"Drive", "0.5"}, {"LowWarmth", "0.6"}, {"HighComp", "0.5"}}, {"Drive", 0.8f}},
    {"roomVerb", {{"Decay", "0.2"}, {"Damp", "0.3"}, {"Diffusion", "0.7"}}, {"Decay", 0.4f}, true},
    {"hallVerb", {{"Decay", "0.2"}, {"Damp", "0.3"}, {"Diffusion", "0.7"}}, {"Damp", 0.7f}, true},
    {"plateVerb", {{"Decay", "0.2"}, {"Damp", "0.3"}, {"Diffusion", "0.7"}}, {"Diffusion", 0.3f}, true},
    {"ambienceVerb", {{"Decay", "0.2"}, {"Damp", "0.3"}, {"Diffusion", "0.7"}}, {"Decay", 0.1f}, true},
    // Its bands ring out over more than 0.9 s from 48 kHz on. Above 48 kHz
    // the integrator's leak, its 44.1 kHz leak to the power rate / 44.1 kHz,
    // rounds to none, and only the rounding of the leak's smoother drains
    // the offset the burst left (9e-6 a frame at 96 kHz): hidden from the
    // output by the half-wave stage's high passes, it holds the plug awake
    // (at 96 kHz quiet 1.45 s after the stop, asleep at 8.5 s).
    {"magicDistort",
     {{"amount", "70"}, {"distDB", "12"}, {"distLP", "3000"}, {"lowFreq", "100"}, {"highFreq", "5000"},
      {"mix", "100"}, {"shape", "3"}},
     {"amount", 90.0f},
     true,
     48000.0},
    // Every plug at its extremes: the longest delay, the lowest corners at
    // the highest Q and gain, the most drive, the slowest release.
    {"delay", {{"time", "1000"}, {"maxTime", "1000"}}, {"time", 500.0f}, true},
    {"lp6", {{"freq", "20"}}, {"freq", 40.0f}},
    {"hp6", {{"freq", "20000"}}, {"freq", 20.0f}},
    {"hpShelf", {{"freq", "20000"}, {"q", "4"}, {"db", "24"}}, {"db", 12.0f}},
    {"satLimit", {{"threshold", "-40"}}, {"threshold", 0.0f}},
    {"distort",
     {{"amount", "100"}, {"distDB", "24"}, {"distLP", "20000"}, {"lowFreq", "20"}, {"highFreq", "20000"},
      {"mix", "100"}, {"shape", "2"}},
     {"amount", 50.0f}},
    {"modernSoftComp",
     {{"Threshold", "-60"}, {"Ratio", "8"}, {"Attack", "0.01"}, {"Release", "200"}, {"Make-up", "0"}},
     {"Ratio", 2.0f}, true},
    {"tapeSat", {{"Drive", "1"}, {"LowWarmth", "1"}, {"HighComp", "1"}, {"Bias", "1"}}, {"Drive", 0.2f}},
    {"plateVerb", {{"Decay", "0.2"}, {"Damp", "0"}, {"Diffusion", "1"}}, {"Damp", 0.5f}, true},
    {"magicDistort",
     {{"amount", "100"}, {"distDB", "24"}, {"distLP", "20000"}, {"lowFreq", "20"}, {"highFreq", "20000"},
      {"mix", "100"}, {"shape", "0"}},
     {"amount", 50.0f}},
};

/// Burst A: 20 cycles at 44.1 kHz, ending at a zero crossing inside a block;
/// burst B 5 s later, long after every tail has run out.
constexpr StopTail::sStopTiming kTiming{44100.0, 4410, 3445 * 64};

/// Burst B 1.6 s after burst A (4.3 s for a long tail); every plug sleeps
/// within 0.9 s of the stop (3.5 s), and the moves asleep come 0.4 s before
/// the wake.
constexpr StopTail::sStopTiming kPlugMoveTiming{44100.0, 4410, 1100 * 64};
constexpr StopTail::sStopTiming kLongPlugMoveTiming{44100.0, 4410, 2950 * 64};

/// What another user does around the stop: the plug's bypass on over a
/// span of frames, and its change made at a frame (0: none).
struct sPlugRunPlan
{
    StopTail::sStopTiming fTiming = kTiming;
    std::size_t fBypassFrom = 0;
    std::size_t fBypassTo = 0;
    std::size_t fChangeAt = 0;
    /// The input in place of the stop's (empty: the stop's).
    std::function<float(int, std::size_t)> fSound = {};
    /// The frame at which the plug must sleep already (0: none).
    std::size_t fAsleepBy = 0;
    /// What comes up to the stop, and where the run ends (by default with
    /// burst B: the measures look no further).
    StopTail::sLeadRun fLead;

    std::size_t end() const { return fLead.end(fTiming.fWakeAt + fTiming.fBurstFrames); }
};

std::string tableOf(const sPlugStopCase& iCase)
{
    std::string text = "plug\tparam\tvalue\tmin\tmax\tscale\tcurve\n";
    bool first = true;
    for (const auto& [name, value] : iCase.fParams)
    {
        text += std::string(first ? iCase.fPlug : "-") + "\t" + name + "\t" + value + "\n";
        first = false;
    }
    return text;
}

/// The one-plug chain's output, as the chain block runs it: a block of zeros
/// is flagged silent (but in the run that never tells), and stays zeros when
/// the chain leaves the flag set. oSlept: the chain left it set in the
/// block before burst B, and in the one before the plan's fAsleepBy.
/// oAsleepAt: the frame from which it stayed set until burst B (or the end).
StopTail::tChannels play(const sPlugStopCase& iCase, bool iStereo, StopTail::eStopRun iRun, bool& oSlept,
                         const sPlugRunPlan& iPlan = {}, std::size_t* oAsleepAt = nullptr)
{
    PlugChainTest::sModel model;
    auto chain = model.parse(tableOf(iCase), iStereo);
    const StopTail::sStopTiming& timing = iPlan.fTiming;
    chain->Prepare(static_cast<float>(timing.fRate), 64, iStereo);
    const int channels = iStereo ? 2 : 1;
    StopTail::tChannels played(static_cast<std::size_t>(channels));
    for (std::vector<float>& channel : played)
        channel.reserve(iPlan.end() + 64);
    sBlock block[2];
    oSlept = true;
    std::size_t asleepAt = 0;
    for (std::size_t start = 0; start < iPlan.end(); start += 64)
    {
        if (iPlan.fChangeAt != 0 && start == iPlan.fChangeAt)
            for (const tPlugPtr& plug : {chain->GetLeftPlug(0), chain->GetRightPlug(0)})
                plug->SetParam(plug->GetParamIndex(iCase.fChange.first), iCase.fChange.second);
        const bool bypass = start >= iPlan.fBypassFrom && start < iPlan.fBypassTo;
        bool silent = iRun != StopTail::eStopRun::kZeros;
        for (int c = 0; c < channels; ++c)
        {
            // A batch at once where it can: the tests' code compiles at -O0
            // under a sanitizer.
            float* samples = block[c].fSamples;
            if (iPlan.fSound)
                for (std::size_t k = 0; k < 64; ++k)
                    samples[k] = iPlan.fSound(c, start + k);
            else
                StopTail::stopInputInto(iRun, timing, c, start, samples, 64, iPlan.fLead.fLead);
            for (std::size_t k = 0; k < 64; ++k)
                silent = silent && samples[k] == 0.0f;
        }
        chain->Process(64, bypass, silent, block[0].fSamples, block[channels - 1].fSamples);
        // Burst B may begin inside its block: the block before it.
        const std::size_t waking = timing.fWakeAt / 64 * 64;
        if (start + 64 == waking || start + 64 == iPlan.fAsleepBy)
            oSlept = oSlept && silent;
        if (!silent && start < waking)
            asleepAt = start + 64;
        for (int c = 0; c < channels; ++c)
        {
            std::vector<float>& channel = played[static_cast<std::size_t>(c)];
            const std::size_t at = channel.size();
            channel.resize(at + 64);
            if (!silent)
                std::copy_n(block[c].fSamples, 64, channel.data() + at);
        }
        if (iPlan.fLead.endsAsleep(timing, asleepAt, start + 64))
            break;
    }
    if (oAsleepAt != nullptr)
        *oAsleepAt = asleepAt;
    return played;
}

/// The first table's checks: no step at the stop beyond the burst's own or
/// the floor-fed one's, the tail over digital silence and over the zeros as
/// over the floor (within the floor's effect, never more than the absolute
/// bound), a sleep before burst B, burst B as by the plug that ran on or one
/// that never heard burst A, and nothing before it.
void expectStopAndWakeHeld(const StopTail::sStopMeasures& iMeasures, const bool (&iSlept)[5])
{
    const StopTail::sStopMeasures& m = iMeasures;
    EXPECT_LE(m.fStopStep, m.fBurstStep + 2.0f * m.fTailBound);
    EXPECT_LE(m.fTail, m.fTailBound);
    EXPECT_LE(m.fRanOn, m.fTailBound);
    EXPECT_TRUE(iSlept[static_cast<int>(StopTail::eStopRun::kSilence)]) << "the plug sleeps before burst B";
    EXPECT_LE(m.fWake, m.fWakeBound);
    EXPECT_LE(m.fBeforeSound, m.beforeSoundBound()) << "out before burst B";
}

} // namespace

// The measures and their bounds are StopTail's (tests/support/StopTail.h).
// The burst ends at a zero crossing, so a plug that lets its state ring out
// steps no more after the stop than while the burst played, or than over the
// floor where the stop cuts nothing (give or take twice the floor's own
// effect, one for each sample of a step); over digital silence it plays what
// it plays over the floor, and what it plays over the zeros it runs on
// through, but for the floor's own effect; and it sleeps before burst B.
// Woken by burst B, it must play it as the same plug that ran on, or as one
// that never heard burst A, within the floor's effect there: a state the
// sleep kept from burst A would be heard, or a click, or a tail cut short.
TEST(PlugStop, EveryPlugRingsOutAtAStopAsOverAFloorAndWakesWithNothingKeptOfTheSound)
{
    for (const sPlugStopCase& c : sPlugStopCases)
        for (const bool stereo : {true, false})
        {
            SCOPED_TRACE(testing::Message() << c.fPlug << (stereo ? " stereo" : " mono"));
            StopTail::tChannels runs[5];
            bool slept[5] = {};
            for (int r = 0; r < 5; ++r)
                runs[r] = play(c, stereo, static_cast<StopTail::eStopRun>(r), slept[r]);
            expectStopAndWakeHeld(StopTail::measureStop(runs, stereo ? 2 : 1, kTiming), slept);
        }
}

namespace {

/// How far into their blocks the bursts of the rates table begin.
constexpr std::size_t kInsideBlock = 23;

/// The first table at iRate, stereo and mono, each burst 20 cycles of
/// 200 Hz and both starting 23 frames into a block, burst B at the moves
/// table's distance (1.6 s, 4.3 s for a long tail).
void expectEveryPlugAtRate(double iRate)
{
    for (const sPlugStopCase& c : sPlugStopCases)
        for (const bool stereo : {true, false})
        {
            if (iRate > c.fTopRate)
                continue;
            SCOPED_TRACE(testing::Message() << iRate << " Hz, " << c.fPlug << " " << c.fParams[0].second
                                            << (stereo ? " stereo" : " mono"));
            const StopTail::sStopTiming timing =
                StopTail::timingAt(iRate, c.fLongTail ? kLongPlugMoveTiming : kPlugMoveTiming, kInsideBlock);
            sPlugRunPlan plan;
            plan.fTiming = timing;
            StopTail::tChannels runs[5];
            bool slept[5] = {};
            for (int r = 0; r < 5; ++r)
                runs[r] = play(c, stereo, static_cast<StopTail::eStopRun>(r), slept[r], plan);
            expectStopAndWakeHeld(StopTail::measureStop(runs, stereo ? 2 : 1, timing), slept);
        }
}

} // namespace

// The first table again at every rate the product meets, with the sounds
// starting inside a block: the same checks, and nothing out of the waking
// block before burst B that the plug fed zeros all along would not put out
// there (a tape saturation woken used to put out its cleared filters' start,
// up to 2e-5).
TEST(PlugStop, EveryPlugRingsOutAndWakesAsOverAFloorAt44kHzWithItsSoundsStartingInsideABlock)
{
    expectEveryPlugAtRate(44100.0);
}

TEST(PlugStop, EveryPlugRingsOutAndWakesAsOverAFloorAt48kHzWithItsSoundsStartingInsideABlock)
{
    expectEveryPlugAtRate(48000.0);
}

TEST(PlugStop, EveryPlugRingsOutAndWakesAsOverAFloorAt96kHzWithItsSoundsStartingInsideABlock)
{
    expectEveryPlugAtRate(96000.0);
}

TEST(PlugStop, EveryPlugRingsOutAndWakesAsOverAFloorAt192kHzWithItsSoundsStartingInsideABlock)
{
    expectEveryPlugAtRate(192000.0);
}

// What the lead table of StopTail says, for every plug of the table, mono:
// no longer tail for tiny values (1e-30, 1e-38) after the burst, nor for an
// impulse in its place.
TEST(PlugStop, NoPlugRingsLongerForTinyValuesOrAnImpulseBeforeTheStop)
{
    for (const sPlugStopCase& c : sPlugStopCases)
    {
        SCOPED_TRACE(testing::Message() << c.fPlug << " " << c.fParams[0].second);
        StopTail::expectNoLongerTailForTheLeads(
            [&](const StopTail::sLeadRun& iLead, StopTail::eStopRun iRun, std::size_t& oAsleepAt) {
                bool slept = false;
                return play(c, false, iRun, slept, {.fLead = iLead}, &oAsleepAt);
            });
    }
}

namespace {

/// Where a move falls: nowhere, in the tail, early in the sleep, while the
/// plug sleeps (and 64 blocks later), at burst B (and 8 blocks later).
enum class ePlugMoveAt
{
    kNever,
    kInTail,
    kEarlyAsleep,
    kAsleep,
    kLaterAsleep,
    kWake,
    kAfterWake,
};

/// What another user does around the stop in a run of the moves table: the
/// bypass on over a span, the case's change made at a place.
struct sPlugMove
{
    const char* fName;
    ePlugMoveAt fBypassFrom;
    ePlugMoveAt fBypassTo;
    ePlugMoveAt fChangeAt;
};

constexpr sPlugMove kPlugMoves[] = {
    {"bypassed in the tail", ePlugMoveAt::kInTail, ePlugMoveAt::kEarlyAsleep, ePlugMoveAt::kNever},
    {"bypassed asleep", ePlugMoveAt::kAsleep, ePlugMoveAt::kLaterAsleep, ePlugMoveAt::kNever},
    {"bypassed until the wake", ePlugMoveAt::kAsleep, ePlugMoveAt::kWake, ePlugMoveAt::kNever},
    {"bypassed at the wake", ePlugMoveAt::kWake, ePlugMoveAt::kAfterWake, ePlugMoveAt::kNever},
    {"changed in the tail", ePlugMoveAt::kNever, ePlugMoveAt::kNever, ePlugMoveAt::kInTail},
    {"changed asleep", ePlugMoveAt::kNever, ePlugMoveAt::kNever, ePlugMoveAt::kAsleep},
};


sPlugRunPlan planOf(const sPlugStopCase& iCase, const sPlugMove& iMove)
{
    sPlugRunPlan plan;
    plan.fTiming = iCase.fLongTail ? kLongPlugMoveTiming : kPlugMoveTiming;
    const std::size_t wake = plan.fTiming.fWakeAt;
    const std::size_t asleep = wake - 280 * 64;
    const std::size_t inTail = (plan.fTiming.fBurstFrames / 64 + 2) * 64;
    // A plug keeps what its memories held while it is bypassed (a filter's
    // residue, the magic distortion's bands) and plays it out when the
    // bypass ends, over the floor as over silence: at 20 Hz or through the
    // bands that takes up to 1.4 s, so such a bypass ends a quarter of the
    // way into the sleep.
    const std::size_t early = inTail + (asleep - inTail) / 4 / 64 * 64;
    const auto frameOf = [&](ePlugMoveAt iAt) -> std::size_t {
        const std::size_t frames[] = {0, inTail, early, asleep, asleep + 64 * 64, wake, wake + 8 * 64};
        return frames[static_cast<int>(iAt)];
    };
    plan.fBypassFrom = frameOf(iMove.fBypassFrom);
    plan.fBypassTo = frameOf(iMove.fBypassTo);
    plan.fChangeAt = frameOf(iMove.fChangeAt);
    // The plug must sleep before a move said to come while it sleeps.
    if (iMove.fBypassFrom == ePlugMoveAt::kAsleep || iMove.fChangeAt == ePlugMoveAt::kAsleep)
        plan.fAsleepBy = asleep;
    return plan;
}

} // namespace

// Every plug again, mono, with another user's moves around the stop: its
// bypass switched in the tail, while it sleeps and at the wake, and its
// change made in the tail and while it sleeps. The floor-fed, the zero-fed
// and the fresh runs see the same moves at the same blocks. The measures are
// the first table's; at the wake the bound on the step allows the step the
// zero-fed or the fresh plug makes by itself with the setting it now has.
TEST(PlugStop, EveryPlugRingsOutAndWakesAsOverAFloorWithItsBypassAndSettingsMovedAroundTheStop)
{
    for (const sPlugStopCase& c : sPlugStopCases)
        for (const sPlugMove& move : kPlugMoves)
        {
            SCOPED_TRACE(testing::Message() << c.fPlug << " " << c.fParams[0].second << ", " << move.fName);
            const sPlugRunPlan plan = planOf(c, move);
            StopTail::tChannels runs[5];
            bool slept[5] = {};
            for (int r = 0; r < 5; ++r)
                runs[r] = play(c, false, static_cast<StopTail::eStopRun>(r), slept[r], plan);
            const StopTail::sStopMeasures m = StopTail::measureStop(runs, 1, plan.fTiming);
            EXPECT_TRUE(slept[static_cast<int>(StopTail::eStopRun::kSilence)])
                << "the plug sleeps before the moves asleep and before burst B";
            StopTail::expectMovedStopHeld(m);
        }
}

namespace {

/// The fingerprints of the sound table, in the order of the plug table: the
/// stereo run's and then the mono run's output, as main's build gave them
/// (the second-order filters' since they run in the trapezoidal
/// state-variable form: held, within the rounding of their float output of
/// what they gave, and their change glides through that form; since a
/// setting moved glides, a group of four frames at a time in those filters,
/// frame by frame or in slices in the plugs that took it at once, the prints
/// of every plug whose change at block 100 glides so; since a distortion's
/// corners glide by ratio, the print of "distort" 70, whose distLP moves;
/// since a magic band's settings follow one smoothed amount while it moves,
/// the prints of "magicDistort" 70 and 100, whose amount moves).
const uint64_t kPlugSoundPrints[] = {
    7083758465055708118ull, // gain 0.7
    5810206467450954785ull, // kwgain 1
    3024083884876387544ull, // delay 30
    8112794355631782165ull, // panWidth 0.3
    8412705548978059153ull, // lp6 60
    1362590086559824036ull, // hp6 2000
    14689692196394801830ull, // lp12 2000
    4775731524514120984ull, // bp12 1000
    10160655925849708615ull, // hp12 1500
    10304270785176519169ull, // notch12 1000
    4241257141047981827ull, // lpShelf 1000
    15810875682057471497ull, // hpShelf 3000
    4074638980321702984ull, // bpPeak 1000
    12287742530018818753ull, // hp12 20
    8141334150570856346ull, // bp12 20
    5270391828684023242ull, // lpShelf 20
    2133780444598804841ull, // hpShelf 20
    14494053599602726976ull, // satLimit -12
    9039456893914536526ull, // distort 70
    2010532115253103662ull, // modernSoftComp -30
    5515220733002777874ull, // tapeSat 0.5
    7855635859812258842ull, // roomVerb 0.2
    1870806701756402641ull, // hallVerb 0.2
    4416986921439027918ull, // plateVerb 0.2
    2916391143832861513ull, // ambienceVerb 0.2
    6187272463903733328ull, // magicDistort 70
    12894315403630230811ull, // delay 1000
    3208094741542152225ull, // lp6 20
    12865895817010227095ull, // hp6 20000
    14456216911219396902ull, // hpShelf 20000
    1739688147706953316ull, // satLimit -40
    6638114299765636953ull, // distort 100
    3350916329481750305ull, // modernSoftComp -60
    14026001603419709186ull, // tapeSat 1
    11459935743743053290ull, // plateVerb 0.2
    2150565495721749238ull, // magicDistort 100
};
static_assert(std::size(kPlugSoundPrints) == std::size(sPlugStopCases), "a print for every plug of the table");

} // namespace

// Every plug of the table, stereo and mono, played a sound that never falls
// silent: its change made after 100 blocks, bypassed from 200 to 500, to
// 1000. Nothing of it is a stop: each plug gives exactly the samples it gave
// before its tails rang out over silence, after a bypass during sound too.
TEST(PlugStop, EveryPlugPlaysASoundThatNeverStopsAsItAlwaysDidThroughItsChangeAndBypass)
{
    for (std::size_t i = 0; i < std::size(sPlugStopCases); ++i)
    {
        const sPlugStopCase& c = sPlugStopCases[i];
        SCOPED_TRACE(testing::Message() << c.fPlug << " " << c.fParams[0].second);
        const sPlugRunPlan plan{.fBypassFrom = 200 * 64,
                                .fBypassTo = 500 * 64,
                                .fChangeAt = 100 * 64,
                                .fSound = StopTail::endlessSound,
                                .fLead = {.fEndAt = 1000 * 64}};
        StopTail::tChannels played;
        for (const bool stereo : {true, false})
        {
            bool slept = false;
            for (std::vector<float>& channel : play(c, stereo, StopTail::eStopRun::kFloor, slept, plan))
                played.push_back(std::move(channel));
        }
        EXPECT_EQ(StopTail::fingerprintOf(played), kPlugSoundPrints[i]);
    }
}

// Every plug of the table, stereo and mono, with a sample that is no number
// (NaN, an infinity) late in burst A, where it reaches every memory: it may
// play what it plays until the stop, but then it sleeps before burst B, and
// plays burst B as the plug that never heard burst A, or as the one that
// heard it clean, within the floor's effect there (as the first table's
// fWakeBound): a memory holding no number has nothing to ring out, and
// nothing of it may keep the plug awake or come back with the next sound.
TEST(PlugStop, NoPlugKeepsAMemoryThatIsNoNumberAwakeOrIntoTheNextSound)
{
    struct sPoisonCase
    {
        const char* fName;
        float fValue;
    };
    const sPoisonCase poisons[] = {
        {"NaN", std::numeric_limits<float>::quiet_NaN()},
        {"+infinity", std::numeric_limits<float>::infinity()},
        {"-infinity", -std::numeric_limits<float>::infinity()},
    };
    for (const sPlugStopCase& c : sPlugStopCases)
        for (const bool stereo : {true, false})
        {
            const StopTail::sStopTiming timing = c.fLongTail ? kLongPlugMoveTiming : kPlugMoveTiming;
            const auto runOf = [&](StopTail::eStopRun iRun, float iPoison, bool& oSlept) {
                sPlugRunPlan plan;
                plan.fTiming = timing;
                plan.fSound = [&, iRun, iPoison](int iChannel, std::size_t iFrame) {
                    return iFrame + 410 == timing.fBurstFrames && iRun == StopTail::eStopRun::kSilence
                               ? iPoison
                               : StopTail::stopInput(iRun, timing, iChannel, iFrame);
                };
                return play(c, stereo, iRun, oSlept, plan);
            };
            bool slept = false;
            const StopTail::tChannels floor = runOf(StopTail::eStopRun::kFloor, 0.0f, slept);
            const StopTail::tChannels louderFloor = runOf(StopTail::eStopRun::kLouderFloor, 0.0f, slept);
            const StopTail::tChannels clean = runOf(StopTail::eStopRun::kSilence, 0.0f, slept);
            const StopTail::tChannels fresh = runOf(StopTail::eStopRun::kFresh, 0.0f, slept);
            for (const sPoisonCase& poison : poisons)
            {
                SCOPED_TRACE(testing::Message() << c.fPlug << " " << c.fParams[0].second
                                                << (stereo ? " stereo, " : " mono, ") << poison.fName);
                bool poisonedSlept = false;
                const StopTail::tChannels poisoned =
                    runOf(StopTail::eStopRun::kSilence, poison.fValue, poisonedSlept);
                EXPECT_TRUE(poisonedSlept) << "the plug sleeps before burst B";
                const std::size_t wake = timing.fWakeAt;
                const std::size_t end = wake + timing.fBurstFrames;
                float fromFresh = 0.0f;
                float fromClean = 0.0f;
                float bound = 0.0f;
                std::size_t noNumbers = 0;
                for (std::size_t ch = 0; ch < poisoned.size(); ++ch)
                {
                    noNumbers += static_cast<std::size_t>(std::count_if(
                        poisoned[ch].begin() + static_cast<std::ptrdiff_t>(wake), poisoned[ch].end(),
                        [](float iSample) { return !std::isfinite(iSample); }));
                    fromFresh = std::max(fromFresh, StopTail::largestDifference(poisoned[ch], fresh[ch], wake, end));
                    fromClean = std::max(fromClean, StopTail::largestDifference(poisoned[ch], clean[ch], wake, end));
                    bound = std::max(bound, 2.0f * StopTail::largestDifference(louderFloor[ch], floor[ch], wake, end));
                }
                EXPECT_EQ(noNumbers, 0u) << "samples of burst B that are no number";
                EXPECT_TRUE(fromFresh <= bound || fromClean <= bound)
                    << "burst B " << fromFresh << " from the fresh plug's, " << fromClean << " from the clean one's";
            }
        }
}
