/*
 * Plays short blocks through the pan and width plug and checks the two by two matrix it lays over
 * left and right: where each type sends the inputs, how the matrix glides or jumps to a new
 * target, and that extreme settings keep it finite. Tests that need a matrix at rest call settle
 * first. Process works in place and takes the silent flag by reference, so buffers and flag carry
 * over from one call to the next unless a test refills them. The texts shown for parameter values
 * are checked apart from any audio.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "PlugChainTestSupport.h"
#include "PlugChain/PanWidthPlug.h"

using PlugChainTest::sBlock;

namespace {


/// A plug set to the values and settled on the matrix.
void settle(cAEPanWidthPlug& ioPlug, float iPan, float iWidth, float iType, float iInvert)
{
    ioPlug.SetParam(0, iPan);
    ioPlug.SetParam(1, iWidth);
    ioPlug.SetParam(2, iType);
    ioPlug.SetParam(3, iInvert);
    ioPlug.Prepare(48000.0f, 64, true);
    // The block is both bypassed and flagged silent, so nobody hears the matrix and it may take
    // its new target at once; without this block a test would begin inside the fade-in that
    // follows Prepare.
    sBlock l;
    sBlock r;
    bool silent = true;
    ioPlug.Process(64, true, silent, l.fSamples, r.fSamples);
    ioPlug.Prepare(48000.0f, 64, true);
}

} // namespace

TEST(PanWidthPlug, TypesPlaceTheInputs)
{
    struct sCase
    {
        const char* fName;
        float fPan;
        float fWidth;
        float fType;
        float fInvert;
        float fLeft;  ///< left' for left = 1, right = 2
        float fRight; ///< right' for the same
    };
    // Worked from left 1 and right 2: the stereo centre scales each side by 0.75, giving 0.75 and
    // 1.5, and type 2.7 counts as 2, which gives the same pair exchanged. Only left sends 0.75 * 1
    // to both sides, only right 0.75 * 2. Inversion starts at exactly 0.5.
    const sCase cases[] = {
        {"crossmix identity", 0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 2.0f},
        {"crossmix swap", 0.0f, -1.0f, 0.0f, 0.0f, 2.0f, 1.0f},
        {"stereo centre", 0.0f, 0.0f, 1.0f, 0.0f, 0.75f, 1.5f},
        {"stereo hard left", -1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f},
        {"reversed 2.7", 0.0f, 0.0f, 2.7f, 0.0f, 1.5f, 0.75f},
        {"only left", 0.0f, 0.0f, 3.0f, 0.0f, 0.75f, 0.75f},
        {"only right", 0.0f, 0.0f, 4.0f, 0.0f, 1.5f, 1.5f},
        {"inverted", 0.0f, 1.0f, 0.0f, 0.5f, -1.0f, -2.0f},
        {"not inverted", 0.0f, 1.0f, 0.0f, 0.49f, 1.0f, 2.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.fName);
        cAEPanWidthPlug plug;
        settle(plug, c.fPan, c.fWidth, c.fType, c.fInvert);
        sBlock l;
        sBlock r;
        for (int k = 0; k < 64; ++k)
        {
            l.fSamples[k] = 1.0f;
            r.fSamples[k] = 2.0f;
        }
        bool silent = false;
        plug.Process(64, false, silent, l.fSamples, r.fSamples);
        // One sample stands for the block, since a settled matrix does not change within it.
        EXPECT_NEAR(l.fSamples[17], c.fLeft, 1e-5f);
        EXPECT_NEAR(r.fSamples[17], c.fRight, 1e-5f);
        // Mono calls and silent blocks pass unchanged.
        plug.Process(64, false, silent, l.fSamples, l.fSamples);
        // The buffers still hold the first result, so a second pass through the matrix would show:
        // the stereo centre's left would drop from 0.75 to 0.5625.
        EXPECT_NEAR(l.fSamples[17], c.fLeft, 1e-5f);
        silent = true;
        plug.Process(64, false, silent, l.fSamples, r.fSamples);
        EXPECT_NEAR(l.fSamples[17], c.fLeft, 1e-5f);
        EXPECT_TRUE(silent);
    }
}

TEST(PanWidthPlug, FadesInAfterPrepareAndGlidesWithoutSteps)
{
    cAEPanWidthPlug plug;
    plug.SetParam(1, 1.0f);
    plug.Prepare(44100.0f, 64, true);
    // One-pole smoothing at 20 Hz for a 44100 Hz rate, about 0.00285 per step; 6.2831855 is two
    // pi.
    const float coef = 1.0f - std::exp(-6.2831855f * 20.0f / 44100.0f);
    float previous = 0.0f;
    for (int b = 0; b < 150; ++b)
    {
        sBlock l;
        sBlock r;
        for (int k = 0; k < 64; ++k)
        {
            l.fSamples[k] = 1.0f;
            r.fSamples[k] = 0.0f;
        }
        bool silent = false;
        plug.Process(64, false, silent, l.fSamples, r.fSamples);
        // A block of 64 frames makes 32 steps, so the first one ends with the matrix entry at
        // about 0.087.
        if (b == 0)
        {
            // 32 steps of the coefficient toward 1.
            EXPECT_NEAR(plug.getCurrent()[0], 1.0f - std::pow(1.0f - coef, 32.0f), 1e-4f);
        }
        for (int k = 0; k < 64; ++k)
        {
            ASSERT_GE(l.fSamples[k], previous);
            // With left at 1 and right at 0 the output is the matrix entry itself, so its rise per
            // sample is held to one smoothing step plus one percent. The floor of 1e-4 leaves room
            // near the target, where that step shrinks toward zero.
            ASSERT_LE(l.fSamples[k] - previous, std::max(coef * (1.0f - previous) * 1.01f, 1e-4f));
            previous = l.fSamples[k];
        }
    }
    // Exact equality is meant: 150 blocks of 32 steps alone would leave a gap of about 1e-6, so
    // the glide has to land on its target, not just approach it.
    EXPECT_EQ(previous, 1.0f);
}

// A block bypassed or over a silent input plays nothing of the matrix: a
// pan or width moved then, or one still gliding, is taken at once by the
// next block, which plays as a plug settled there (it used to glide from
// where the matrix stood, and after the first Prepare fade in from
// silence). Moved while the sound plays, it glides.
TEST(PanWidthPlug, AfterABlockNoOneHeardTheMatrixTakesItsTargetAtOnce)
{
    struct sUnheardCase
    {
        const char* fName;
        bool fBypass;
        bool fSilent;
        bool fGlides;
    };
    const sUnheardCase cases[] = {
        {"silent", false, true, false},
        {"bypassed", true, false, false},
        {"heard", false, false, true},
    };
    const auto sound = [](sBlock& oLeft, sBlock& oRight) {
        for (int k = 0; k < 64; ++k)
        {
            oLeft.fSamples[k] = std::sin(0.1f * static_cast<float>(k));
            oRight.fSamples[k] = 0.5f;
        }
    };
    for (const sUnheardCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        cAEPanWidthPlug settled;
        // The yardstick: it rests from the start at the pan of 0.6 that the other plug is sent to
        // later.
        settle(settled, 0.6f, 0.5f, 0.0f, 0.0f);
        cAEPanWidthPlug moved;
        moved.SetParam(0, -0.6f);
        moved.SetParam(1, 0.5f);
        moved.Prepare(48000.0f, 64, true);
        sBlock l[2], r[2];
        for (cAEPanWidthPlug* plug : {&settled, &moved})
        {
            sound(l[0], r[0]);
            bool silent = c.fSilent;
            if (c.fSilent)
            {
                l[0].fill(0.0f);
                r[0].fill(0.0f);
            }
            plug->Process(64, c.fBypass, silent, l[0].fSamples, r[0].fSamples);
        }
        // The move falls between the two blocks, so the flags of the first block alone decide
        // whether the second one glides.
        moved.SetParam(0, 0.6f);
        int differing = 0;
        for (cAEPanWidthPlug* plug : {&settled, &moved})
        {
            const int i = plug == &settled ? 0 : 1;
            sound(l[i], r[i]);
            bool silent = false;
            plug->Process(64, false, silent, l[i].fSamples, r[i].fSamples);
        }
        // Samples are compared exactly, because a matrix that jumped must equal the settled one,
        // not merely come close.
        for (int k = 0; k < 64; ++k)
            differing += (l[0].fSamples[k] != l[1].fSamples[k]) + (r[0].fSamples[k] != r[1].fSamples[k]);
        if (c.fGlides)
            EXPECT_GT(differing, 0);
        else
            EXPECT_EQ(differing, 0);
    }
}

TEST(PanWidthPlug, Texts)
{
    cAEPanWidthPlug plug;
    struct sCase
    {
        int fIndex;
        float fValue;
        const char* fText;
    };
    const sCase cases[] = {{0, -0.25f, "<25"}, {0, 0.0f, " 0"},        {0, 0.5f, ">50"},
                           {1, 0.5f, "+50"},   {2, 2.7f, "Reversed"},  {2, 0.0f, "CrossMix"},
                           {3, 0.5f, "Inverted"}, {3, 0.2f, "Normal"}};
    for (const auto& c : cases)
    {
        std::string text;
        EXPECT_TRUE(plug.GetParamText(c.fIndex, c.fValue, text));
        EXPECT_EQ(text, c.fText);
    }
    // An unknown type still returns true but leaves the string as it was, while index 4, one past
    // the last parameter, returns false.
    std::string text = "kept";
    EXPECT_TRUE(plug.GetParamText(2, 7.0f, text));
    EXPECT_EQ(text, "kept");
    EXPECT_FALSE(plug.GetParamText(4, 0.0f, text));
}

TEST(PanWidthPlug, NoFiniteValueOverflowsTheMatrix)
{
    // Float ends near 3.4e38, so doubling such a value, or adding pan to width, would give
    // infinity unless it is limited first.
    for (float value : {3e38f, -3e38f})
    {
        cAEPanWidthPlug plug;
        settle(plug, value, value, 1.0f, 0.0f);
        for (int i = 0; i < 4; ++i)
            EXPECT_TRUE(std::isfinite(plug.getTarget()[i]));
    }
}
