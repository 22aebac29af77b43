// The host processor over the framework's real instance (a fixture product
// of our own), driven by the AAX host stand-in as a host would: latency,
// audio through the engine at host blocks of many sizes, bypass aligned with
// the processed signal, parameters and state through the legacy calls,
// reboots at idle, no allocation per block, and the exported factory.
#include "../../framework/Instance/InstanceFixture.h"
#include "FilterTestSupport.h"
#include "AllocCounter.h"
#include "Audio/PublishedRoots.h"
#include "BlockSystem/Container.h"
#include "PlugWrap/AAX/AcfEntryPoints.h"
#include "Plugin/PluginComposition.h"

#include <dlfcn.h>

#include <cmath>
#include <cstring>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE("-Wdeprecated-declarations")

namespace {

/// Stands where the scripted GUI's owner will: like the product's
/// "GUIBoot.lua" on the headless path, it builds the audio graph (one block,
/// by default a unity gain) and publishes it to the engine, which adopts it
/// at prepare.
class cPublishingGuiOwner final : public iGGUI
{
public:
    explicit cPublishingGuiOwner(std::string iClass = "cGain", std::string iPrefix = "Unity_")
        : fClass(std::move(iClass)), fPrefix(std::move(iPrefix))
    {
    }
    void init(const Model::tStorePtr& iModel, const Model::tObserverHandlePtr& iFirst,
              const Model::tObserverHandlePtr& iSecond, const std::shared_ptr<Block::cDriveManager>& iDriveManager,
              iPevrelInstance* iInstance) override
    {
        std::shared_ptr<Block::cBlockFactory> factory = iInstance->getBlockFactory();
        if (!factory)
            return;
        std::shared_ptr<Block::iBlock> root = createRootContainer(*factory, iModel);
        Block::cConstructInfo info;
        info.fPath = "Root/fx";
        info.fClassName = fClass;
        info.fModel = iModel;
        info.fFirstObserverHandle = iFirst;
        info.fSecondObserverHandle = iSecond;
        info.fParamPrefix = fPrefix;
        info.fDriveManager = iDriveManager;
        root->asConstruct()->addBlock("fx", factory->create(info));
        root->asConstruct()->connect("inAudio", "fx.in");
        root->asConstruct()->connect("fx.out", "outAudio");
        fSlot = std::make_unique<cPublishedRoot>(root);
        fSlot->publish(*iModel);
    }
    int flush() override { return 0; }
    void idle() override {}
    PlugWrap::iGUI* openWindow(PlugWrap::iHost*, PlugWrap::iHostGUI*, PlugWrap::iPlug*) override { return nullptr; }

private:
    std::string fClass;
    std::string fPrefix;
    std::unique_ptr<cPublishedRoot> fSlot;
};

class HostStandInTest : public InstanceTest::InstanceFixture
{
protected:
    void TearDown() override
    {
        fHost.destroy();
        InstanceTest::InstanceFixture::TearDown();
    }

    void SetUp() override
    {
        InstanceTest::InstanceFixture::SetUp();
        setGuiOwnerFactory([] { return std::make_unique<cPublishingGuiOwner>(); });
    }

    JuceWrapFilter& create()
    {
        EXPECT_TRUE(fHost.create([this] { return new JuceWrapFilter(frameworkRebootServices(), fIdle); }));
        return static_cast<JuceWrapFilter&>(fHost.processor());
    }
    cPevrelInstance& instance()
    {
        auto& wrap = static_cast<JuceWrapFilter&>(fHost.processor());
        auto* proxy = static_cast<cPlugWrapRebootProxy*>(wrap.getPlug());
        return *dynamic_cast<cPevrelInstance*>(proxy->getInstance());
    }
    void setModelValue(const char* iName, float iValue)
    {
        Model::iStore& store = *instance().getModel();
        store.setFloat(store.nameToId(iName), iValue);
    }
    float modelValue(const char* iName)
    {
        Model::iStore& store = *instance().getModel();
        return store.getFloat(store.nameToId(iName));
    }

