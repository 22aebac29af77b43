/*
 * Compares a compressor block with formulas worked out independently in double precision. A test
 * sets the C_ parameters, builds a source feeding the block, runs batches of 64 frames and divides
 * output by input to get the gain in dB. Steady signals check the static curve, a level step
 * checks attack and release, and a separate tone checks the side chain. The remaining tests cover
 * the unconnected side chain, the enable switch and the value shown in the editor. Cases in a loop
 * call SetUp() again to start from a fresh store and graph.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "EffectChainSupport.h"
#include "Effects/SimpleCompBlock.h"

namespace {

constexpr double kCompRate = 44100.0;

class SimpleComp : public EffectTest::EffectChainGraph
{
protected:
    // Keeps the source in fSource, which gainDb() needs, so build() has to come first. iSourceGain
    // is the gain the source hands on beside its samples, not a factor already in them.
    std::shared_ptr<Block::cSimpleCompBlock> build(const EffectTest::tSignal& iSignal,
                                                   const std::string& iArguments = "", float iSourceGain = 1.0f)
    {
        fSource = signal("src", iSignal);
        fSource->fGain = iSourceGain;
        auto block = effect<Block::cSimpleCompBlock>("comp", "cSimpleComp", iArguments, "C_");
        chain("src", "comp");
        return block;
    }
    /// The block's gain in dB at a frame of channel 0.
    double gainDb(const EffectTest::tFrames& iOut, int iFrame, float iSourceGain = 1.0f) const
    {
        // Frame numbers count from the start of the signal, so iOut must begin at frame 0. The
        // source must not be zero at iFrame, which is why the quiet parts of the tests use 0.01
        // instead of silence.
        return 20.0 * std::log10(iOut[0][iFrame] / (iSourceGain * fSource->sample(0, iFrame)));
    }
    std::shared_ptr<RoutingTest::cSignalSource> fSource;
};

// The static curve in double precision: gain in dB for a detector level in dB.
double staticGainDb(double iLevelDb, double iThreshold, double iRatio, bool iGainComp)
{
    // The threshold spans 0 to -48 dB and the ratio 1:1 to 8:1. Threshold 0.5 and ratio 1 give t =
    // -24 dB and a slope of -0.875. A level of -6.02 dB is 17.98 dB over, so the gain is -15.73
    // dB; make-up adds a quarter of the reduction at 0 dB, 5.25 dB, which leaves -10.48 dB.
    const double t = -48.0 * iThreshold;
    const double slope = 1.0 / std::pow(8.0, iRatio) - 1.0;
    const double makeUp = iGainComp ? slope * t * 0.25 : 0.0;
    return std::max(iLevelDb - t, 0.0) * slope + makeUp;
}

struct sStaticCase
{
    const char* fArguments;
    float fThreshold;
    float fRatio;
    float fGainComp;
    float fAveraging;
    float fValue; ///< DC sample value
    float fSourceGain;
    double fLevelDb; ///< what the detector should see
};

// With averaging at 1 the detector takes the root of the summed channel squares: 0.5 on two
// channels gives sqrt(0.25 + 0.25) = 0.707, or -3.01 dB, while mono gives 0.5, or -6.02 dB. In the
// last row samples of 2 with a source gain of 0.25 must count as 0.5.
const sStaticCase kStaticCases[] = {
    {"", 0.0f, 0.5f, 1.0f, 1.0f, 0.5f, 1.0f, 20.0 * std::log10(std::sqrt(0.5))}, // defaults: below 0 dB
    {"", 0.5f, 1.0f, 1.0f, 0.0f, 0.5f, 1.0f, 20.0 * std::log10(0.5)},            // peak
    {"", 0.5f, 1.0f, 1.0f, 1.0f, 0.5f, 1.0f, 20.0 * std::log10(std::sqrt(0.5))}, // RMS sums both channels
    {"mono", 0.5f, 1.0f, 1.0f, 1.0f, 0.5f, 1.0f, 20.0 * std::log10(0.5)},         // RMS of one channel
    {"", 0.25f, 0.0f, 1.0f, 0.0f, 1.0f, 1.0f, 0.0},                                // 1:1
    {"", 0.75f, 0.5f, 0.0f, 0.0f, 1.0f, 1.0f, 0.0},                                // no make-up
    {"", 0.5f, 1.0f, 1.0f, 0.0f, 2.0f, 0.25f, 20.0 * std::log10(0.5)},            // lazy gain counts
};

} // namespace

TEST_F(SimpleComp, SteadyLevelsFollowTheStaticCurveWithRatioAndMakeUp)
{
    for (const sStaticCase& c : kStaticCases)
    {
        SCOPED_TRACE(testing::Message() << c.fArguments << " threshold " << c.fThreshold << " ratio " << c.fRatio
                                        << " averaging " << c.fAveraging << " value " << c.fValue);
        SetUp();
        set("C_Threshold", c.fThreshold);
        set("C_Ratio", c.fRatio);
        set("C_GainComp", c.fGainComp);
        set("C_Averaging", c.fAveraging);
        build(EffectTest::stepSignal(0, c.fValue), c.fArguments, c.fSourceGain);
        prepare(static_cast<float>(kCompRate));
        // 12800 frames, about 0.29 s, let the attack settle before the last frame is measured.
        const EffectTest::tFrames out = run(200);
        const double expected = staticGainDb(c.fLevelDb, c.fThreshold, c.fRatio, c.fGainComp > 0.0f);
        EXPECT_NEAR(gainDb(out, 200 * 64 - 1, c.fSourceGain), expected, 0.01);
    }
}

TEST_F(SimpleComp, AttackAndReleaseReachTheirTimeConstantsOnALevelStep)
{
    struct sCase
    {
        float fAttack;
        float fRelease;
    };
    const sCase cases[] = {{0.1133841f, 0.16453017f}, {0.3f, 0.05f}};
    for (const sCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "attack " << c.fAttack << " release " << c.fRelease);
        // The times are interpolated between square roots and then squared: attack runs from 0.5
        // ms to 0.5 s and release from 10 ms to 2 s. The first case gives 10 ms and 100 ms, the
        // second about 52 ms and 27 ms.
        const double attack = std::pow(std::sqrt(0.0005) + c.fAttack * (std::sqrt(0.5) - std::sqrt(0.0005)), 2.0);
        const double release = std::pow(std::sqrt(0.01) + c.fRelease * (std::sqrt(2.0) - std::sqrt(0.01)), 2.0);
        EXPECT_NEAR(Block::cSimpleCompBlock::attackSeconds(c.fAttack), attack, 1e-6);
        EXPECT_NEAR(Block::cSimpleCompBlock::releaseSeconds(c.fRelease), release, 1e-6);
        const int up = 4096;
        // The loud part lasts 2 s, many times the longest attack here, so the release starts from
        // the full reduction.
        const int down = up + 88200;
        SetUp();
        set("C_Threshold", 0.5f); // -24 dB
        set("C_Ratio", 1.0f);     // 8:1
        set("C_GainComp", 0.0f);
        set("C_Averaging", 0.0f);
        set("C_Attack", c.fAttack);
        set("C_Release", c.fRelease);
        // 0.01 is -40 dB, below the threshold of -24 dB, so the gain there is 0 dB; 1.0 is 24 dB
        // above it.
        build([=](int, int iFrame) { return iFrame >= up && iFrame < down ? 1.0f : 0.01f; });
        prepare(static_cast<float>(kCompRate));
        const EffectTest::tFrames out = run(down / 64 + 200);
        const double full = 24.0 * -0.875;
        const int attackFrames = static_cast<int>(attack * kCompRate);
        // The gain moves exponentially in dB, and the first loud frame already takes a step, hence
        // the + 1. After one time constant about 63 % of the -21 dB is reached, roughly -13.3 dB;
        // the release below has about 37 % left, roughly -7.7 dB.
        const double expectedAttack = full * (1.0 - std::exp(-(attackFrames + 1) / (attack * kCompRate)));
        EXPECT_NEAR(gainDb(out, up + attackFrames), expectedAttack, 0.05);
        EXPECT_NEAR(gainDb(out, down - 1), full, 0.01);
        const int releaseFrames = static_cast<int>(release * kCompRate);
        const double expectedRelease = full * std::exp(-(releaseFrames + 1) / (release * kCompRate));
        EXPECT_NEAR(gainDb(out, down + releaseFrames), expectedRelease, 0.05);
    }
}

TEST_F(SimpleComp, TheSideChainDrivesTheDetectorWithItsHighPassAndItsGain)
{
    struct sCase
    {
        float fHiPass;
        float fSideGain;
        double fHz;
    };
    const sCase cases[] = {{0.0f, 1.0f, 30.0}, {1.0f, 1.0f, 30.0}, {0.0f, 0.5f, 30.0}, {1.0f, 1.0f, 1000.0}};
    for (const sCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "high-pass " << c.fHiPass << " side gain " << c.fSideGain << " " << c.fHz
                                        << " Hz");
        SetUp();
        set("C_Threshold", 0.5f);
        set("C_Ratio", 1.0f);
        set("C_GainComp", 0.0f);
        set("C_Averaging", 0.0f);
        set("C_Attack", 0.0f);
        set("C_Release", 1.0f);
        set("C_HiPassSidechain", c.fHiPass);
        // The main input stays at -40 dB, under the threshold, so any reduction must come from the
        // side chain.
        build(EffectTest::stepSignal(0, 0.01f), "sidechain");
        auto side = signal("side", EffectTest::sineSignal(1.0, c.fHz, kCompRate));
        side->fGain = c.fSideGain;
        fRoot->connect("side.out", "comp.insidechain");
        prepare(static_cast<float>(kCompRate));
        // The shortest attack with the longest release holds the tone's peaks, so the gain can be
        // compared with a peak level; the tolerance of 0.5 dB leaves room for the ripple between
        // them.
        const EffectTest::tFrames out = run(700);
        // The peak level the detector sees: the tone through the 80 Hz, Q 0.707 high-pass.
        const double ratio = c.fHz / 80.0;
        // At 30 Hz r2 is 0.1406 and the response 0.139, or -17.1 dB, which leaves about -6 dB of
        // gain instead of -21 dB without the filter. At 1000 Hz the filter changes next to
        // nothing.
        const double r2 = ratio * ratio;
        const double response =
            c.fHiPass != 0.0f ? r2 / std::sqrt((1.0 - r2) * (1.0 - r2) + r2 / (0.707 * 0.707)) : 1.0;
        const double level = 20.0 * std::log10(c.fSideGain * response);
        EXPECT_NEAR(gainDb(out, 700 * 64 - 1), staticGainDb(level, 0.5, 1.0, false), 0.5);
    }
}

// The full-scale main input would cost 21 dB if it drove the detector. The gain must instead be
// the make-up alone, 0.875 x 24 / 4 = 5.25 dB, from the first frame to the last.
TEST_F(SimpleComp, AnUnconnectedSideChainGivesOnlyTheMakeUpGain)
{
    set("C_Threshold", 0.5f);
    set("C_Ratio", 1.0f);
    build(EffectTest::stepSignal(0, 1.0f), "sidechain");
    prepare(static_cast<float>(kCompRate));
    const EffectTest::tFrames out = run(20);
    for (int n : {0, 640, 1279})
        EXPECT_NEAR(gainDb(out, n), 5.25, 1e-4) << n;
}

TEST_F(SimpleComp, OnlyEnableExactlyOneProcesses)
{
    for (float enable : {0.99f, 1.0f})
    {
        SCOPED_TRACE(enable);
        SetUp();
        set("C_Enable", enable);
        set("C_Threshold", 1.0f);
        build(EffectTest::stepSignal(0, 1.0f));
        prepare(static_cast<float>(kCompRate));
        const EffectTest::tFrames out = run(20);
        // An untouched batch keeps the sample at exactly 1.0. With the threshold at -48 dB, a
        // processed one lies far below that by frame 1200.
        EXPECT_EQ(out[0][1200] == 1.0f, enable != 1.0f);
    }
}

TEST_F(SimpleComp, GuiFeedbackShowsTheReductionEverySixteenthBatchWhileTheEditorIsOpen)
{
    for (float open : {0.0f, 1.0f})
    {
        SCOPED_TRACE(open);
        SetUp();
        set("GuiWindowIsOpen", open);
        set("C_Threshold", 1.0f); // -48 dB, 8:1: 42 dB of reduction at 0 dB
        set("C_Ratio", 1.0f);
        set("C_Averaging", 0.0f);
        build(EffectTest::stepSignal(0, 1.0f));
        // The key is created at 0.5, and prepare() then resets it to 0.
        EXPECT_EQ(get("C_GuiFeedback"), 0.5f);
        EXPECT_EQ(get("C_GuiFeedback.AudioToGui"), 1.0f);
        prepare(static_cast<float>(kCompRate));
        EXPECT_EQ(get("C_GuiFeedback"), 0.0f);
        run(15);
        EXPECT_EQ(get("C_GuiFeedback"), 0.0f);
        // The second argument is the frame to continue from. This is the sixteenth batch, the
        // first that may publish; the expected value is 1 with the window open and 0 with it
        // closed, so open serves as both.
        run(1, 15 * 64);
        EXPECT_EQ(get("C_GuiFeedback"), open);
        // A silent input resets the value at once.
        fSource->fGain = 0.0f;
        run(1, 16 * 64);
        EXPECT_EQ(get("C_GuiFeedback"), 0.0f);
    }
}
