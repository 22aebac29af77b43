/*
 * Checks a block that splits its input into a low and a high band against filters computed in the
 * tests themselves. The split is a chain of one-pole stages up to a steepness of 0.8 and a
 * Linkwitz-Riley pair above it. The static mappings from parameters to stages and frequency are
 * tested alone; the rest runs batches through a graph and compares both bands with references in
 * float or double. Several tests follow the tail after the sound ends, where the block must fall
 * silent without an audible step. Filter states carry over from batch to batch, so ticks have to
 * run in order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "BlockSystem/Blocks/CrossoverBlock.h"
#include "ReferenceBiquad.h"
#include "RoutingTestSupport.h"
#include "StopTail.h"

using Block::cCrossoverBlock;

namespace {

// Connects one source to the crossover and both of its bands to outputs of the root. After run(),
// fOut holds the low band and fHigh the high band of the same tick.
class Crossover : public RoutingTest::Graph
{
protected:
    /// The source plays the routing harness's test signal, or iSignal.
    void build(float iEnable, float iFreq, float iSteepness, float iRate = 48000.0f,
               const std::function<float(int, int)>& iSignal = {}, int iLength = 4096)
    {
        set("X_Enable", iEnable);
        set("X_Freq", iFreq);
        set("X_Steepness", iSteepness);
        fCrossover = make<cCrossoverBlock>("x", "cCrossover", "", "X_");
        // An empty function counts as false and selects the harness's own signal; iLength matters
        // only together with iSignal.
        if (iSignal)
        {
            fSource = std::make_shared<RoutingTest::cSignalSource>(info("src", "cSignal", ""), 2, iLength, iSignal);
            fRoot->addBlock("src", fSource);
        }
        else
            fSource = source("src");
        fRoot->connect("src.out", "x.in");
        fRoot->connect("x.lo", "outLo");
        fRoot->connect("x.hi", "outHi");
        prepare(iRate);
        fHigh.setChannelCount(2);
    }

    /// One batch: both bands pulled, low first.
    void run(int iTick)
    {
        // Both pulls have to name the same tick, since the tests add the two bands sample by
        // sample.
        runBatch(iTick, fOut, "outLo");
        BlockTest::pull(rootPort("outHi"), fHigh, iTick);
    }

    std::shared_ptr<cCrossoverBlock> fCrossover;
    std::shared_ptr<RoutingTest::cSignalSource> fSource;
    Block::cAudioBatchBuffer fHigh;
};

} // namespace

TEST(CrossoverSlope, SteepnessGivesStagesAndFraction)
{
    struct cCase
    {
        float steepness;
        int stages; // one-pole stages run; the last one is blended in by the fraction
        float fraction;
    };
    // The values follow 2 + 4 * steepness, held between 1 and 5: the whole part is the number of
    // stages, the rest the fraction. 0.7 gives 4.8, so four stages with 0.8 of the last, and -0.1
    // gives 1.6. At the top, 5 is expressed as four stages with a fraction of 1. NaN lands at the
    // lower end.
    const cCase cases[] = {
        {0.0f, 2, 0.0f},   {0.25f, 3, 0.0f},  {0.5f, 4, 0.0f},  {0.75f, 4, 1.0f},
        {0.8f, 4, 1.0f},   {0.1f, 2, 0.4f},   {0.7f, 4, 0.8f},  {-0.1f, 1, 0.6f},
        {-0.25f, 1, 0.0f}, {-0.5f, 1, 0.0f},  {-7.0f, 1, 0.0f}, {100.0f, 4, 1.0f},
        {std::numeric_limits<float>::quiet_NaN(), 1, 0.0f},
    };
    for (const cCase& c : cases)
    {
        // Both results start at values no case expects, so an output left unwritten shows up.
        int stages = -1;
        float fraction = -1.0f;
        cCrossoverBlock::stagesOfSteepness(c.steepness, stages, fraction);
        EXPECT_EQ(stages, c.stages) << c.steepness;
        EXPECT_NEAR(fraction, c.fraction, 1e-6f) << c.steepness;
    }
}

TEST(CrossoverSlope, FrequencyStaysInsideTheBand)
{
    // The scale is geometric, 20 Hz * 1000^param, so the middle is 20 * 31.62 = 632.46 Hz.
    EXPECT_NEAR(cCrossoverBlock::frequencyOfParam(0.5f, 48000.0f), 632.4555f, 0.01f);
    EXPECT_NEAR(cCrossoverBlock::frequencyOfParam(0.0f, 48000.0f), 20.0f, 1e-4f);
    EXPECT_NEAR(cCrossoverBlock::frequencyOfParam(1.0f, 48000.0f), 20000.0f, 0.1f);
    // The upper limit follows the sample rate: 0.49 * 32000 = 15680 Hz replaces the 20 kHz asked
    // for. NaN and huge negative values end at the lower limit of 0.001 Hz.
    EXPECT_EQ(cCrossoverBlock::frequencyOfParam(1.0f, 32000.0f), 0.49f * 32000.0f);
    EXPECT_EQ(cCrossoverBlock::frequencyOfParam(std::numeric_limits<float>::quiet_NaN(), 48000.0f), 0.001f);
    EXPECT_EQ(cCrossoverBlock::frequencyOfParam(-1e30f, 48000.0f), 0.001f);
}

TEST_F(Crossover, DisabledPassesTheInputToLoAndSilenceToHi)
{
    build(0.0f, 0.5f, 1.0f);
    run(0);
    EXPECT_TRUE(fHigh.isSilent());
    for (int k : {0, 31, 63})
        EXPECT_EQ(at(fOut, 1, k), fSource->sample(1, k));
    EXPECT_EQ(fSource->fPulls, 1) << "one pull serves both outputs";
}

TEST_F(Crossover, OnePoleBandsSumBackToTheInput)
{
    build(1.0f, 0.5f, 0.0f);
    // The feedback factor of a one-pole low pass, here about 0.92. The reference keeps its state
    // over all batches, just as the block has to.
    const double c = std::exp(-2.0 * M_PI * 632.4555 / 48000.0);
    double reference[2] = {0.0, 0.0};
    for (int tick = 0; tick < 20 * 64; tick += 64)
    {
        run(tick);
        ASSERT_FALSE(fOut.isSilent());
        ASSERT_FALSE(fHigh.isSilent());
        for (int ch = 0; ch < 2; ++ch)
            for (int k = 0; k < 64; ++k)
            {
                const float x = fSource->sample(ch, tick + k);
                // The high band is the input minus the low band, so the sum may differ only by
                // rounding. The low band gets a wider tolerance, as it is compared with a filter
                // run in double.
                EXPECT_NEAR(at(fOut, ch, k) + at(fHigh, ch, k), x, 1e-6f) << tick + k;
                reference[ch] = (1.0 - c) * x + c * reference[ch];
                EXPECT_NEAR(at(fOut, ch, k), reference[ch], 2e-5) << "one one-pole stage, " << tick + k;
            }
    }
}

TEST_F(Crossover, LinkwitzRileyBandsSumToAnAllPass)
{
    build(1.0f, 0.5f, 1.0f);
    // The second-order pair with the high band negated sums to the
    // first-order all-pass (w - s) / (w + s) through the same bilinear map.
    const float hz = cCrossoverBlock::frequencyOfParam(0.5f, 48000.0f);
    const double t = std::tan(static_cast<double>(hz * 3.1415927f / 48000.0f));
    const double r = 1.0 / t;
    // With t = 0.0414 this coefficient is about -0.92. The all-pass changes only the phase, which
    // is why the sum is compared with y and not with x.
    const double a = (1.0 - r) / (1.0 + r);
    double x1[2] = {0.0, 0.0};
    double y1[2] = {0.0, 0.0};
    double energyIn = 0.0;
    double energyLow = 0.0;
    for (int tick = 0; tick < 40 * 64; tick += 64)
    {
        run(tick);
        for (int ch = 0; ch < 2; ++ch)
            for (int k = 0; k < 64; ++k)
            {
                const double x = fSource->sample(ch, tick + k);
                const double y = a * x + x1[ch] - a * y1[ch];
                x1[ch] = x;
                y1[ch] = y;
                EXPECT_NEAR(at(fOut, ch, k) + at(fHigh, ch, k), y, 1e-4) << tick + k;
                energyIn += x * x;
                energyLow += at(fOut, ch, k) * at(fOut, ch, k);
            }
    }
    // The sum alone would also be right if one band carried everything. The two limits on the
    // energy rule that out.
    EXPECT_LT(energyLow, 0.8 * energyIn) << "the low band is a real split";
    EXPECT_GT(energyLow, 0.1 * energyIn);
}

// The split as the per-sample steps give it, channel by channel; the block
// runs both channels through the batch kernels and must match it exactly,
// also when the steepness moves between one-pole stages and the
// Linkwitz-Riley pair from batch to batch.
TEST_F(Crossover, BandsAreThePerSampleStepsBitForBit)
{
    // 0.8 still belongs to the one-pole stages, only 0.9 and 1.0 use the pair. The order makes
    // neighbouring batches switch between the two kinds and between different numbers of stages.
    const float steepnesses[] = {0.0f, 0.3f, 0.55f, 0.8f, 0.9f, 0.2f, 1.0f, 0.74f, 0.0f, 0.45f};
    build(1.0f, 0.5f, steepnesses[0]);
    const float hz = cCrossoverBlock::frequencyOfParam(0.5f, 48000.0f);
    cLinkwitzRileyCoefs coefs;
    CalcLinkwitzRileyCoefs(coefs, hz, 48000.0f);
    cOnePoleCoeffs onePole;
    onePole.fMaxFrequency = 0.5f;
    onePole.setFrequency(hz / 48000.0f);
    // Filters not used in a batch keep their state untouched until they run again. The block has
    // to freeze its own in the same way, or the first batch after a switch would differ.
    cLinkwitzRileySplitter splitters[2];
    float stageStates[cCrossoverBlock::kMaxStages][2] = {};
    // Three passes over the list, so that each steepness is also met with states left behind by
    // all the others.
    for (int batch = 0; batch < 3 * static_cast<int>(std::size(steepnesses)); ++batch)
    {
        const float steepness = steepnesses[batch % std::size(steepnesses)];
        SCOPED_TRACE("batch " + std::to_string(batch) + ", steepness " + std::to_string(steepness));
        set("X_Steepness", steepness);
        const int tick = batch * 64;
        run(tick);
        int stages = 1;
        float fraction = 0.0f;
        cCrossoverBlock::stagesOfSteepness(steepness, stages, fraction);
        for (int ch = 0; ch < 2; ++ch)
        {
            for (int k = 0; k < 64; ++k)
            {
                const float x = fSource->sample(ch, tick + k);
                float low, high;
                if (steepness > 0.8f)
                {
                    splitters[ch].process(coefs, x, &low, &high);
                }
                else
                {
                    float stageIn = x;
                    float stageOut = x;
                    // After the loop stageIn is the input of the last stage and stageOut its
                    // output; the fraction blends between them. With 0.3 three stages run and the
                    // third counts for 0.2.
                    for (int s = 0; s < stages; ++s)
                    {
                        stageIn = stageOut;
                        stageOut = onePole.lowPass(stageIn, stageStates[s][ch]);
                    }
                    low = stageIn + (stageOut - stageIn) * fraction;
                    high = x - low;
                }
                // An exact comparison holds only while the block does its float operations in the
                // same order as here; an algebraically equal rewrite can already break it.
                ASSERT_EQ(at(fOut, ch, k), low) << "channel " << ch << " frame " << k;
                ASSERT_EQ(at(fHigh, ch, k), high) << "channel " << ch << " frame " << k;
            }
        }
    }
}

TEST_F(Crossover, SteepBlendsStayFiniteAtTheTopOfTheRange)
{
    // The values reach the lower limit, partly blended stages, the full four stages and the
    // Linkwitz-Riley pair.
    for (float steepness : {-3.0f, 0.3f, 0.6f, 0.79f, 0.95f})
    {
        // Every steepness gets a fresh graph, so no filter state passes from one case to the next.
        SetUp();
        build(1.0f, 1.0f, steepness, 32000.0f); // 20 kHz above the Nyquist of 32 kHz
        for (int tick = 0; tick < 50 * 64; tick += 64)
        {
            run(tick);
            for (int k = 0; k < 64; ++k)
            {
                ASSERT_TRUE(std::isfinite(at(fOut, 0, k))) << steepness;
                ASSERT_TRUE(std::isfinite(at(fHigh, 1, k))) << steepness;
                ASSERT_LT(std::fabs(at(fOut, 0, k)), 10.0f) << steepness;
            }
        }
    }
}

TEST_F(Crossover, EnablingWakesTheSleepingHighBand)
{
    build(0.0f, 0.5f, 0.0f);
    run(0);
    EXPECT_TRUE(fHigh.isSilent());
    run(64);
    EXPECT_TRUE(fHigh.isSilent());
    set("X_Enable", 1.0f);
    run(128);
    EXPECT_FALSE(fHigh.isSilent()) << "the consumer of hi was asleep and is woken";
    // Frame 5 of the batch at tick 128 is source frame 133. The bands add up to the input from the
    // first enabled batch on.
    EXPECT_NEAR(at(fOut, 0, 5) + at(fHigh, 0, 5), fSource->sample(0, 133), 1e-6f);
}

// A burst, then silence, at the lowest frequencies: there the rounding of
// the filters' states holds a band just above the ring-out level for ever,
// and the crossover must sleep all the same once the slowest pole of its
// filters has fallen far below it. Until then both bands play what they
// play fed zeros that never fall silent, within the -140 dBFS floor.
TEST_F(Crossover, EveryKindSleepsAfterATailTheRoundingOfItsStatesHoldsAtTheLowestFrequencies)
{
    struct sLowestCase
    {
        const char* fName;
        float fRate;
        float fFreq;
        float fSteepness;
        int fSeconds;
        /// A steepness from the middle of the burst to a frame of the tail,
        /// where fSteepness comes back with the filters it froze (none: NaN).
        float fMiddleSteepness = NAN;
        int fBackAt = 0;
    };
    // Freq -0.2 lies outside the parameter's range and gives 20 * 1000^-0.2, about 5 Hz. Its tail
    // is much longer, hence six seconds instead of two.
    const sLowestCase cases[] = {
        {"two poles, 20 Hz at 192 kHz", 192000.0f, 0.0f, 0.25f, 2},
        {"three poles, 20 Hz at 192 kHz", 192000.0f, 0.0f, 0.5f, 2},
        {"four poles, 20 Hz at 192 kHz", 192000.0f, 0.0f, 0.8f, 2},
        {"four poles, 20 Hz at 96 kHz", 96000.0f, 0.0f, 0.8f, 2},
        {"three poles, 5 Hz (below the range) at 44.1 kHz", 44100.0f, -0.2f, 0.5f, 6},
        // Back just before the two stages' tail would end.
        {"the last two stages frozen in the sound, back late in the tail", 192000.0f, 0.0f, 0.8f, 2, 0.25f, 64 * 1065},
    };
    for (const sLowestCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        const int burst = static_cast<int>(c.fRate / 10.0f);
        const int frames = static_cast<int>(c.fRate) * c.fSeconds / 64 * 64;
        const double rate = c.fRate;
        std::vector<float> bands[2];
        int asleepAt = 0;
        // The first pass keeps the source sounding with plain zeros after the burst, so the
        // filters go on running. The second mutes it and stops waking it, so the crossover may
        // fall asleep. asleepAt is reset for each pass, and the value checked below is that of the
        // second.
        for (const bool silent : {false, true})
        {
            SetUp();
            build(1.0f, c.fFreq, c.fSteepness, c.fRate,
                  [&](int, int iFrame) { return iFrame < burst ? StopTail::burst(rate, iFrame) : 0.0f; }, frames);
            std::vector<float>& played = bands[silent ? 1 : 0];
            played.clear();
            asleepAt = 0;
            for (int tick = 0; tick < frames; tick += 64)
            {
                // Ticks are multiples of 64, so the middle of the burst is rounded down to one;
                // otherwise the comparison might never be true. fBackAt has to be a multiple of 64
                // for the same reason.
                if (!std::isnan(c.fMiddleSteepness) && tick == burst / 2 / 64 * 64)
                    set("X_Steepness", c.fMiddleSteepness);
                if (c.fBackAt > 0 && tick == c.fBackAt)
                    set("X_Steepness", c.fSteepness);
                const bool audible = tick < burst || !silent;
                fSource->fGain = audible ? 1.0f : 0.0f;
                if (audible)
                    fSource->wake(Block::kFirstOutputPortId, tick);
                run(tick);
                // Moves to the end of the latest batch in which either band still sounded. If it
                // reaches the end of the run, the crossover never slept.
                if (!fOut.isSilent() || !fHigh.isSilent())
                    asleepAt = tick + 64;
                for (const Block::cAudioBatchBuffer* band : {&fOut, &fHigh})
                    for (int ch = 0; ch < 2; ++ch)
                        for (int k = 0; k < 64; ++k)
                            played.push_back(at(*band, ch, k));
            }
        }
        EXPECT_LE(StopTail::largestDifference(bands[0], bands[1], 0, bands[0].size()), StopTail::kFloorLevel);
        EXPECT_LT(asleepAt, frames) << "the crossover sleeps";
    }
}

// At the lowest frequency (Freq 0, 20 Hz) every kind of split, at every
// rate: the burst and then digital silence. Both bands are the split run in
// double precision, during the sound and through the tail, and the crossover
// sleeps only once that tail has fallen below the ring-out level, without a
// step where it falls silent.
TEST_F(Crossover, EveryKindAtTheLowestFrequencyRingsOutAsTheDoublePrecisionSplitAtEveryRate)
{
    struct sKindCase
    {
        const char* fName;
        float fSteepness;
    };
    const sKindCase kinds[] = {
        {"one pole", 0.0f},
        {"two poles", 0.25f},
        {"three poles, the fourth half blended in", 0.625f},
        {"four poles", 0.8f},
        {"the Linkwitz-Riley pair", 1.0f},
    };
    for (const sKindCase& kind : kinds)
        for (const float rate : {44100.0f, 48000.0f, 96000.0f, 192000.0f})
        {
            SCOPED_TRACE(testing::Message() << kind.fName << " at " << rate << " Hz");
            const double sampleRate = rate;
            const int64_t burst = StopTail::burstEndInsideABatch(sampleRate);
            const int frames = static_cast<int>(rate) * 3 / 64 * 64;
            SetUp();
            build(1.0f, 0.0f, kind.fSteepness, rate,
                  [&](int, int iFrame) { return iFrame < burst ? StopTail::burst(sampleRate, iFrame) : 0.0f; },
                  frames);

            // The reference: the same split with every step in double.
            int stages = 1;
            float fraction = 0.0f;
            cCrossoverBlock::stagesOfSteepness(kind.fSteepness, stages, fraction);
            // Freq 0 is 20 Hz at all four rates, so the frequency is written out here.
            const double c = std::exp(-2.0 * M_PI * 20.0 / sampleRate);
            double stageY[cCrossoverBlock::kMaxStages] = {};
            // Both filters of the pair share the denominator with a double pole at (1 - k) / (1 +
            // k). They differ only in the numerator: k * k * (1, 2, 1) for the low band and (1,
            // -2, 1) for the high band, each divided by d.
            const double k = std::tan(M_PI * 20.0 / sampleRate);
            const double d = (1 + k) * (1 + k);
            const double a1 = 2 * (k * k - 1) / d, a2 = (1 - k) * (1 - k) / d;
            ReferenceBiquad::cDirectForm lowPair{{k * k / d, 2 * k * k / d, k * k / d, a1, a2}};
            ReferenceBiquad::cDirectForm highPair{{1 / d, -2 / d, 1 / d, a1, a2}};
            const auto referenceStep = [&](double iX, double& oLow, double& oHigh) {
                if (kind.fSteepness > 0.8f)
                {
                    oLow = lowPair.step(iX);
                    // The high band is negated so that the two bands add up to an all-pass;
                    // without the sign they would cancel at the crossover frequency.
                    oHigh = -highPair.step(iX);
                    return;
                }
                double in = iX;
                double out = iX;
                for (int s = 0; s < stages; ++s)
                {
                    in = out;
                    // The stages here follow the same scheme as the block: each takes the output
                    // of the one before, and the last is blended in by the fraction.
                    stageY[s] = (1 - c) * in + c * stageY[s];
                    out = stageY[s];
                }
                oLow = in + (out - in) * fraction;
                oHigh = iX - oLow;
            };

            double peak = 0.0;
            StopTail::sReferenceTail tail;
            for (int tick = 0; tick < frames; tick += 64)
            {
                const bool audible = tick < burst;
                fSource->fGain = audible ? 1.0f : 0.0f;
                if (audible)
                    fSource->wake(Block::kFirstOutputPortId, tick);
                run(tick);
                const bool silent = fOut.isSilent() && fHigh.isSilent();
                tail.batch(tick, silent);
                for (int f = 0; f < 64; ++f)
                {
                    double low = 0.0, high = 0.0;
                    // The reference is fed zeros after the burst but goes on ringing, also while
                    // the block sleeps, so it shows how much tail was cut off.
                    referenceStep(fSource->sample(0, tick + f) * (audible ? 1.0 : 0.0), low, high);
                    // The tolerance is relative to the loudest value of either reference band.
                    peak = std::max({peak, std::fabs(low), std::fabs(high)});
                    // A batch counts as silent only if both bands are, and its frames are then
                    // compared as zeros instead of being read from the buffers.
                    tail.frame(silent, {silent ? 0.0f : at(fOut, 0, f), silent ? 0.0f : at(fHigh, 0, f)}, {low, high});
                }
            }
            EXPECT_LE(tail.fLargestError, 1e-4 * peak) << "peak " << peak;
            // The block has to fall asleep at some point, but not before the burst is over.
            EXPECT_GE(tail.fAsleepAt, burst) << "the crossover sleeps";
            EXPECT_LE(tail.fAfterSleep, 2.0 * Block::kRingOutLevel)
                << "asleep at " << tail.fAsleepAt / sampleRate << " s";
            EXPECT_LE(std::fabs(tail.fCut), 4.0 * Block::kRingOutLevel) << "no step where it falls silent";
        }
}

TEST_F(Crossover, ParametersAreCreatedWithDefaults)
{
    // No value is set under this prefix beforehand, so what is read below was created by making
    // the block. Neither a source nor prepare() is needed for that.
    make<cCrossoverBlock>("x", "cCrossover", "", "Fresh_");
    EXPECT_EQ(get("Fresh_Enable"), 0.0f);
    EXPECT_EQ(get("Fresh_Freq"), 0.5f);
    EXPECT_EQ(get("Fresh_Steepness"), 0.0f);
    EXPECT_EQ(get("Fresh_Freq.Default"), 0.5f);
    EXPECT_TRUE(has("TimeStamp"));
    auto ports = fRoot->getBlock("x")->getPortManager();
    // The port numbers depend on the order of the outputs: lo comes first, hi follows directly.
    EXPECT_EQ(ports->findPort("lo"), 1000);
    EXPECT_EQ(ports->findPort("hi"), 1001);
}