    /// Runs iTotal frames of a known stereo signal through the host in
    /// blocks of iBlock; returns the output, channel after channel.
    std::vector<float> run(int iTotal, int iBlock, int iBypassFrom = -1)
    {
        std::vector<float> out(static_cast<std::size_t>(iTotal) * 2);
        juce::AudioBuffer<float> buffer(2, iBlock);
        for (int start = 0; start < iTotal; start += iBlock)
        {
            const int frames = std::min(iBlock, iTotal - start);
            buffer.setSize(2, frames, false, false, true);
            for (int i = 0; i < frames; ++i)
            {
                buffer.setSample(0, i, signal(start + i));
                buffer.setSample(1, i, -0.5f * signal(start + i));
            }
            fHost.setMasterBypass(iBypassFrom >= 0 && start >= iBypassFrom);
            fHost.process(buffer);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < frames; ++i)
                    out[static_cast<std::size_t>(c * iTotal + start + i)] = buffer.getSample(c, i);
        }
        return out;
    }
    static float signal(int iFrame) { return 0.25f * std::sin(0.05f * static_cast<float>(iFrame)) + 0.01f; }

    PlugWrapTest::cManualIdleDriver fDriver;
    PlugWrap::cIdleHandler fIdle{fDriver};
    PlugWrap::cAaxHostStandIn fHost;
};

} // namespace

TEST_F(HostStandInTest, ReportsTheInstancesLatencyAndDelaysBypassByIt)
{
    JuceWrapFilter& wrap = create();
    EXPECT_EQ(wrap.getLatencySamples(), 64);
    EXPECT_EQ(modelValue("PluginLatencySamples"), 64.0f);
    ASSERT_TRUE(fHost.setLayout(2, 2));
    fHost.prepare(48000.0, 512);
    EXPECT_EQ(wrap.getLatencySamples(), static_cast<int>(modelValue("PluginLatencySamples")));
    EXPECT_EQ(wrap.getBypassLatency(), wrap.getLatencySamples());
    EXPECT_EQ(instance().getWrapperType(), "AAX");
}

TEST_F(HostStandInTest, EveryHostBlockSizeGivesTheInputDelayedByTheLatency)
{
    for (int block : {1, 37, 64, 512, 4096})
    {
        SCOPED_TRACE("block " + std::to_string(block));
        create();
        ASSERT_TRUE(fHost.setLayout(2, 2));
        fHost.prepare(44100.0, block);
        const int latency = fHost.processor().getLatencySamples();
        const int total = 8192;
        const std::vector<float> out = run(total, block);
        for (int i = latency; i < total; ++i)
        {
            ASSERT_FLOAT_EQ(out[static_cast<std::size_t>(i)], signal(i - latency)) << "frame " << i;
            ASSERT_FLOAT_EQ(out[static_cast<std::size_t>(total + i)], -0.5f * signal(i - latency)) << "frame " << i;
        }
    }
}

TEST_F(HostStandInTest, SwitchingBypassKeepsTheSignalAligned)
{
    for (bool bypassFirst : {false, true})
    {
        SCOPED_TRACE(bypassFirst ? "bypassed, then processed" : "processed, then bypassed");
        create();
        ASSERT_TRUE(fHost.setLayout(2, 2));
        fHost.prepare(44100.0, 256);
        const int latency = fHost.processor().getLatencySamples();
        const int total = 4096;
        std::vector<float> out(static_cast<std::size_t>(total));
        juce::AudioBuffer<float> buffer(2, 256);
        for (int start = 0; start < total; start += 256)
        {
            for (int i = 0; i < 256; ++i)
                for (int c = 0; c < 2; ++c)
                    buffer.setSample(c, i, signal(start + i));
            const bool secondHalf = start >= total / 2;
            fHost.setMasterBypass(bypassFirst != secondHalf);
            fHost.process(buffer);
            for (int i = 0; i < 256; ++i)
                out[static_cast<std::size_t>(start + i)] = buffer.getSample(0, i);
        }
        // Back from bypass the engine first plays the batch it held when
        // bypass began (it was not called meanwhile): one latency of stale
        // audio, then aligned again. Into bypass nothing is lost.
        const int refill = bypassFirst ? latency : 0;
        for (int i = latency; i < total; ++i)
        {
            if (i >= total / 2 && i < total / 2 + refill)
                continue;
            ASSERT_FLOAT_EQ(out[static_cast<std::size_t>(i)], signal(i - latency)) << "frame " << i;
        }
    }
}

