// A MIDI player made by the audio boot script, ticked by the engine's batch
// loop through the instance's drive registry and synced to the host.
#include <gtest/gtest.h>

#include <cmath>

#include "EngineTestSupport.h"

using namespace EngineTest;

class EngineMidiPlayer : public EngineFixture
{
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        writeBoot("cpp:proc('createBlock', 'player', 'cMidiPlayer', '', 'P_')\n"
                  "cpp:proc('createBlock', 'gain', 'cGain', '', 'G_')\n"
                  "cpp:proc('connect', 'inAudio', 'gain.in')\n"
                  "cpp:proc('connect', 'gain.out', 'outAudio')\n");
        boot();
        ASSERT_TRUE(fPresenter->fTexts.empty());
        fEngine->prepare(2, 2, 48000.0f, 512);
    }

    void runBatches(int iCount)
    {
        const std::size_t frames = static_cast<std::size_t>(iCount) * 64;
        run({std::vector<float>(frames, 0.0f), std::vector<float>(frames, 0.0f)}, 2, 64);
    }
};

TEST_F(EngineMidiPlayer, FollowsTheHostStartAndTempoBatchByBatch)
{
    ASSERT_EQ(fDrive->getEntries().size(), 1u);
    EXPECT_EQ(fDrive->getEntries().begin()->first, 80001);
    set("P_Synced", 1.0f);
    set("P_UseHostTempo", 1.0f);
    set("P_LengthPPQ", 3840.0f);
    runBatches(3);
    EXPECT_EQ(get("P_Play"), 0.0f);

    // The host starts at quarter 4.6875 = tick 9000: 9000 mod 3840 = 1320.
    fEngine->updateTransport(98.5f, 4, 4, true, 9000.0 / 1920.0, true);
    double fraction = 0.0;
    int64_t expected = 1320;
    for (int b = 0; b < 50; ++b)
    {
        runBatches(1);
        const double ticks = 64.0 / 48000.0 * 98.5 * 32.0 + fraction;
        expected += static_cast<int64_t>(std::floor(ticks));
        // The start batch aligns: its leftover fraction is dropped.
        fraction = b == 0 ? 0.0 : ticks - std::floor(ticks);
        ASSERT_EQ(get("P_Play"), 1.0f);
        ASSERT_EQ(get("P_Position"), static_cast<float>(expected % 3840)) << "batch " << b;
    }

    fEngine->updateTransport(98.5f, 4, 4, false, 9000.0 / 1920.0, false);
    runBatches(1);
    EXPECT_EQ(get("P_Play"), 0.0f);
}
