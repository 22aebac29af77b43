// The built LV2 plug-in as a host that ran it before its session's values
// reached it: Ardour runs a new instance in silence to read its latency,
// restores the saved values, deactivates it and activates it again to play.
// After that activation the plug-in must sound as an instance that had the
// values from its first block: the lilv test host sends the value as a
// patch:Set after 0 (the reference), 1 or 8 silent blocks at the defaults,
// deactivates, activates and renders a second of a sine.
#include "RealHostFixture.h"

#if !defined(PEVREL_LV2_RENDER)
#define PEVREL_LV2_RENDER ""
#endif

using namespace HostsTest;

namespace {

struct sActivationCase
{
    const char* fParam;
    float fValue;
    /// Blocks of silence run at the defaults before the value is sent.
    int fSilentBlocks;
};

// TapeDrive smooths towards a new value only while sound flows, so a value
// sent in silence before the activation is where a missing reset shows.
const sActivationCase sActivationCases[] = {
    {"TapeDrive", 0.75f, 1},
    {"TapeDrive", 0.75f, 8},
    {"TapeDrive", 0.125f, 1},
    {"Verb_Mix", 0.5f, 1},
    {"Shaper_Attack", 0.25f, 8},
};

class Lv2ActivationTest : public RealHostFixture
{
protected:
    void SetUp() override
    {
        if (std::string(PEVREL_LV2_RENDER).empty())
            GTEST_SKIP() << "the lilv test host is not built here (Debian package liblilv-dev)";
        RealHostFixture::SetUp();
    }

    /// The raw output (interleaved floats) of the test host's
    /// activate-after-set run; empty when the host failed.
    std::string renderAfter(const char* iParam, float iValue, int iSilentBlocks)
    {
        const std::string out = fDir.file("out-" + std::to_string(iSilentBlocks) + ".raw");
        const sHostRun run = runHost({PEVREL_LV2_RENDER, lv2Bundle(), PEVREL_LV2_URI, "activate-after-set",
                                      std::string(PEVREL_LV2_URI) + ":" + iParam, std::to_string(iValue),
                                      std::to_string(iSilentBlocks), "48000", out},
                                     60);
        EXPECT_EQ(run.fExit, 0) << run.describe();
        EXPECT_NE(run.fOut.find("frames=48000"), std::string::npos) << run.describe();
        return run.fExit == 0 ? PevrelTest::readFileBytes(out) : std::string();
    }
};

} // namespace

TEST_F(Lv2ActivationTest, AValueSentBeforeAnActivationSoundsFromItsFirstSample)
{
    for (const sActivationCase& c : sActivationCases)
    {
        SCOPED_TRACE(std::string(c.fParam) + "=" + std::to_string(c.fValue) + " after " +
                     std::to_string(c.fSilentBlocks) + " silent blocks");
        const std::string reference = renderAfter(c.fParam, c.fValue, 0);
        const std::string late = renderAfter(c.fParam, c.fValue, c.fSilentBlocks);
        ASSERT_EQ(reference.size(), 48000u * 2 * sizeof(float));
        ASSERT_EQ(late.size(), reference.size());
        std::size_t firstDifference = std::string::npos;
        for (std::size_t i = 0; i < reference.size() && firstDifference == std::string::npos; i += sizeof(float))
            if (reference.compare(i, sizeof(float), late, i, sizeof(float)) != 0)
                firstDifference = i / sizeof(float) / 2;
        EXPECT_EQ(firstDifference, std::string::npos) << "first different frame";
    }
}

TEST_F(Lv2ActivationTest, TheValueSentReachesTheSound)
{
    // The demo product's TapeDrive defaults to 0.35: 0.75 must sound otherwise.
    EXPECT_NE(renderAfter("TapeDrive", 0.75f, 0), renderAfter("TapeDrive", 0.35f, 0));
}