TEST_F(HostStandInTest, MonoInStereoOutAndChannelNames)
{
    create();
    ASSERT_TRUE(fHost.setLayout(1, 2));
    fHost.prepare(48000.0, 128);
    EXPECT_EQ(fHost.inputChannelName(0), "InChannel0");
    EXPECT_EQ(fHost.outputChannelName(1), "OutChannel1");
    juce::AudioBuffer<float> buffer(2, 128);
    for (int b = 0; b < 4; ++b)
    {
        for (int i = 0; i < 128; ++i)
        {
            buffer.setSample(0, i, 0.5f);
            buffer.setSample(1, i, 0.0f);
        }
        fHost.process(buffer);
    }
    EXPECT_GT(buffer.getMagnitude(0, 0, 128), 0.0f);
}

// A product whose shaper looks half a second ahead, on a host whose
// prepare finds no memory for the shaper's second line: the host is told a
// latency of 0 and hears its input undelayed, processed and bypassed alike,
// where the first processed block used to crash it.
TEST_F(HostStandInTest, APrepareWithoutMemoryGivesTheHostItsInputUndelayedProcessedAndBypassed)
{
    writeApp("Params.csv", std::string(InstanceTest::kParams) + "S_Enable,1,float,,,\nS_Natural,1,float,,,\n"
                                                                "S_Nat_Latency,0.5,float,,,\nPluginLatency,0.5,float,,,\n");
    setGuiOwnerFactory([] { return std::make_unique<cPublishingGuiOwner>("cTransientShaperFX", "S_"); });
    JuceWrapFilter& wrap = create();
    EXPECT_EQ(wrap.getLatencySamples(), 22050 + 64);
    ASSERT_TRUE(fHost.setLayout(2, 2));
    {
        PevrelTest::FailingAllocationScope failing(sizeof(float) * 24000, 1);
        fHost.prepare(48000.0, 256);
        EXPECT_EQ(failing.failed(), 1);
    }
    EXPECT_EQ(wrap.getLatencySamples(), 0);
    EXPECT_EQ(wrap.getBypassLatency(), 0);
    const int total = 4096;
    const std::vector<float> out = run(total, 256, total / 2);
    for (int i = 0; i < total; ++i)
    {
        ASSERT_EQ(out[static_cast<std::size_t>(i)], signal(i)) << "frame " << i;
        ASSERT_EQ(out[static_cast<std::size_t>(total + i)], -0.5f * signal(i)) << "frame " << i;
    }
    EXPECT_EQ(wrap.getAudioFailureCount(), 0);

    // With memory the shaper (neutral: it only delays) is back, and the
    // output has the latency the host is told.
    fHost.prepare(48000.0, 256);
    const int latency = wrap.getLatencySamples();
    EXPECT_EQ(latency, 24064);
    EXPECT_EQ(wrap.getBypassLatency(), latency);
    const int longer = 25000;
    const std::vector<float> delayed = run(longer, 256);
    for (int i = 0; i < longer; ++i)
        ASSERT_EQ(delayed[static_cast<std::size_t>(i)], i < latency ? 0.0f : signal(i - latency)) << "frame " << i;
}

// A state may keep another look-ahead than the product's table: loading it
// tells the host the new latency, the host's next prepare sizes the delays
// for it (the cached value it used to read was still the table's), and a
// script's full reboot, which prepares the new instance before it takes the
// state over, prepares it again, so the output keeps the latency the host
// was told.
TEST_F(HostStandInTest, ALatencyAStateBringsIsTheOutputsAfterAPrepareAndAFullReboot)
{
    writeApp("Params.csv", std::string(InstanceTest::kParams) + "S_Enable,1,float,,,\n"
                                                                "S_Nat_Latency,0,float,,,x\nPluginLatency,0,float,,,x\n");
    setGuiOwnerFactory([] { return std::make_unique<cPublishingGuiOwner>("cTransientShaperFX", "S_"); });
    create();
    setModelValue("S_Nat_Latency", 0.0125f);
    setModelValue("PluginLatency", 0.0125f);
    const juce::MemoryBlock state = fHost.saveState();

    JuceWrapFilter& wrap = create(); // a new insert, from the table's look-ahead of 0
    ASSERT_TRUE(fHost.setLayout(2, 2));
    fHost.prepare(48000.0, 256);
    EXPECT_EQ(wrap.getLatencySamples(), 64);
    fHost.clearNotifications();
    ASSERT_TRUE(fHost.loadState(state));
    EXPECT_EQ(wrap.getLatencySamples(), 600 + 64);
    const std::vector<std::string> told = fHost.notifications();
    EXPECT_NE(std::find(told.begin(), told.end(), "changed"), told.end());
    fHost.prepare(48000.0, 256);

    auto expectDelayedBy = [&](int iLatency) {
        const int total = 2000;
        const std::vector<float> out = run(total, 256);
        for (int i = iLatency; i < total; ++i)
            ASSERT_EQ(out[static_cast<std::size_t>(i)], signal(i - iLatency)) << "frame " << i;
    };
    expectDelayedBy(664);
    cPevrelInstance* before = &instance();
    setModelValue("reboot", 3.0f);
    fIdle.idleAll();
    ASSERT_NE(&instance(), before);
    EXPECT_EQ(modelValue("S_Nat_Latency"), 0.0125f);
    expectDelayedBy(664);
}

