/*
 * Checks the flutter block against a second computation of its gains in double precision. A case
 * is a set of parameter changes over shared defaults; the fixture writes them for a fresh block,
 * feeds it a constant 1.0 so that the output samples are the gains themselves, and steps the model
 * through the same number of 64-frame batches. The model carries phases and previous values from
 * call to call, so its batches must run in order from the first. Further tests cover bypass, the
 * LFO reset, the gliding stereo lead and the steering curve.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "EffectTestSupport.h"
#include "Effects/FlutterBlock.h"

using Block::cFlutterBlock;
using EffectTest::EffectGraph;

namespace {

using tParams = std::map<std::string, double>;

/// The flutter gains in double precision, straight from the block's
/// description, for parameters that stay constant after prepare.
class cFlutterModel
{
public:
    cFlutterModel(const tParams& iParams, bool iMono, double iRate) : fP(iParams), fMono(iMono), fRate(iRate) {}

    // A smoothstep over -0.1 to 1.1, held at 1 above it. For 0, t is 1/12 and the result 0.0197;
    // 0.5 gives 0.5 and 1 gives 0.9803. There is no lower clamp, so the callers pass absolute
    // values.
    static double steer(double iV)
    {
        if (iV > 1.1)
            return 1.0;
        const double t = (iV + 0.1) / 1.2;
        return t * t * (3.0 - 2.0 * t);
    }

    /// Gains of one batch: [channel][frame]; also the values the feeds get.
    void batch(std::vector<double> oGains[2], std::vector<double> oViz[2])
    {
        // A stronger steering signal takes depth away: the defaults give 0.5 * (1 - 0.5) = 0.25.
        const double depth = p("Depth") * (1.0 - steer(std::fabs(p("DepthSteerSig"))));
        const bool stereoWear = !fMono && p("WearPanEnable") == 1.0;
        const double sg = steer(std::fabs(p("WearGain")));
        const double wd = p("WearDepth");
        double wear[2] = {fWear[0], fWear[1]};
        // Without stereo wear both channels read wear[0], and wear[1] just keeps its old value.
        // The defaults give 1 - 0.9803 = 0.0197, raised to the floor of 0.031.
        if (!stereoWear)
            wear[0] = clamp(1.0 - sg * wd, 0.031, 1.0);
        else
        {
            // The pan eases the wear on one side only. With pan -0.5 and gain 0.3, steer gives
            // 0.2593: the left takes the full wear and gets 0.7407, the right takes half of it and
            // gets 0.8704.
            wear[0] = clamp(1.0 - (1.0 - clamp(p("WearPan"), 0.0, 1.0)) * sg * wd, 0.031, 1.0);
            wear[1] = clamp(1.0 - (clamp(p("WearPan"), -1.0, 0.0) + 1.0) * sg * wd, 0.031, 1.0);
        }
        // Only the first batch turns StereoPhase into a lead of half its value, wrapped to [0, 1):
        // 1.0 gives 0.5. Later batches advance the phases they have.
        if (fFirst)
        {
            fPhase[0] = 0.0;
            fPhase[1] = p("StereoPhase") * 0.5 - std::floor(p("StereoPhase") * 0.5);
            fFirst = false;
        }
        // This is the depth ramp at r = 1, the frame before the last, so a depth falling to 0
        // keeps the LFO on for the batch of the fall. While it is off the phases stand still.
        const bool lfoOn = (fPrevDepth - depth) / 64.0 + depth > 0.0;
        // The lift takes the batch's final depth, not the ramp. At depth 0.25 it is 1.103, so the
        // settled gain swings between 1.103 and 0.827.
        const double lift = 1.0 + 0.41253754 * depth;
        const double steerValue = clamp(p("DropOutSteerSig"), 0.0, 1.0);
        const double mx = p("DropOutsMax");
        const double mn = p("DropOutsMin");
        const double window = 1.0 / (mx - mn);
        const double pan = clamp(p("WearPan") * 0.5, -1.0, 1.0);
        // A linear glide from the last batch's value: r = 63 is 1/64 of the way and r = 0 is the
        // new value itself, so the next batch starts where this one ended.
        auto ramp = [](double iNew, double iPrev, int iR) { return iNew + iR * (iPrev - iNew) / 64.0; };
        const int channels = fMono ? 1 : 2;
        for (int k = 0; k < 64; ++k)
        {
            const int r = 63 - k;
            double smallest = 1.0;
            for (int c = 0; c < channels; ++c)
            {
                double g = 1.0;
                if (lfoOn)
                {
                    const double l = std::sin(2.0 * M_PI * fPhase[c]);
                    fPhase[c] += 8.0 / fRate;
                    fPhase[c] -= std::floor(fPhase[c]);
                    g = (1.0 + (l - 1.0) * 0.5 * ramp(depth, fPrevDepth, r)) * lift;
                }
                if (wd != 0.0)
                {
                    const int w = stereoWear && c == 1 ? 1 : 0;
                    g *= clamp(ramp(wear[w], fPrevWear[w], r), 0.0, 1.0);
                }
                if (p("DropOutsAmount") != 0.0)
                {
                    const double lo = ramp(mn, fPrevMin, r);
                    const double hi = ramp(mx, fPrevMax, r);
                    const double d = ramp(steerValue, fPrevSteer, r);
                    const double t = d < lo ? lo : (d > hi ? hi : d);
                    // The steer's place in the window, 0 at the lower edge and 1 at the upper once
                    // the ramps have settled. Steer 0.5 in a window from 0.25 to 0.75 gives 2 *
                    // 0.25 = 0.5; below the window the result is 0, which is silence.
                    double x = ramp(window, fPrevWindow, r) * (t - lo);
                    // Equal limits make the window infinite and its ramp infinity minus infinity,
                    // a NaN; the dropout then leaves the gain alone.
                    if (!std::isfinite(x))
                        x = 1.0;
                    if (!stereoWear)
                        g *= x;
                    else
                    {
                        // The dropout pan is half the wear pan, and a negative one eases the left
                        // channel. With WearPan -0.5 and x = 0.5, q is -0.25: the left gets 1 -
                        // 0.75 * 0.5 = 0.625 and the right 0.5.
                        const double q = ramp(pan, fPrevPan, r);
                        const double y = c == 0 ? 1.0 - (clamp(q, -1.0, 0.0) + 1.0) * (1.0 - x)
                                                : 1.0 - (1.0 - clamp(q, 0.0, 1.0)) * (1.0 - x);
                        g *= clamp(y, 0.0, 1.0);
                    }
                }
                oGains[c].push_back(g);
                if (stereoWear)
                    oViz[c].push_back(g);
                smallest = std::min(smallest, g);
            }
            // In mono the second channel passes as it came, so its expected gain is 1.
            if (fMono)
                oGains[1].push_back(1.0);
            // With shared wear both feeds get the lower gain of the channels in use; with stereo
            // wear each channel has already filled its own.
            if (!stereoWear)
            {
                oViz[0].push_back(smallest);
                oViz[1].push_back(smallest);
            }
        }
        fPrevDepth = depth;
        fPrevSteer = steerValue;
        fPrevWear[0] = wear[0];
        fPrevWear[1] = wear[1];
        fWear[0] = wear[0];
        fWear[1] = wear[1];
        fPrevMax = mx;
        fPrevMin = mn;
        fPrevWindow = window;
        fPrevPan = pan;
    }

private:
    static double clamp(double iV, double iLo, double iHi) { return iV < iLo ? iLo : (iV > iHi ? iHi : iV); }
    // at() throws for an absent name, so defaults() has to list each name the model reads.
    double p(const std::string& iName) const { return fP.at(iName); }

    tParams fP;
    bool fMono;
    double fRate;
    bool fFirst = true;
    double fPhase[2] = {0.0, 0.0};
    double fWear[2] = {1.0, 1.0};
    double fPrevDepth = 0.0, fPrevSteer = 0.0, fPrevMax = 0.0, fPrevMin = -0.1, fPrevWindow = 0.0, fPrevPan = 0.0;
    // Starting at 0 makes the first batch fade in, from 1/64 of the wear gain up to all of it.
    double fPrevWear[2] = {0.0, 0.0};
};

tParams defaults()
{
    return {{"Depth", 0.5},          {"DepthSteerSig", 0.5},  {"StereoPhase", 0.0},   {"WearGain", 1.0},
            {"WearPan", 1.0},        {"WearPanEnable", 0.0},  {"WearDepth", 1.0},     {"DropOutSteerSig", 1.0},
            {"DropOutsMax", 1.0},    {"DropOutsMin", 0.0},    {"DropOutsAmount", 0.0}};
}

struct sFlutterCase
{
    const char* fName;
    tParams fChanges;
    bool fMono;
};

class Flutter : public EffectGraph
{
protected:
    /// A fresh block with the case's parameters, run for iBatches beside the
    /// model; the model's gains and feed values come back.
    std::shared_ptr<cFlutterBlock> runCase(const sFlutterCase& iCase, const std::string& iArguments, int iBatches,
                                           std::vector<double> oGains[2], std::vector<double> oViz[2])
    {
        // Needed for each case: the model begins at phase 0 with its ramps at their start values,
        // which matches only a block that has not run yet. The model appends to the vectors, so
        // callers pass empty ones.
        restart();
        auto block = chain<cFlutterBlock>("cFlutter", (iCase.fMono ? "mono," : "") + iArguments,
                                          EffectTest::constant(1.0));
        tParams params = defaults();
        for (const auto& change : iCase.fChanges)
            params[change.first] = change.second;
        for (const auto& param : params)
            set("Fx_" + param.first, static_cast<float>(param.second));
        prepare(44100.0f);
        run(iBatches);
        cFlutterModel model(params, iCase.fMono, 44100.0);
        for (int b = 0; b < iBatches; ++b)
            model.batch(oGains, oViz);
        return block;
    }
};

} // namespace

TEST_F(Flutter, GainsFollowTheDipWearAndDropoutLaws)
{
    const sFlutterCase cases[] = {
        {"defaults", {}, false},
        {"wear only", {{"Depth", 0.0}}, false},
        {"steer at the window top", {{"DropOutsAmount", 1.0}, {"DropOutSteerSig", 1.0}}, false},
        {"steer below the window", {{"DropOutsAmount", 1.0}, {"DropOutSteerSig", 0.2}, {"DropOutsMin", 0.5},
                                    {"DropOutsMax", 0.8}}, false},
        {"steer inside the window", {{"DropOutsAmount", 1.0}, {"DropOutSteerSig", 0.5}, {"DropOutsMin", 0.25},
                                     {"DropOutsMax", 0.75}}, false},
        {"empty window", {{"DropOutsAmount", 1.0}, {"DropOutSteerSig", 0.6}, {"DropOutsMin", 0.5},
                          {"DropOutsMax", 0.5}}, false},
        {"stereo wear panned", {{"WearPanEnable", 1.0}, {"WearPan", -0.5}, {"WearGain", 0.3},
                                {"DropOutsAmount", 1.0}, {"DropOutSteerSig", 0.5}}, false},
        {"stereo phase", {{"StereoPhase", 1.0}, {"WearDepth", 0.0}, {"Depth", 1.0}, {"DepthSteerSig", 0.0}}, false},
        {"mono ignores stereo wear", {{"WearPanEnable", 1.0}, {"WearPan", -1.0}}, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.fName);
        std::vector<double> gains[2];
        std::vector<double> viz[2];
        // Twelve batches are 768 frames, 0.14 of a cycle at 8 Hz. The first batch tests the ramps
        // from the start values, the others the settled gains.
        runCase(c, "", 12, gains, viz);
        for (int ch = 0; ch < 2; ++ch)
            for (std::size_t n = 0; n < gains[ch].size(); ++n)
                ASSERT_NEAR(fOutput[ch][n], gains[ch][n], 2e-3) << "channel " << ch << " frame " << n;
    }
}

TEST_F(Flutter, HistoriesGetTheSmallestAppliedGainOfEachInterval)
{
    const sFlutterCase cases[] = {
        {"shared gains", {{"DropOutsAmount", 1.0}, {"DropOutSteerSig", 0.5}}, false},
        {"stereo wear", {{"WearPanEnable", 1.0}, {"WearPan", 0.5}, {"WearGain", 0.4}}, false},
        {"mono", {}, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.fName);
        std::vector<double> gains[2];
        std::vector<double> viz[2];
        runCase(c, "size,4", 16, gains, viz); // 512 frames per point at 44.1 kHz
        for (int feed = 0; feed < 2; ++feed)
            for (int point = 0; point < 2; ++point)
            {
                const auto first = viz[feed].begin() + point * 512;
                // Smallest by magnitude, but with its sign kept.
                const double expected = *std::min_element(first, first + 512, [](double a, double b) {
                    return std::fabs(a) < std::fabs(b);
                });
                // Sixteen batches fill two of the four points and the newest sits last, so point 0
                // is read from slot 2 and point 1 from slot 3.
                const std::string slot = "Fx_AudioVizHistory_" + std::to_string(feed + 1) + "_" +
                                         std::to_string(point + 2);
                EXPECT_NEAR(get(slot), expected, 2e-3) << slot;
            }
        EXPECT_EQ(get("Fx_AudioVizNonSilenceTick_1"), 16.0f);
    }
}

TEST_F(Flutter, OffOrSilentBatchesPassUntouchedAndWithoutSizeNoFeedRuns)
{
    auto block = chain<cFlutterBlock>("cFlutter", "", EffectTest::noise(0.5));
    // The gain travels beside the samples: a block that is off must hand on 0.5 itself, and the
    // output is compared with gain times sample.
    fSource->fGain = 0.5f;
    set("Fx_Enable", 0.0f);
    prepare(44100.0f);
    EXPECT_EQ(run(2).back(), 0.5f);
    for (std::size_t n = 0; n < fOutput[0].size(); ++n)
        ASSERT_EQ(fOutput[0][n], 0.5f * fSource->sample(0, static_cast<int>(n)));
    set("Fx_Enable", 1.0f);
    fSource->fGain = 0.0f;
    EXPECT_EQ(run(2).back(), 0.0f);
    EXPECT_FALSE(block->getFeed(0).isActive());
    EXPECT_FALSE(has("Fx_AudioVizHistory_1"));
}

TEST_F(Flutter, ResetCounterPutsBothLfosAtAQuarterCycle)
{
    auto block = chain<cFlutterBlock>("cFlutter", "", EffectTest::constant(1.0));
    set("Fx_StereoPhase", 0.5f);
    prepare(44100.0f);
    run(3);
    EXPECT_NE(block->getLfo(0).fPhase, block->getLfo(1).fPhase);
    set("FX_ResetCounter", 1.0f);
    // The phases can be compared exactly because no frame runs after the reset; one batch would
    // move them by 64 * 8 / 44100 = 0.0116. At a quarter cycle the sine is 1, the top of the
    // gain's swing.
    startBatch(fTick); // delivers the change only
    EXPECT_EQ(block->getLfo(0).fPhase, 0.25f);
    EXPECT_EQ(block->getLfo(1).fPhase, 0.25f);
}

// A moved "StereoPhase" once restarted both LFOs, a step in each channel's
// gain (12 times the gain's own step at 44.1 kHz, 144 times at 192 kHz).
// Now the LFOs run on as if nothing moved, and the second one's lead glides
// (10 ms, 441 frames here) to half the new value, where it then stands as
// a held lead does (the two phases, summed apart, part by roundings); after "FX_ResetCounter" (no lead) a move glides from no
// lead to the new value's whole lead.
TEST_F(Flutter, AMovedStereoPhaseGlidesTheSecondLfosLeadWhileBothRunOn)
{
    struct sLeadCase
    {
        float fFrom;
        float fTo;
        bool fResetFirst;
    };
    const sLeadCase cases[] = {{0.0f, 1.0f, false}, {1.0f, 0.0f, false}, {0.3f, 0.5f, false}, {0.5f, 0.3f, true}};
    // The second LFO's phase less the first's, in [0, 1).
    const auto leadOf = [](const cFlutterBlock& iBlock) {
        const double lead = static_cast<double>(iBlock.getLfo(1).fPhase) - iBlock.getLfo(0).fPhase;
        return lead - std::floor(lead);
    };
    // Two phases summed apart part by a rounding per frame at most.
    constexpr double kRoundings = 1e-4;
    // The distance round the circle: leads of 0.99 and 0.01 are 0.02 apart, not 0.98.
    const auto apart = [](double iLead, double iExpected) {
        const double d = std::fabs(iLead - iExpected);
        return std::min(d, 1.0 - d);
    };
    for (const sLeadCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.fFrom << " -> " << c.fTo << (c.fResetFirst ? " after a reset" : ""));
        float heldPhases[2] = {};
        // The unmoved run must come first, as it records the phase the moved run is compared with.
        // Both render the same number of frames, so that comparison can be exact.
        for (const bool moved : {false, true})
        {
            restart();
            auto block = chain<cFlutterBlock>("cFlutter", "", EffectTest::constant(1.0));
            set("Fx_Depth", 1.0f);
            set("Fx_DepthSteerSig", 0.0f);
            set("Fx_StereoPhase", c.fFrom);
            prepare(44100.0f);
            run(3);
            const double before = c.fResetFirst ? 0.0 : 0.5 * c.fFrom;
            if (c.fResetFirst)
            {
                set("FX_ResetCounter", 1.0f);
                run(2);
            }
            EXPECT_LT(apart(leadOf(*block), before), kRoundings);
            if (moved)
                set("Fx_StereoPhase", c.fTo);
            // These are 128 of the 441 glide frames, about 29 percent of the way; the bounds of 10
            // and 50 percent leave room around that. The six batches that follow bring the total
            // to 512 frames, past the end of the glide.
            run(2);
            if (moved)
            {
                // Under way: between the leads, and nearer the old one.
                const double distance = apart(0.5 * c.fTo, before);
                EXPECT_GT(apart(leadOf(*block), before), 0.1 * distance);
                EXPECT_LT(apart(leadOf(*block), before), 0.5 * distance);
                EXPECT_LT(apart(leadOf(*block), 0.5 * c.fTo), distance);
            }
            run(6);
            EXPECT_LT(apart(leadOf(*block), moved ? 0.5 * c.fTo : before), kRoundings);
            // The first LFO runs on as it would have held.
            if (moved)
            {
                EXPECT_EQ(block->getLfo(0).fPhase, heldPhases[0]);
            }
            heldPhases[0] = block->getLfo(0).fPhase;
        }
    }
}

TEST_F(Flutter, SteeringCurveIsASmoothStepUpToOnePointOne)
{
    // The curve is symmetric about 0.5, so it lies as far above 0 at 0 as it lies below 1 at 1:
    // 17/864, about 0.0197.
    EXPECT_NEAR(cFlutterBlock::steer(0.0f), 0.0196759, 1e-6);
    EXPECT_NEAR(1.0f - cFlutterBlock::steer(1.0f), 0.0197, 1e-4);
    EXPECT_EQ(cFlutterBlock::steer(1.1f), 1.0f);
    EXPECT_EQ(cFlutterBlock::steer(5.0f), 1.0f);
    // NaN fails every ordered comparison, so a plain "greater than 1.1" test would let it through
    // into the polynomial; the block has to give 1 here.
    EXPECT_EQ(cFlutterBlock::steer(NAN), 1.0f);
}
