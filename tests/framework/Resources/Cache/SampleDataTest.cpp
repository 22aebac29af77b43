#include "Resources/Cache/SampleData.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

TEST(SampleData, AnEditThatGivesNoFiniteNumberLeavesZeroThere)
{
    // Edited data is played as loaded data is: a NaN or an infinity an edit
    // makes (a script's gain that is no number) would stay in
    // every state after the player.
    struct sEditCase
    {
        const char* fName;
        float fGain;
    };
    const sEditCase cases[] = {
        {"NaN gain", std::numeric_limits<float>::quiet_NaN()},
        {"+Inf gain", std::numeric_limits<float>::infinity()},
        {"-Inf gain", -std::numeric_limits<float>::infinity()},
    };
    const std::vector<float> interleaved = {0.5f, -0.25f, 1.0f, 0.0f, -1.0f, 0.125f};
    const cPevrelSampleData source(interleaved.data(), interleaved.size(), 2, 48000);
    for (const sEditCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        const auto edited = cPevrelSampleData::makeEdited(source, [&](int iChannel, float* ioSamples, int) {
            if (iChannel == 0)
                ioSamples[1] *= c.fGain;
        });
        ASSERT_EQ(edited->getNumFrames(), 3);
        const float* left = edited->getChannelBegin(0);
        const float* right = edited->getChannelBegin(1);
        EXPECT_EQ(left[0], source.getChannelBegin(0)[0]);
        EXPECT_EQ(left[1], 0.0f);
        EXPECT_EQ(left[2], source.getChannelBegin(0)[2]);
        for (int f = 0; f < 3; ++f)
            EXPECT_EQ(right[f], source.getChannelBegin(1)[f]) << f;
    }
}
