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
        EXPECT_NEAR(l.fSamples[17], c.fLeft, 1e-5f);
        EXPECT_NEAR(r.fSamples[17], c.fRight, 1e-5f);
        // Mono calls and silent blocks pass unchanged.
        plug.Process(64, false, silent, l.fSamples, l.fSamples);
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
        if (b == 0)
        {
            // 32 steps of the coefficient toward 1.
            EXPECT_NEAR(plug.getCurrent()[0], 1.0f - std::pow(1.0f - coef, 32.0f), 1e-4f);
        }
        for (int k = 0; k < 64; ++k)
        {
            ASSERT_GE(l.fSamples[k], previous);
            ASSERT_LE(l.fSamples[k] - previous, std::max(coef * (1.0f - previous) * 1.01f, 1e-4f));
            previous = l.fSamples[k];
        }
    }
    EXPECT_EQ(previous, 1.0f);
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
    std::string text = "kept";
    EXPECT_TRUE(plug.GetParamText(2, 7.0f, text));
    EXPECT_EQ(text, "kept");
    EXPECT_FALSE(plug.GetParamText(4, 0.0f, text));
}

TEST(PanWidthPlug, NoFiniteValueOverflowsTheMatrix)
{
    for (float value : {3e38f, -3e38f})
    {
        cAEPanWidthPlug plug;
        settle(plug, value, value, 1.0f, 0.0f);
        for (int i = 0; i < 4; ++i)
            EXPECT_TRUE(std::isfinite(plug.getTarget()[i]));
    }
}
