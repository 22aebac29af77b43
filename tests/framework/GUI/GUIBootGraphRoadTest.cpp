// The whole road of a graph built by the editor's boot script: a product
// whose "GUIBoot.lua" builds input -> gain -> output and swaps it in, booted
// as a plug-in instance with the real engine and the scripted GUI; the host
// prepares and plays, the idle timer's flush completes the swap.
#include "../Instance/InstanceAudioSupport.h"
#include "GUI/GGUI.h"
#include "GUI/GUIResourceCreators.h"

#include <atomic>
#include <thread>

namespace {

const char* kGuiGraph = "cpp:proc('createBlock', 'gain', 'cGain', '', 'V_')\n"
                        "cpp:proc('connect', 'inAudio', 'gain.in')\n"
                        "cpp:proc('connect', 'gain.out', 'outAudio')\n"
                        "cpp:proc('swapAudioRoot')\n";

class GuiBootGraph : public InstanceTest::InstanceFixture
{
protected:
    void SetUp() override
    {
        InstanceFixture::SetUp();
        installGUIResourceCreators();
        setGuiOwnerFactory([] { return std::make_unique<cGGUI>(); });
        writeApp("GUIBoot.lua", kGuiGraph);
    }
    cLuaGGUIWindow& window() { return *dynamic_cast<cGGUI*>(fInstance->getGuiOwner())->getWindow(); }
    const sRootSwapRecord& record()
    {
        return *window().getBlockGraph().findRootSwap(id("AudioRootPtrCount"));
    }
};

TEST_F(GuiBootGraph, HostAudioFlowsThroughTheGraphTheGuiBootHandedOver)
{
    cPevrelInstance& instance = boot();
    ASSERT_TRUE(window().hasBooted());
    ASSERT_TRUE(fPresenter->fTexts.empty());
    set("G_Gain", 1.0f); // the audio boot script's own graph
    set("V_Gain", 0.25f);
    EXPECT_TRUE(record().fInFlight);

    instance.prepare(2, 2, 48000.0f, 100);
    EXPECT_FLOAT_EQ(number("AudioRootPtrCount"), 1.0f);
    window().flush();
    EXPECT_FALSE(record().fInFlight);

    const std::vector<float> in = InstanceTest::ramp(500, 0);
    const InstanceTest::tChannels out = InstanceTest::processInBlocks(instance, {in, in}, 100);
    for (std::size_t i = 64; i < in.size(); ++i)
        ASSERT_FLOAT_EQ(out[1][i], in[i - 64] * 0.25f) << i;
}

TEST_F(GuiBootGraph, TheGraphUsedBeforeGoesOnTheMessageThreadWhileTheAudioThreadPlays)
{
    cPevrelInstance& instance = boot();
    instance.prepare(2, 2, 48000.0f, 64);
    window().flush();
    const std::weak_ptr<Block::iBlock> before = record().inUse().get();

    window().getScriptConnection()->doString(kGuiGraph, "");
    instance.prepare(2, 2, 48000.0f, 64);
    EXPECT_FALSE(before.expired()) << "the engine let go; the window still holds it";

    std::atomic<bool> stop{false};
    std::thread audio([&] {
        std::vector<float> left(64, 0.5f), right(64, 0.5f);
        float* channels[] = {left.data(), right.data()};
        while (!stop.load())
            instance.process(64, channels, 2, 2, 0, nullptr);
    });
    for (int i = 0; i < 100; ++i)
        set("V_Gain", 0.01f * static_cast<float>(i));
    window().flush();
    const bool released = before.expired();
    stop.store(true);
    audio.join();
    EXPECT_TRUE(released);
    EXPECT_FLOAT_EQ(number("AudioRootPtrCount"), 2.0f);
    EXPECT_TRUE(fPresenter->fTexts.empty());
}

} // namespace