TEST_F(HostStandInTest, ParametersAndStateThroughTheLegacyCalls)
{
    create();
    ASSERT_EQ(fHost.paramCount(), 4);
    EXPECT_EQ(fHost.paramName(0), "Volume");
    EXPECT_EQ(fHost.paramName(3), "Solo");
    fHost.setParam(1, 0.5f);
    EXPECT_FLOAT_EQ(fHost.param(1), 0.5f);
    EXPECT_FALSE(fHost.paramText(1).isEmpty());
    const juce::MemoryBlock state = fHost.saveState();

    create(); // a new insert, from the product's defaults
    EXPECT_NE(fHost.param(1), 0.5f);
    fHost.loadState(state);
    EXPECT_FLOAT_EQ(fHost.param(1), 0.5f);
}

TEST_F(HostStandInTest, AScriptedRebootSwapsTheInstanceAtIdleAndFreesTheOldOneAfterAProcessCall)
{
    create();
    ASSERT_TRUE(fHost.setLayout(2, 2));
    fHost.prepare(44100.0, 64);
    fHost.setParam(1, 0.5f);
    cPevrelInstance* before = &instance();
    setModelValue("reboot", 3.0f);
    fIdle.idleAll();
    cPevrelInstance* after = &instance();
    EXPECT_NE(after, before);
    EXPECT_FLOAT_EQ(fHost.param(1), 0.5f) << "mode 3 carries the state";
    auto* proxy = static_cast<cPlugWrapRebootProxy*>(static_cast<JuceWrapFilter&>(fHost.processor()).getPlug());
    EXPECT_EQ(proxy->getRetiredInstanceCount(), 1u);
    fIdle.idleAll();
    EXPECT_EQ(proxy->getRetiredInstanceCount(), 1u);
    run(64, 64);
    fIdle.idleAll();
    EXPECT_EQ(proxy->getRetiredInstanceCount(), 0u);
}

TEST_F(HostStandInTest, ProcessBlockAllocatesNothingAfterPrepare)
{
    create();
    ASSERT_TRUE(fHost.setLayout(2, 2));
    fHost.prepare(48000.0, 512);
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    midi.ensureSize(256);
    auto fill = [&](int iBlock) {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                buffer.setSample(c, i, signal(iBlock * 512 + i));
        midi.clear();
        midi.addEvent(juce::MidiMessage::noteOn(1, 60, 0.5f), 7);
        fHost.fPlayHead.set(120.0, 4, 4, iBlock * 0.5, true);
    };
    for (int b = 0; b < 8; ++b)
    {
        fill(b);
        fHost.process(buffer, midi);
    }
    for (int b = 8; b < 16; ++b)
    {
        fill(b);
        PevrelTest::AllocationScope scope;
        fHost.process(buffer, midi);
        ASSERT_EQ(scope.count(), 0u) << "block " << b;
    }
}

