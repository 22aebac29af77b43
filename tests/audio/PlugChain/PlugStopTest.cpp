// Every plug, run in a one-plug chain the way the chain block runs it, at a
// stop: a burst, then digital silence (zeros flagged silent) against the same
// burst then a -140 dBFS floor; and at the wake after it slept.
#include <gtest/gtest.h>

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
};

// Every name of the plug factory, each set so that what it keeps of the
// burst (filter memories, lines, envelopes, reverberation) shows after it.
const sPlugStopCase sPlugStopCases[] = {
    {"gain", {{"gain", "0.7"}, {"db", "-3"}}},
    {"kwgain", {{"x", "1"}, {"n", "0"}, {"k", "0"}}},
    {"delay", {{"time", "30"}, {"maxTime", "100"}}},
    {"panWidth", {{"pan", "0.3"}, {"width", "0.5"}}},
    {"lp6", {{"freq", "60"}}},
    {"hp6", {{"freq", "2000"}}},
    {"lp12", {{"freq", "2000"}, {"q", "4"}}},
    {"bp12", {{"freq", "1000"}, {"q", "3"}}},
    {"hp12", {{"freq", "1500"}, {"q", "4"}}},
    {"notch12", {{"freq", "1000"}, {"q", "2"}}},
    {"lpShelf", {{"freq", "1000"}, {"q", "2"}, {"db", "12"}}},
    {"hpShelf", {{"freq", "3000"}, {"q", "1"}, {"db", "-12"}}},
    {"bpPeak", {{"freq", "1000"}, {"q", "3"}, {"db", "12"}}},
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
      {"mix", "100"}, {"shape", "3"}}},
};

/// Burst A: 20 cycles at 44.1 kHz, ending at a zero crossing inside a block;
/// burst B 5 s later, long after every tail has run out.
constexpr StopTail::sStopTiming kTiming{44100.0, 4410, 3445 * 64};
constexpr std::size_t kEnd = kTiming.fWakeAt + kTiming.fBurstFrames + 22050;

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
/// block before burst B.
StopTail::tChannels play(const sPlugStopCase& iCase, bool iStereo, StopTail::eStopRun iRun, bool& oSlept)
{
    PlugChainTest::sModel model;
    auto chain = model.parse(tableOf(iCase), iStereo);
    chain->Prepare(static_cast<float>(kTiming.fRate), 64, iStereo);
    const int channels = iStereo ? 2 : 1;
    StopTail::tChannels played(static_cast<std::size_t>(channels));
    sBlock block[2];
    for (std::size_t start = 0; start < kEnd; start += 64)
    {
        bool silent = iRun != StopTail::eStopRun::kZeros;
        for (int c = 0; c < channels; ++c)
            for (std::size_t k = 0; k < 64; ++k)
            {
                block[c].fSamples[k] = StopTail::stopInput(iRun, kTiming, c, start + k);
                silent = silent && block[c].fSamples[k] == 0.0f;
            }
        chain->Process(64, false, silent, block[0].fSamples, block[channels - 1].fSamples);
        if (start + 64 == kTiming.fWakeAt)
            oSlept = silent;
        for (int c = 0; c < channels; ++c)
            for (std::size_t k = 0; k < 64; ++k)
                played[static_cast<std::size_t>(c)].push_back(silent ? 0.0f : block[c].fSamples[k]);
    }
    return played;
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
            const StopTail::sStopMeasures m = StopTail::measureStop(runs, stereo ? 2 : 1, kTiming);
            EXPECT_LE(m.fStopStep, m.fBurstStep + 2.0f * m.fTailBound);
            EXPECT_LE(m.fTail, m.fTailBound);
            EXPECT_LE(m.fRanOn, m.fTailBound);
            EXPECT_TRUE(slept[static_cast<int>(StopTail::eStopRun::kSilence)]) << "the plug sleeps before burst B";
            EXPECT_LE(m.fWake, m.fWakeBound);
        }
}
