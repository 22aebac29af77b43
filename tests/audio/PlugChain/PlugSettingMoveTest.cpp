// Every continuous setting of every plug, mapped from a model key by a
// table row as a product hands it to a host, moved while a sound plays in a
// one-plug stereo chain run the way the chain block runs it: stepped up and
// down at once, ramped over 50 ms a batch at a time and over 4096-frame
// host blocks, at 44.1 and 192 kHz (the measures of
// tests/support/SettingMoves.h). Where it moves, a plug's output steps no
// further than its output held at either value steps. The second-order
// filters' corners swept by a host are held to the responses they pass in
// BiQuadPlugTest; here their Q and gain move.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "PlugChainRuns.h"
#include "SettingMoves.h"
#include "StopTail.h"
#include "SwitchSteps.h"

namespace {

using SettingMoves::eMove;

struct sPlugSettingMoveCase
{
    const char* fPlug;
    PlugChainTest::tPlugRows fParams; ///< constant values, so that the setting moved changes what the plug plays
    /// The setting moved and the two values it moves between.
    const char* fParam;
    float fFrom;
    float fTo;
    /// Why a row is not yet held to the bound (nullptr: it is).
    const char* fExpectedToFail = nullptr;
};

const sPlugSettingMoveCase sPlugSettingMoveCases[] = {
    {"gain", {}, "gain", 0.25f, 1.0f},
    {"gain", {}, "db", -12.0f, 0.0f},
    {"kwgain", {{"n", "0"}, {"k", "0"}}, "x", 0.05f, 1.0f},
    {"kwgain", {{"x", "0.5"}, {"k", "0"}}, "n", -20.0f, 0.0f},
    {"kwgain", {{"x", "0.5"}, {"n", "0"}}, "k", -20.0f, 0.0f},
    {"delay", {{"maxTime", "100"}}, "time", 33.0f, 60.0f},
    {"panWidth", {{"width", "0.5"}}, "pan", -0.8f, 0.8f},
    {"panWidth", {{"pan", "0.3"}}, "width", -1.0f, 1.0f},
    {"lp6", {}, "freq", 300.0f, 3000.0f},
    {"hp6", {}, "freq", 200.0f, 2000.0f},
    {"lp12", {{"freq", "300"}}, "q", 0.7f, 4.0f},
    {"bpPeak", {{"freq", "200"}, {"q", "3"}}, "db", -12.0f, 12.0f},
    {"lpShelf", {{"freq", "1000"}, {"q", "2"}}, "db", -12.0f, 12.0f},
    {"satLimit", {}, "threshold", -12.0f, 0.0f},
    {"distort", {{"distDB", "12"}, {"lowFreq", "100"}, {"highFreq", "5000"}, {"mix", "100"}}, "amount", 0.0f, 100.0f},
    {"distort", {{"amount", "70"}, {"lowFreq", "100"}, {"highFreq", "5000"}, {"mix", "100"}}, "distDB", -12.0f, 12.0f},
    {"distort", {{"amount", "70"}, {"distDB", "12"}, {"lowFreq", "100"}, {"highFreq", "5000"}, {"mix", "100"}},
     "distLP", 500.0f, 10000.0f},
    {"distort", {{"amount", "70"}, {"distDB", "12"}, {"highFreq", "5000"}, {"mix", "100"}}, "lowFreq", 50.0f, 1000.0f},
    {"distort", {{"amount", "70"}, {"distDB", "12"}, {"lowFreq", "100"}, {"mix", "100"}}, "highFreq", 300.0f, 10000.0f},
    {"distort", {{"amount", "70"}, {"distDB", "12"}, {"lowFreq", "100"}, {"highFreq", "5000"}}, "mix", 0.0f, 100.0f},
    {"distort", {{"amount", "70"}, {"lowFreq", "300"}, {"highFreq", "5000"}, {"mix", "100"}}, "passDB", -12.0f, 6.0f},
    {"distort", {{"amount", "70"}, {"distDB", "12"}, {"lowFreq", "100"}, {"highFreq", "5000"}, {"mix", "100"}},
     "refLevel", -12.0f, 6.0f},
    {"magicDistort", {{"distDB", "12"}, {"lowFreq", "100"}, {"highFreq", "5000"}, {"mix", "100"}, {"shape", "3"}},
     "amount", 0.0f, 100.0f},
    {"magicDistort", {{"amount", "70"}, {"lowFreq", "100"}, {"highFreq", "5000"}, {"mix", "100"}}, "distDB", -12.0f,
     12.0f},
    {"magicDistort", {{"amount", "70"}, {"distDB", "12"}, {"highFreq", "5000"}, {"mix", "100"}}, "lowFreq", 50.0f,
     1000.0f},
    {"magicDistort", {{"amount", "70"}, {"distDB", "12"}, {"lowFreq", "100"}, {"highFreq", "5000"}}, "mix", 0.0f,
     100.0f},
    {"magicDistort", {{"amount", "70"}, {"lowFreq", "300"}, {"highFreq", "5000"}, {"mix", "100"}}, "passDB", -12.0f,
     6.0f},
    {"modernSoftComp", {{"Ratio", "4"}, {"Attack", "5"}, {"Release", "200"}}, "Threshold", -40.0f, 0.0f},
    // With make-up, as the demo product sets it: lowered, the threshold
    // brought its make-up in while the detector measured the sound against
    // it anew at its attack, before the reduction (1.66 times the held
    // step at 44.1 kHz, 1.70 times at 192 kHz).
    {"modernSoftComp", {{"Ratio", "3"}, {"Attack", "8"}, {"Release", "150"}, {"Make-up", "1"}}, "Threshold", -50.0f,
     0.0f},
    {"modernSoftComp", {{"Threshold", "-30"}, {"Attack", "5"}, {"Release", "200"}}, "Ratio", 1.0f, 8.0f},
    {"modernSoftComp", {{"Threshold", "-30"}, {"Ratio", "4"}, {"Release", "200"}}, "Attack", 0.1f, 50.0f},
    {"modernSoftComp", {{"Threshold", "-30"}, {"Ratio", "4"}, {"Attack", "5"}}, "Release", 5.0f, 500.0f},
    {"modernSoftComp", {{"Threshold", "-30"}, {"Ratio", "4"}, {"Attack", "5"}, {"Release", "200"}}, "Output", -12.0f,
     6.0f},
    {"modernSoftComp", {{"Threshold", "-30"}, {"Ratio", "4"}, {"Attack", "5"}, {"Release", "200"}, {"Make-up", "1"}},
     "Make-upRef", -12.0f, 6.0f},
    {"tapeSat", {{"LowWarmth", "0.6"}, {"HighComp", "0.5"}}, "Drive", 0.0f, 1.0f},
    {"tapeSat", {{"Drive", "0.5"}, {"HighComp", "0.5"}}, "LowWarmth", 0.0f, 1.0f},
    {"tapeSat", {{"Drive", "0.5"}, {"LowWarmth", "0.6"}, {"HighComp", "0.5"}}, "LowFreq", 0.0f, 1.0f},
    {"tapeSat", {{"Drive", "0.5"}, {"LowWarmth", "0.6"}}, "HighComp", 0.0f, 1.0f},
    {"tapeSat", {{"Drive", "0.5"}, {"LowWarmth", "0.6"}, {"HighComp", "0.5"}}, "HighFreq", 0.0f, 1.0f},
    {"tapeSat", {{"Drive", "0.5"}, {"LowWarmth", "0.6"}, {"HighComp", "0.5"}}, "Bias", 0.0f, 1.0f},
    {"roomVerb", {{"Damp", "0.3"}, {"Diffusion", "0.7"}}, "Decay", 0.0f, 1.0f},
    {"roomVerb", {{"Decay", "0.5"}, {"Diffusion", "0.7"}}, "Damp", 0.0f, 1.0f},
    {"roomVerb", {{"Decay", "0.5"}, {"Damp", "0.3"}}, "Diffusion", 0.0f, 1.0f},
    {"hallVerb", {{"Damp", "0.3"}, {"Diffusion", "0.7"}}, "Decay", 0.0f, 1.0f},
    {"hallVerb", {{"Decay", "0.5"}, {"Diffusion", "0.7"}}, "Damp", 0.0f, 1.0f},
    {"hallVerb", {{"Decay", "0.5"}, {"Damp", "0.3"}}, "Diffusion", 0.0f, 1.0f},
    {"plateVerb", {{"Damp", "0.3"}, {"Diffusion", "0.7"}}, "Decay", 0.0f, 1.0f},
    {"plateVerb", {{"Decay", "0.5"}, {"Diffusion", "0.7"}}, "Damp", 0.0f, 1.0f},
    {"plateVerb", {{"Decay", "0.5"}, {"Damp", "0.3"}}, "Diffusion", 0.0f, 1.0f},
    {"ambienceVerb", {{"Damp", "0.3"}, {"Diffusion", "0.7"}}, "Decay", 0.0f, 1.0f},
    {"ambienceVerb", {{"Decay", "0.5"}, {"Diffusion", "0.7"}}, "Damp", 0.0f, 1.0f},
    {"ambienceVerb", {{"Decay", "0.5"}, {"Damp", "0.3"}}, "Diffusion", 0.0f, 1.0f},
};

/// The case's table, its setting mapped from the model key "P.Move": 0 is
/// the case's from, 1 its to, linearly between.
std::string moveTableOf(const sPlugSettingMoveCase& iCase)
{
    PlugChainTest::tPlugRows rows = iCase.fParams;
    rows.emplace_back(iCase.fParam,
                      "Move\t" + std::to_string(iCase.fFrom) + "\t" + std::to_string(iCase.fTo) + "\tlin");
    return PlugChainTest::plugTable(iCase.fPlug, rows);
}

/// The chain's output to the sound at iRate over iFrames, "P.Move" at
/// iStart from the first batch, then at each of iMoves.
StopTail::tChannels playMoved(const sPlugSettingMoveCase& iCase, double iRate, std::size_t iFrames, float iStart,
                              std::vector<SwitchSteps::sMove> iMoves)
{
    const SwitchSteps::sRun run{.fRate = iRate, .fMoves = std::move(iMoves), .fFrames = iFrames};
    return PlugChainTest::playChain(moveTableOf(iCase), "P.Move", iStart, true, run);
}

/// The row's name in the test's: plug and setting.
std::string nameOf(const testing::TestParamInfo<sPlugSettingMoveCase>& iInfo)
{
    std::string name = std::string(iInfo.param.fPlug) + "_" + iInfo.param.fParam + "_" + std::to_string(iInfo.index);
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

class PlugSettingMove : public testing::TestWithParam<sPlugSettingMoveCase>
{
};

void PrintTo(const sPlugSettingMoveCase& iCase, std::ostream* oStream)
{
    *oStream << iCase.fPlug << " " << iCase.fParam << " " << iCase.fFrom << " .. " << iCase.fTo;
}

/// The row's setting moved each of iMoves ways, up and down, at each of
/// iRates: no step beyond the output's own held at either value.
template <class tRates, class tMoves>
void expectMovesHeld(const sPlugSettingMoveCase& iCase, const tRates& iRates, const tMoves& iMoves)
{
    for (const double rate : iRates)
    {
        const std::size_t at = SwitchSteps::batchAt(rate, SettingMoves::kMoveSeconds);
        const std::size_t frames = at + static_cast<std::size_t>(SettingMoves::kLookSeconds * rate);
        const std::size_t settled = SwitchSteps::batchAt(rate, SettingMoves::kSettledSeconds);
        const float own = std::max(SettingMoves::largestStep(playMoved(iCase, rate, frames, 0.0f, {}), settled),
                                   SettingMoves::largestStep(playMoved(iCase, rate, frames, 1.0f, {}), settled));
        for (const eMove move : iMoves)
            for (const auto& [from, to] : {std::pair(0.0f, 1.0f), std::pair(1.0f, 0.0f)})
            {
                SCOPED_TRACE(testing::Message()
                             << iCase.fPlug << " " << iCase.fParam << " " << (from == 0.0f ? iCase.fFrom : iCase.fTo)
                             << " -> " << (to == 0.0f ? iCase.fFrom : iCase.fTo) << " (move " << static_cast<int>(move)
                             << "), " << rate << " Hz");
                const float step = SettingMoves::largestStep(
                    playMoved(iCase, rate, frames, from, SettingMoves::movesOf(move, at, from, to, rate)), at);
                SettingMoves::expectNoStepBeyondHeld(step, own);
            }
    }
}

} // namespace

// Taken in the batch it landed in, a setting stepped the output by the
// difference its two values make there (at 44.1 and 192 kHz: the saturating
// limiter's threshold by 11 and 77 times the held output's step, the
// distortions' gains by up to 38 and 135 times, the tape's warmth by 9 and
// 34 times, the ambience's decay by 11 times, the compressor's ratio a row
// of its table at a time by 6 and 30 times, a peak's gain a block at a time
// by 2.2 and 3.2 times). Now each glides (PlugChain/PlugSettingGlides.h, the
// filters' own ramp a group of four frames at a time), and no move steps
// the output beyond half again the steps it makes held at either end. One
// test per row, so that a row not yet held is skipped alone.
TEST_P(PlugSettingMove, NoPlugSettingMovedDuringSoundStepsFurtherThanTheOutputHeldAtEitherValue)
{
    const sPlugSettingMoveCase& c = GetParam();
    if (c.fExpectedToFail != nullptr)
        GTEST_SKIP() << c.fPlug << " " << c.fParam << " not yet held: " << c.fExpectedToFail;
    expectMovesHeld(c, SettingMoves::kMoveRates, SettingMoves::kMoves);
}

INSTANTIATE_TEST_SUITE_P(EveryPlug, PlugSettingMove, testing::ValuesIn(sPlugSettingMoveCases), nameOf);

namespace {

/// A distortion's setting moved with the split elsewhere: a curve or mode
/// (shape), where the middle band sits ("-": the plug's own corner), and
/// the setting moved.
struct sSplitMoveCase
{
    const char* fPlug;
    const char* fShape;
    const char* fLowFreq;
    const char* fHighFreq;
    const char* fParam;
    float fFrom;
    float fTo;
};

/// The split's corners moved from near the sound (200 Hz) across it and
/// back, with the curves and modes whose held steps hold still along the
/// way (the biased clip's steepest step varies with the split, held, by
/// more than the bound's slack).
const sSplitMoveCase sSplitMoveCases[] = {
    {"distort", "0", "100", "-", "highFreq", 250.0f, 12000.0f},
    {"distort", "2", "60", "-", "highFreq", 200.0f, 4000.0f},
    {"distort", "3", "100", "-", "highFreq", 300.0f, 10000.0f},
    {"distort", "0", "-", "8000", "lowFreq", 30.0f, 600.0f},
    {"distort", "3", "-", "5000", "lowFreq", 50.0f, 1000.0f},
    {"magicDistort", "3", "100", "-", "highFreq", 300.0f, 10000.0f},
    {"magicDistort", "2", "-", "3000", "lowFreq", 30.0f, 600.0f},
    {"magicDistort", "0", "-", "8000", "lowFreq", 50.0f, 1000.0f},
};

/// The other settings with the middle band narrow, wide and far above the
/// sound; the magic amount in every mode (the slew band's only as far as
/// its held step grows: it peaks near 60 and falls again).
const sSplitMoveCase sBesideSplitCases[] = {
    {"distort", "2", "20", "800", "amount", 0.0f, 100.0f},
    {"distort", "0", "400", "3000", "distDB", -12.0f, 12.0f},
    {"distort", "1", "1000", "10000", "refLevel", -12.0f, 6.0f},
    {"distort", "3", "150", "600", "distLP", 500.0f, 10000.0f},
    {"magicDistort", "0", "100", "5000", "amount", 0.0f, 100.0f},
    {"magicDistort", "1", "300", "3000", "amount", 0.0f, 40.0f},
    {"magicDistort", "2", "300", "3000", "amount", 0.0f, 100.0f},
    {"magicDistort", "3", "60", "10000", "amount", 0.0f, 100.0f},
};

/// Stepped, and swept a value per 64 frames.
constexpr eMove kStepAndSweep[] = {eMove::kStep, eMove::kRampByBatch};

/// The case moved up and down, stepped and swept, at every rate: no step
/// beyond the output's own held at either value.
void expectSplitCaseHeld(const sSplitMoveCase& iCase)
{
    PlugChainTest::tPlugRows rows = {{"shape", iCase.fShape}, {"amount", "70"}, {"distDB", "12"}, {"mix", "100"}};
    for (const auto& [name, value] : {std::pair("lowFreq", iCase.fLowFreq), std::pair("highFreq", iCase.fHighFreq)})
        if (std::string(value) != "-")
            rows.emplace_back(name, value);
    std::erase_if(rows, [&](const auto& iRow) { return iRow.first == std::string(iCase.fParam); });
    SCOPED_TRACE(testing::Message() << "shape " << iCase.fShape);
    expectMovesHeld({iCase.fPlug, rows, iCase.fParam, iCase.fFrom, iCase.fTo}, SwitchSteps::kRates, kStepAndSweep);
}

struct sPlugPauseCase
{
    sPlugSettingMoveCase fCase;
    /// Moved in the batch the sound comes back in, else 50 ms before it.
    bool fAtTheSound;
};

// The plugs' settings moved while the chain sleeps in a pause, or as the
// sound comes back.
const sPlugPauseCase sPlugPauseCases[] = {
    {{"gain", {}, "gain", 0.25f, 1.0f}, false},
    {{"gain", {}, "db", -12.0f, 0.0f}, true},
    {{"kwgain", {{"n", "0"}, {"k", "0"}}, "x", 0.05f, 1.0f}, true},
    {{"delay", {{"maxTime", "100"}}, "time", 33.0f, 60.0f}, false},
    {{"delay", {{"maxTime", "100"}}, "time", 33.0f, 60.0f}, true},
    {{"panWidth", {{"width", "0.5"}}, "pan", -0.8f, 0.8f}, false},
    {{"panWidth", {{"pan", "0.3"}}, "width", -1.0f, 1.0f}, true},
    {{"lp6", {}, "freq", 300.0f, 3000.0f}, false},
    {{"hp6", {}, "freq", 200.0f, 2000.0f}, true},
    {{"lp12", {{"freq", "300"}}, "q", 0.7f, 4.0f}, true},
    {{"bpPeak", {{"freq", "200"}, {"q", "3"}}, "db", -12.0f, 12.0f}, true},
    {{"lpShelf", {{"freq", "1000"}, {"q", "2"}}, "db", -12.0f, 12.0f}, true},
    {{"satLimit", {}, "threshold", -12.0f, 0.0f}, false},
    {{"satLimit", {}, "threshold", -12.0f, 0.0f}, true},
    {{"modernSoftComp", {{"Ratio", "4"}, {"Attack", "5"}, {"Release", "200"}}, "Threshold", -40.0f, 0.0f}, false},
    {{"modernSoftComp", {{"Ratio", "4"}, {"Attack", "5"}, {"Release", "200"}}, "Threshold", -40.0f, 0.0f}, true},
    {{"modernSoftComp",
      {{"Threshold", "-30"}, {"Ratio", "4"}, {"Attack", "5"}, {"Release", "200"}, {"Make-up", "1"}},
      "Make-upRef",
      -12.0f, 6.0f},
     true},
    {{"distort", {{"distDB", "12"}, {"lowFreq", "100"}, {"highFreq", "5000"}, {"mix", "100"}}, "amount", 0.0f, 100.0f},
     false},
    {{"distort", {{"distDB", "12"}, {"lowFreq", "100"}, {"highFreq", "5000"}, {"mix", "100"}}, "amount", 0.0f, 100.0f},
     true},
    {{"magicDistort", {{"amount", "70"}, {"distDB", "12"}, {"lowFreq", "100"}, {"highFreq", "5000"}}, "mix", 0.0f,
      100.0f},
     true},
    {{"tapeSat", {{"LowWarmth", "0.6"}, {"HighComp", "0.5"}}, "Drive", 0.0f, 1.0f}, false},
    {{"tapeSat", {{"LowWarmth", "0.6"}, {"HighComp", "0.5"}}, "Drive", 0.0f, 1.0f}, true},
    {{"tapeSat", {{"Drive", "0.5"}, {"HighComp", "0.5"}}, "LowWarmth", 0.0f, 1.0f}, true},
    {{"roomVerb", {{"Damp", "0.3"}, {"Diffusion", "0.7"}}, "Decay", 0.0f, 1.0f}, false},
    {{"plateVerb", {{"Decay", "0.5"}, {"Damp", "0.3"}}, "Diffusion", 0.0f, 1.0f}, true},
};

class PlugPauseSettingMove : public testing::TestWithParam<sPlugPauseCase>
{
};

void PrintTo(const sPlugPauseCase& iCase, std::ostream* oStream)
{
    PrintTo(iCase.fCase, oStream);
    *oStream << (iCase.fAtTheSound ? " at the sound" : " in the pause");
}

} // namespace

// A split corner glides by ratio (PlugChain/PlugSettingGlides.h): moved
// evenly in Hz, a corner set out from near the sound turned the middle
// band's phase within the glide's first frames, and the curve made of the
// band's quickened slope a step 1.28 times the held output's at 44.1 kHz.
// "magicDistort"'s integrator band follows the sum of a split moved under
// it within 2 ms (PlugChain/DistortionPlugs.h); kept, the sum's offset bent
// the band for 80 ms, 1.25 times the held step even gliding by ratio.
TEST(DistortionSplitMove, NoSplitCornerMovedStepsFurtherThanTheOutputHeldAtEitherValue)
{
    for (const sSplitMoveCase& c : sSplitMoveCases)
        expectSplitCaseHeld(c);
}

// Beside a split elsewhere, the other settings still glide as the table's
// rows do; a magic band's settings follow one smoothed amount while it
// moves (PlugChain/DistortionBands.h): smoothed apart, they overshot the
// band's net gain, 1.85 times the held step in the half-wave band.
TEST(DistortionSplitMove, NoSettingMovedBesideTheSplitStepsFurtherThanTheOutputHeldAtEitherValue)
{
    for (const sSplitMoveCase& c : sBesideSplitCases)
        expectSplitCaseHeld(c);
}

// A musician turns a setting during a pause, or automation sets it at the
// note: the note plays at the new value from its first frame, bit for bit
// as held there, not a glide from a value no one heard. Moved in the batch
// the sound came back in, a glided setting set out from the old value: the
// first 10 ms differed from the held output by up to 0.28 (the saturating
// limiter's threshold), 0.46 (the compressor's), 2.3 (its make-up
// reference), 2.0 (the distortion's amount, the tape's drive and warmth),
// 0.54 (the magic distortion's mix), 0.005 (the plate's diffusion). A plug
// skipped since it last ran (asleep, bypassed) now takes a new value at
// once (PlugChain/PlugSettingGlides.h). The plugs with a smoother of their
// own (the gains, pan and width, the one-pole filters, the delay's time)
// glided on through the pause and had not arrived when the sound came back
// 50 ms after the move (0.012 to 0.068 apart from the held output, the
// delay 0.92), nor of course at a move with the sound (0.27 to 1.0); over
// silence they now take a new value at once too. So do the second-order
// filters, whose own ramp set out at a move with the sound from the old
// corner, Q or gain (0.80 to 2.4 apart). One test per row.
TEST_P(PlugPauseSettingMove, ASettingMovedBeforeASoundComesBackPlaysItAsHeldFromItsFirstFrame)
{
    const sPlugSettingMoveCase& c = GetParam().fCase;
    for (const double rate : SettingMoves::kMoveRates)
    {
        const std::size_t back = SwitchSteps::batchAt(rate, SettingMoves::kMoveSeconds);
        const std::size_t frames = back + static_cast<std::size_t>(SettingMoves::kLookSeconds * rate);
        const std::size_t movedAt = GetParam().fAtTheSound ? back : SwitchSteps::batchAt(rate, 0.1);
        for (const auto& [from, to] : {std::pair(0.0f, 1.0f), std::pair(1.0f, 0.0f)})
        {
            SCOPED_TRACE(testing::Message() << c.fPlug << " " << c.fParam << " " << from << " -> " << to
                                            << " at frame " << movedAt << ", " << rate << " Hz");
            const SwitchSteps::sRun held{.fRate = rate, .fSilences = {{0, back}}, .fFrames = frames};
            SwitchSteps::sRun moved = held;
            moved.fMoves = {{movedAt, to}};
            const StopTail::tChannels heldRun = PlugChainTest::playChain(moveTableOf(c), "P.Move", to, true, held);
            const StopTail::tChannels movedRun = PlugChainTest::playChain(moveTableOf(c), "P.Move", from, true, moved);
            for (std::size_t channel = 0; channel < 2; ++channel)
                EXPECT_TRUE(std::equal(movedRun[channel].begin() + static_cast<std::ptrdiff_t>(back),
                                       movedRun[channel].end(),
                                       heldRun[channel].begin() + static_cast<std::ptrdiff_t>(back)))
                    << "channel " << channel;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(InAPause, PlugPauseSettingMove, testing::ValuesIn(sPlugPauseCases),
                         [](const testing::TestParamInfo<sPlugPauseCase>& iInfo) {
                             return nameOf(testing::TestParamInfo<sPlugSettingMoveCase>(iInfo.param.fCase, iInfo.index));
                         });