// The exported factory as the AAX client calls it, with the process's idle
// timer on JUCE timers (their shutdown is outside ThreadSanitizer's view).
TEST_F(HostStandInTest, CreatePluginFilterMakesAnAaxProcessorAndCountsIt)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "JUCE's timer threads are outside TSan's view";
#endif
    const int before = JuceWrapFilter::getLiveCount();
    ASSERT_TRUE(fHost.create([] { return createPluginFilter(); }));
    EXPECT_EQ(fHost.processor().wrapperType, juce::AudioProcessor::wrapperType_AAX);
    EXPECT_EQ(JuceWrapFilter::getLiveCount(), before + 1);
    EXPECT_EQ(ACFCanUnloadNow(nullptr), kAcfNo);
    fHost.pump(30);
    fHost.destroy();
    EXPECT_EQ(JuceWrapFilter::getLiveCount(), before);
    EXPECT_EQ(ACFCanUnloadNow(nullptr), kAcfOk);

    ASSERT_EQ(ACFStartup(nullptr), kAcfOk);
    const sAcfClassFactory* factory = nullptr;
    ASSERT_EQ(ACFGetClassFactory(nullptr, nullptr, nullptr, &factory), kAcfOk);
    void* processor = factory->fCreate();
    ASSERT_NE(processor, nullptr);
    EXPECT_EQ(static_cast<juce::AudioProcessor*>(processor)->wrapperType, juce::AudioProcessor::wrapperType_AAX);
    EXPECT_EQ(ACFShutdown(nullptr), kAcfNo);
    factory->fDestroy(processor);
    EXPECT_EQ(ACFShutdown(nullptr), kAcfOk);
}

TEST(AcfLibraryTest, TheSharedLibraryExportsTheSevenEntryPointsAndTheFactory)
{
    void* library = ::dlopen(PEVREL_AAX_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    for (const char* name : {"ACFRegisterPlugin", "ACFRegisterComponent", "ACFGetClassFactory", "ACFCanUnloadNow",
                             "ACFStartup", "ACFShutdown", "ACFGetSDKVersion",
                             // JUCE declares the factory as a C++ function.
                             "_Z18createPluginFilterv"})
    {
        SCOPED_TRACE(name);
        EXPECT_NE(::dlsym(library, name), nullptr);
    }
    using tStartup = int32_t (*)(void*);
    using tRegister = int32_t (*)(void*, const sAcfPluginDescription**);
    using tComponent = int32_t (*)(void*, uint32_t, const sAcfPluginDescription**);
    using tVersion = int32_t (*)(uint64_t*);
    auto startup = reinterpret_cast<tStartup>(::dlsym(library, "ACFStartup"));
    auto registerPlugin = reinterpret_cast<tRegister>(::dlsym(library, "ACFRegisterPlugin"));
    auto registerComponent = reinterpret_cast<tComponent>(::dlsym(library, "ACFRegisterComponent"));
    auto canUnload = reinterpret_cast<tStartup>(::dlsym(library, "ACFCanUnloadNow"));
    auto version = reinterpret_cast<tVersion>(::dlsym(library, "ACFGetSDKVersion"));
    auto shutdown = reinterpret_cast<tStartup>(::dlsym(library, "ACFShutdown"));
    ASSERT_TRUE(startup && registerPlugin && registerComponent && canUnload && version && shutdown);

    const sAcfPluginDescription* description = nullptr;
    EXPECT_EQ(registerPlugin(nullptr, &description), kAcfNotStarted);
    EXPECT_EQ(startup(nullptr), kAcfOk);
    ASSERT_EQ(registerPlugin(nullptr, &description), kAcfOk);
    EXPECT_STREQ(description->fName, "QM-70 Tintora");
    EXPECT_STREQ(description->fBypassParameterName, "Master Bypass");
    ASSERT_EQ(description->fConfigurationCount, 3);
    EXPECT_EQ(description->fConfigurations[1][0], 1);
    EXPECT_EQ(description->fConfigurations[1][1], 2);
    EXPECT_EQ(registerComponent(nullptr, 1, &description), kAcfNoSuchComponent);
    EXPECT_EQ(registerPlugin(nullptr, nullptr), kAcfInvalidArgument);
    uint64_t sdk = 0;
    EXPECT_EQ(version(&sdk), kAcfOk);
    EXPECT_EQ(sdk, kAcfInterfaceVersion);
    EXPECT_EQ(canUnload(nullptr), kAcfOk);
    EXPECT_EQ(shutdown(nullptr), kAcfOk);
    ::dlclose(library);
}

JUCE_END_IGNORE_WARNINGS_GCC_LIKE
