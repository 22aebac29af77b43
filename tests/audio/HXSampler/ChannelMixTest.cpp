/*
 * Checks the mixing of lane pairs and the distribution of rendered buffers to outputs. The mix
 * tests run optimised kernels on one batch of synthetic lanes and compare the added output and the
 * state left in the channel pair with a plain double-precision model, or with another kernel.
 * Further tests follow the pair from batch to batch: matrices glide and then land on their
 * targets, and filter tails die away. The distribution test follows a buffer from the choice of
 * its destination to the outputs and their silent bits. Kernels add into their destinations, so an
 * expected result has to be computed before the kernel runs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "AllocCounter.h"
#include "KitVoiceTestSupport.h"
#include "HXSampler/ChannelMix.h"

namespace {

using namespace Block;

using sLaneBatch = PevrelTest::sKitBatch;

// Four lanes of different signals, destinations prefilled, amplitude values.
struct cMixFixture
{
    sLaneBatch fLanes[4];
    sLaneBatch fDest[4];
    float fAmp[kKPAmpValues];
    // These point into the fixture's own arrays, so a copied fixture would still read and write
    // the original's lanes. Build a fresh one for each run instead.
    const float* fLanePtrs[4];
    float* fDestPtrs[4];
    float fTargetA[4] = {0.9f, 0.2f, -0.1f, 0.7f};
    float fTargetB[4] = {0.5f, -0.3f, 0.25f, 1.1f};

    cMixFixture()
    {
        for (int lane = 0; lane < 4; ++lane)
        {
            for (int f = 0; f < kKPBatchFrames; ++f)
            {
                // Each lane has its own frequency and phase, so a kernel that swaps lanes cannot
                // match by chance. The nonzero prefill in destinations 1 to 3 shows up a kernel
                // that overwrites instead of adding.
                fLanes[lane].fData[f] = static_cast<float>(std::sin(0.1 * (lane + 1) * f + lane));
                fDest[lane].fData[f] = 0.01f * lane;
            }
            fLanePtrs[lane] = fLanes[lane].fData;
            fDestPtrs[lane] = fDest[lane].fData;
        }
        // One amplitude value serves two frames: frame 5 is scaled by fAmp[2], which is 0.5 + 2/64
        // = 0.53125.
        for (int k = 0; k < kKPAmpValues; ++k)
            fAmp[k] = 0.5f + k / 64.0f;
    }

    // The result holds pointers into this fixture, which must outlive it. A low-pass of 1 and a
    // high-pass of 0 are the neutral filter setting: the first stage then copies its input and the
    // second never moves.
    sAEKPMixArgs args(float iLowPass, float iHighPass, float iSmooth) const
    {
        sAEKPMixArgs a;
        a.fLowPass = iLowPass;
        a.fHighPass = iHighPass;
        a.fAmp = fAmp;
        a.fTargetA = fTargetA;
        a.fTargetB = fTargetB;
        a.fSmoothCoeff = iSmooth;
        a.fDestinations = fDestPtrs;
        a.fLanes = fLanePtrs;
        return a;
    }
};

// The double model of the kernels: glide P, HiLo, glide Q, matrices.
struct sModelPair
{
    // fP holds the first rows of both matrices and fQ the second rows, in the order A then B. fY
    // and fZ are the two filter stages, one value per lane.
    double fP[4], fQ[4], fY[4] = {}, fZ[4] = {};
};

// Computes one batch in doubles, sixteen groups of four frames. ioPair carries matrices and filter
// state in and out, while oOut starts from the fixture's prefilled destinations. Call it before
// the kernel under test, which changes those destinations.
void modelMix(sModelPair& ioPair, const cMixFixture& iFix, double iH, double iL, double iK, bool iHiLo, bool iFull,
              double (*oOut)[kKPBatchFrames])
{
    const float* a = iFix.fTargetA;
    const float* b = iFix.fTargetB;
    // Targets are row by row, so A = {0.9, 0.2, -0.1, 0.7} gives P the pair 0.9, 0.2 and Q the
    // pair -0.1, 0.7. Output 0 is then lane 0 * 0.9 + lane 1 * 0.2 once the glide has ended.
    const double tp[4] = {a[0], a[1], b[0], b[1]};
    const double tq[4] = {a[2], a[3], b[2], b[3]};
    for (int lane = 0; lane < 4; ++lane)
        for (int f = 0; f < kKPBatchFrames; ++f)
            oOut[lane][f] = iFix.fDest[lane].fData[f];
    for (int g = 0; g < 16; ++g)
    {
        // The matrices step once per group and before its frames are mixed, so even frame 0 hears
        // a value that has moved by one step.
        if (iFull)
            for (int i = 0; i < 4; ++i)
                ioPair.fP[i] = ioPair.fP[i] * (1 - iK) + tp[i] * iK;
        double o[4][4];
        for (int j = 0; j < 4; ++j)
            for (int lane = 0; lane < 4; ++lane)
            {
                double x = static_cast<double>(iFix.fLanes[lane].fData[4 * g + j]) * iFix.fAmp[2 * g + j / 2];
                if (iHiLo)
                {
                    // The small offset on the first frame of each group keeps the filter input
                    // from staying at exact zero. With silent lanes the states therefore settle at
                    // a tiny level instead of shrinking without end.
                    if (j == 0)
                        x += 1e-9;
                    // The first stage is a one-pole low-pass. The second smooths the first, and
                    // subtracting it takes out the slow part, which makes the high-pass. The
                    // second stage must use the value of the first from this same frame.
                    ioPair.fY[lane] = x * iH + ioPair.fY[lane] * (1 - iH);
                    ioPair.fZ[lane] = ioPair.fY[lane] * iL + ioPair.fZ[lane] * (1 - iL);
                    x = ioPair.fY[lane] - ioPair.fZ[lane];
                }
                o[j][lane] = x;
            }
        if (iFull)
            for (int i = 0; i < 4; ++i)
                ioPair.fQ[i] = ioPair.fQ[i] * (1 - iK) + tq[i] * iK;
        for (int j = 0; j < 4; ++j)
        {
            const int f = 4 * g + j;
            if (iFull)
            {
                oOut[0][f] += o[j][0] * ioPair.fP[0] + o[j][1] * ioPair.fP[1];
                oOut[1][f] += o[j][0] * ioPair.fQ[0] + o[j][1] * ioPair.fQ[1];
                oOut[2][f] += o[j][2] * ioPair.fP[2] + o[j][3] * ioPair.fP[3];
                oOut[3][f] += o[j][2] * ioPair.fQ[2] + o[j][3] * ioPair.fQ[3];
            }
            else
            {
                // The diagonal form scales both lanes of a pair by the first matrix element and
                // ignores the other three. It equals the full form only when the diagonal elements
                // are the same, the others are zero and the glide has ended.
                oOut[0][f] += o[j][0] * a[0];
                oOut[1][f] += o[j][1] * a[0];
                oOut[2][f] += o[j][2] * b[0];
                oOut[3][f] += o[j][3] * b[0];
            }
        }
    }
}

// Runs each of the four kernels for one batch from the same nonzero start as the model, then
// compares output, matrices and filter state.
TEST(KitPairMix, KernelsMatchTheModel)
{
    struct sKernelCase
    {
        const char* fName;
        void (*fKernel)(cAEKPChannelPair&, const sAEKPMixArgs&);
        bool fHiLo;
        bool fFull;
    };
    const sKernelCase cases[] = {
        {"full with HiLo", MixPairFull, true, true},
        {"diagonal with HiLo", MixPairDiagonal, true, false},
        {"full without HiLo", MixPairFullNoHiLo, false, true},
        {"diagonal without HiLo", MixPairDiagonalNoHiLo, false, false},
    };
    // With k = 0.05 a batch leaves 0.95^16, about 0.44, of each distance to the target. The
    // smallest distance here is 0.1, so about 0.044 remains and no element gets near enough to
    // snap, a step the model does not have.
    const double h = 0.4, l = 0.02, k = 0.05;
    for (const sKernelCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        cMixFixture fix;
        cAEKPChannelPair pair;
        sModelPair model;
        for (int i = 0; i < 4; ++i)
        {
            pair.fP[i] = model.fP[i] = 0.1f * i;
            pair.fQ[i] = model.fQ[i] = -0.1f * i;
            pair.fHiLoLow[i] = 0.01f;
            pair.fHiLoTail[i] = 0.002f;
            model.fY[i] = 0.01f;
            model.fZ[i] = 0.002f;
        }
        double expected[4][kKPBatchFrames];
        // The model goes first because it reads the prefilled destinations that the kernel then
        // adds to.
        modelMix(model, fix, h, l, k, c.fHiLo, c.fFull, expected);
        c.fKernel(pair, fix.args(static_cast<float>(h), static_cast<float>(l), static_cast<float>(k)));
        for (int lane = 0; lane < 4; ++lane)
            for (int f = 0; f < kKPBatchFrames; ++f)
                ASSERT_NEAR(fix.fDest[lane].fData[f], expected[lane][f], 2e-6) << "lane " << lane << " frame " << f;
        for (int i = 0; i < 4; ++i)
        {
            // Diagonal kernels must leave the matrices as they were, so the start values are
            // expected back.
            EXPECT_NEAR(pair.fP[i], c.fFull ? model.fP[i] : 0.1f * i, 1e-6);
            EXPECT_NEAR(pair.fQ[i], c.fFull ? model.fQ[i] : -0.1f * i, 1e-6);
            // A kernel without HiLo must clear the filter state. The start values 0.01 and 0.002
            // would otherwise remain as a stale tail, to be heard when the filter is next used.
            EXPECT_NEAR(pair.fHiLoLow[i], c.fHiLo ? model.fY[i] : 0.0, 1e-7);
            EXPECT_NEAR(pair.fHiLoTail[i], c.fHiLo ? model.fZ[i] : 0.0, 1e-7);
        }
    }
}

TEST(KitPairMix, MatricesGlideThenSnapToTheirTargets)
{
    cMixFixture fix;
    cAEKPChannelPair pair;
    const float k = 1.0f - std::exp(-2.0f * 3.1415927f * 40.0f / 48000.0f);
    int batches = 0;
    // Settled matrices do not end this loop through its condition: the targets have nonzero
    // off-diagonal elements, so the full kernel stays the right choice. The break below ends it,
    // and the cap of 1000 stops a glide that never lands.
    while (ChooseMixKernel(pair, fix.args(1.0f, 0.0f, k)) == kKPMixFullNoHiLo && batches < 1000)
    {
        const float before = pair.fP[0];
        MixPairFullNoHiLo(pair, fix.args(1.0f, 0.0f, k));
        if (batches == 0)
        {
            // The pair starts at zero. With k about 0.00522, sixteen steps cover about 8 percent
            // of the way, so the first element should stand near 0.072.
            EXPECT_NEAR(pair.fP[0], 0.9f * (1.0f - std::pow(1.0f - k, 16.0f)), 1e-5);
        }
        // The first element lands before the farthest one, after about 109 batches against 112.
        // From then on it rests on its target, where a strict rise would fail.
        if (pair.fP[0] != fix.fTargetA[0])
        {
            EXPECT_GT(pair.fP[0], before);
        }
        ++batches;
        if (pair.fP[0] == fix.fTargetA[0] && pair.fQ[3] == fix.fTargetB[3])
            break;
    }
    // The farthest element (1.1 away) comes within 1e-4 after ln(1.1e4) /
    // (16 k) batches; then it snaps.
    const double expected = std::ceil(std::log(1.1e4) / (-16.0 * std::log(1.0 - static_cast<double>(k))));
    // The formula gives 9.31 / 0.0838 = 111.1, rounded up to 112, so 110 to 114 batches pass.
    EXPECT_NEAR(batches, expected, 2.0);
    for (int i = 0; i < 4; ++i)
    {
        const float* t = i < 2 ? fix.fTargetA : fix.fTargetB;
        // Exact equality is meant: the glide alone would only come close, and the snap has to
        // write the target itself.
        EXPECT_EQ(pair.fP[i], t[i % 2]);
        EXPECT_EQ(pair.fQ[i], t[2 + i % 2]);
    }
}

// Lists which kernel fits which state. A neutral filter allows the variants without HiLo, and the
// diagonal ones need a settled matrix besides a diagonal target.
TEST(KitPairMix, KernelChoice)
{
    struct sChoiceCase
    {
        const char* fName;
        float fLowPass, fHighPass;
        float fTargetA[4];
        bool fSettled;
        eAEKPMixKernel fExpected;
    };
    const sChoiceCase cases[] = {
        {"identity, settled, no HiLo", 1.0f, 0.0f, {1, 0, 0, 1}, true, kKPMixDiagonalNoHiLo},
        {"inverted identity is still diagonal", 1.0f, 0.0f, {-0.5f, 0, 0, -0.5f}, true, kKPMixDiagonalNoHiLo},
        {"identity while gliding", 1.0f, 0.0f, {1, 0, 0, 1}, false, kKPMixFullNoHiLo},
        {"panned", 1.0f, 0.0f, {0.75f, 0.75f, 0.75f, 0.75f}, true, kKPMixFullNoHiLo},
        {"identity with a low-pass", 0.5f, 0.0f, {1, 0, 0, 1}, true, kKPMixDiagonal},
        {"identity with a high-pass", 1.0f, 0.001f, {1, 0, 0, 1}, true, kKPMixDiagonal},
        {"panned with HiLo", 0.5f, 0.01f, {0.5f, 0.1f, 0.0f, 1.0f}, true, kKPMixFull},
    };
    for (const sChoiceCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        const float targetB[4] = {1, 0, 0, 1};
        cAEKPChannelPair pair;
        pair.SnapMatrices(c.fTargetA, targetB);
        // An offset of 0.01 is far above the snap distance of 1e-4, so the pair counts as gliding
        // although its target is an identity.
        if (!c.fSettled)
            pair.fP[0] += 0.01f;
        // Only the filter coefficients and targets are filled in. The choice has to rest on these
        // and the pair, without touching lanes, destinations or amplitudes.
        sAEKPMixArgs args;
        args.fLowPass = c.fLowPass;
        args.fHighPass = c.fHighPass;
        args.fTargetA = c.fTargetA;
        args.fTargetB = targetB;
        EXPECT_EQ(ChooseMixKernel(pair, args), c.fExpected);
    }
}

// Swapping in the cheaper kernel must not be audible. The full kernel is called directly, while
// the other side goes through MixPair and so covers its choice of kernel too. Each side needs its
// own fixture because both add into their destinations.
TEST(KitPairMix, DiagonalKernelsAgreeWithTheFullOnesOnSettledIdentities)
{
    for (bool hiLo : {false, true})
    {
        SCOPED_TRACE(hiLo);
        cMixFixture full;
        cMixFixture diagonal;
        for (cMixFixture* fix : {&full, &diagonal})
        {
            const float a[4] = {-0.7f, 0, 0, -0.7f};
            const float b[4] = {1.3f, 0, 0, 1.3f};
            std::copy(a, a + 4, fix->fTargetA);
            std::copy(b, b + 4, fix->fTargetB);
        }
        cAEKPChannelPair fullPair;
        cAEKPChannelPair diagonalPair;
        fullPair.SnapMatrices(full.fTargetA, full.fTargetB);
        diagonalPair.SnapMatrices(diagonal.fTargetA, diagonal.fTargetB);
        const float h = hiLo ? 0.3f : 1.0f;
        const float l = hiLo ? 0.01f : 0.0f;
        (hiLo ? MixPairFull : MixPairFullNoHiLo)(fullPair, full.args(h, l, 0.1f));
        MixPair(diagonalPair, diagonal.args(h, l, 0.1f));
        for (int lane = 0; lane < 4; ++lane)
            for (int f = 0; f < kKPBatchFrames; ++f)
                ASSERT_NEAR(full.fDest[lane].fData[f], diagonal.fDest[lane].fData[f], 1e-6);
    }
}

TEST(KitPairMix, SilentLaneTailsDecayBelowTheEndThreshold)
{
    cMixFixture fix;
    for (sLaneBatch& lane : fix.fLanes)
        std::fill(lane.fData, lane.fData + kKPBatchFrames, 0.0f);
    cAEKPChannelPair pair;
    pair.SnapMatrices(fix.fTargetA, fix.fTargetB);
    pair.fHiLoLow[2] = 0.5f;
    pair.fHiLoTail[2] = 0.5f;
    EXPECT_TRUE(pair.HasTail());
    int batches = 0;
    while (pair.HasTail() && batches < 10000)
    {
        MixPairFull(pair, fix.args(0.2f, 0.05f, 0.1f));
        ++batches;
    }
    EXPECT_FALSE(pair.HasTail());
    EXPECT_GT(batches, 1);
}

// --- distribution ---------------------------------------------------------------------

TEST(KitSourceDistribution, ReachesEveryOutputOfTheRoutingList)
{
    struct sRouteCase
    {
        const char* fName;
        int fPrimary;
        // A value of -1 ends the list. The slots after it are zero by initialisation, so reading
        // on past the end would wrongly reach output 0.
        int fExtras[kKPExtraOutputSlots];
        std::vector<int> fReached;    // outputs that get the buffer added
        std::vector<int> fUnsilenced; // outputs whose silent bit clears
        bool fRendersIntoScratch;
    };
    const sRouteCase cases[] = {
        {"single output renders in place", 2, {-1}, {}, {2}, false},
        {"no output renders into the voice scratch", -1, {-1}, {}, {}, true},
        {"fan-out adds to primary and extras", 1, {3, 0, -1}, {1, 3, 0}, {1, 3, 0}, true},
        {"output 33 lives in the second word", 33, {5, -1}, {33, 5}, {33, 5}, true},
    };
    for (const sRouteCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        std::vector<sLaneBatch> outputs(40);
        std::vector<float*> ptrs;
        for (sLaneBatch& b : outputs)
        {
            std::fill(b.fData, b.fData + kKPBatchFrames, 1.0f);
            ptrs.push_back(b.fData);
        }
        sLaneBatch voiceScratch;
        sLaneBatch sourceScratch;
        // The 7 stands for leftovers of an earlier source. If this buffer is handed out for
        // rendering it has to come back cleared, or the leftovers would be added to the outputs.
        std::fill(sourceScratch.fData, sourceScratch.fData + kKPBatchFrames, 7.0f);
        float* dest = SourceDestination(c.fPrimary, c.fExtras, ptrs.data(), voiceScratch.fData, sourceScratch.fData);
        if (c.fRendersIntoScratch)
        {
            EXPECT_TRUE(dest == voiceScratch.fData || dest == sourceScratch.fData);
            if (dest == sourceScratch.fData)
            {
                EXPECT_EQ(sourceScratch.fData[5], 0.0f);
            }
        }
        else
        {
            EXPECT_EQ(dest, ptrs[c.fPrimary]);
        }
        // Stands in for a voice that adds its sound. In place, the output goes from 1 to 1.25 at
        // once; in the scratch, 0 becomes 0.25 and reaches the outputs only through the
        // distribution.
        for (int f = 0; f < kKPBatchFrames; ++f)
            dest[f] += 0.25f;
        uint32_t silent[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
        DistributeSource(c.fPrimary, c.fExtras, ptrs.data(), dest, silent);
        for (int o = 0; o < 40; ++o)
        {
            SCOPED_TRACE(o);
            const bool reached = std::find(c.fReached.begin(), c.fReached.end(), o) != c.fReached.end();
            const bool inPlace = !c.fRendersIntoScratch && o == c.fPrimary;
            // An output rendered in place must not be added again: adding the buffer to itself
            // would give 2.5 instead of 1.25.
            EXPECT_EQ(outputs[o].fData[9], reached || inPlace ? 1.25f : 1.0f);
            const bool unsilenced =
                std::find(c.fUnsilenced.begin(), c.fUnsilenced.end(), o) != c.fUnsilenced.end();
            // There are 32 outputs to a word, so output 33 is bit 1 of the second word. Outputs
            // that were not reached must keep their bit.
            EXPECT_EQ(IsSilentBitSet(silent, o), !unsilenced);
        }
    }
}

TEST(KitPairMix, KernelsAndDistributionAllocateNothing)
{
    cMixFixture fix;
    cAEKPChannelPair pair;
    const int extras[kKPExtraOutputSlots] = {2, 3, -1};
    // One word is enough because the outputs used are 0, 2 and 3.
    uint32_t silent[1] = {0xFFFFFFFFu};
    // The scope opens after the fixture is built, so only the mixing and distribution calls are
    // counted.
    PevrelTest::AllocationScope scope;
    MixPair(pair, fix.args(0.5f, 0.01f, 0.1f));
    MixPairDiagonalNoHiLo(pair, fix.args(1.0f, 0.0f, 0.1f));
    DistributeSource(0, extras, fix.fDestPtrs, fix.fLanes[0].fData, silent);
    EXPECT_EQ(scope.count(), 0u);
}

} // namespace
