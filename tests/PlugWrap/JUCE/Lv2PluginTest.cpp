// The LV2 plug-in in a real host: the lilv-based test host loads the built
// bundle in a process of its own, which boots our fixture product (found
// through PEVREL_ROOT, inherited), and renders a second of audio through it.
#include "../../framework/Instance/InstanceFixture.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct sRenderResult
{
    int fExit = -1;
    int fFrames = 0;
    double fLatency = 0.0;
    double fPeak = 0.0;
    int fFinite = 0;
};

#if defined(PEVREL_LV2_BUNDLE) && defined(PEVREL_LV2_RENDER)
sRenderResult render(int iFrames, int iBlock)
{
    // The test host renders in batch and, unlike a desktop host, installs
    // no X error handler: it runs without a display, so the product's alert
    // (this fixture has no GUI boot script) is answered in the log.
    const std::string command = std::string("env -u DISPLAY '") + PEVREL_LV2_RENDER + "' '" + PEVREL_LV2_BUNDLE + "' '" +
                                PEVREL_LV2_URI + "' " + std::to_string(iFrames) + " " + std::to_string(iBlock);
    sRenderResult result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return result;
    // The plug-in's own trace lines share the host's standard output.
    char line[4096] = {};
    while (std::fgets(line, sizeof(line), pipe) != nullptr)
        std::sscanf(line, "frames=%d latency=%lf peak=%lf finite=%d", &result.fFrames, &result.fLatency,
                    &result.fPeak, &result.fFinite);
    result.fExit = ::pclose(pipe);
    return result;
}
#endif

/// The fixture product with one latency of its own: 1 ms, 48 samples at
/// the host's 48 kHz, plus the engine's 64.
class Lv2PluginTest : public InstanceTest::InstanceFixture
{
protected:
    void SetUp() override
    {
        InstanceTest::InstanceFixture::SetUp();
        writeApp("Params.csv", std::string(InstanceTest::kParams) + "PluginLatency,0.001,float,,,\n");
    }
};

} // namespace

TEST_F(Lv2PluginTest, TheLv2PluginBootsTheProductAndRendersInAnLv2Host)
{
#if !defined(PEVREL_LV2_BUNDLE) || !defined(PEVREL_LV2_RENDER)
    GTEST_SKIP() << "the LV2 plug-in or the lilv test host is not built here";
#else
    for (int block : {64, 512, 1000})
    {
        SCOPED_TRACE("block " + std::to_string(block));
        const sRenderResult result = render(48000, block);
        ASSERT_EQ(result.fExit, 0);
        EXPECT_EQ(result.fFrames, 48000);
        EXPECT_EQ(result.fFinite, 1);
        // The host reads the latency our product declares: the product
        // booted inside the host's process.
        EXPECT_EQ(result.fLatency, 48.0 + 64.0);
    }
#endif
}
