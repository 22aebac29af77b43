// Booting the fixture product: order, boot information and banner, the
// model capacity rule, switch and user files, failures and the partly booted
// instance, the settle loop and broadcasts.
#include "InstanceFixture.h"

#include "BlockSystem/Container.h"
#include "FifoGuard.h"
#include "Model/ModelVector.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <thread>

using namespace InstanceTest;

namespace {

// An empty text passes too, because all_of accepts an empty range, so the length has to be checked
// separately. The cast keeps isdigit defined for characters that are negative as plain char.
bool isLowerHex(const std::string& iText)
{
    return std::all_of(iText.begin(), iText.end(),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f'); });
}

bool contains(const std::string& iText, const std::string& iPart)
{
    return iText.find(iPart) != std::string::npos;
}

} // namespace

// The order is read from what the fake GUI owner noted in its init(): the engine's block factory
// already existed, yet no host parameter was registered.
TEST_F(InstanceFixture, BootsInOrderScriptEngineGuiThenHostParameters)
{
    cPevrelInstance& instance = boot();
    EXPECT_TRUE(fPresenter->fTexts.empty());
    EXPECT_TRUE(instance.isBooted());
    EXPECT_EQ(number("BootMarker"), 7.0f); // "Boot.lua" ran, its cpp:proc answered
    ASSERT_NE(instance.getBlockFactory(), nullptr);
    auto* engine = dynamic_cast<cPevrelAudioEngine*>(instance.getAudioEngine());
    ASSERT_NE(engine, nullptr);
    EXPECT_TRUE(engine->getRoot()->asConstruct()->getBlock("gain"));
    // The GUI owner came after the engine and before the host parameters.
    EXPECT_TRUE(fSeen->fInitialised);
    EXPECT_TRUE(fSeen->fEngineExisted);
    // The field starts at -1, so 0 means that init() ran and found no parameters, not that it
    // never ran.
    EXPECT_EQ(fSeen->fParamCountAtInit, 0);
    EXPECT_TRUE(fSeen->fHandlesDiffer);
    EXPECT_GE(fSeen->fFlushes, 1);
    EXPECT_EQ(instance.getParamCount(), 4);
    fInstance.reset();
    EXPECT_TRUE(fSeen->fDestroyed);
}

// createGUI() reaches the fake's openWindow(), which returns null, so null is the expected answer
// here and the two recorded pointers prove that the call arrived.
TEST_F(InstanceFixture, TheEditorComesFromTheGuiOwnerWithHostAndInstance)
{
    cPevrelInstance& instance = boot();
    EXPECT_TRUE(instance.hasEditor());
    EXPECT_EQ(instance.createGUI(nullptr), nullptr);
    EXPECT_EQ(fSeen->fWindowHost, &fHost);
    EXPECT_EQ(fSeen->fWindowPlug, static_cast<PlugWrap::iPlug*>(&instance));
    EXPECT_EQ(instance.getHostObject(), &fHost);
    EXPECT_EQ(instance.getWrapperType(), "AAX");
}

// The fake's destructor writes 1 to Cutoff, a real change from its default of 0.25. With
// AlwaysPushAutomationToHost on, an instance that still listened could pass this on, so the empty
// call list shows that it no longer reacts.
TEST_F(InstanceFixture, ChangesWhileTheGuiOwnerGoesNoLongerReachTheInstance)
{
    boot();
    set("AlwaysPushAutomationToHost", 1.0f);
    fSeen->fSetOnDestroy = "Cutoff";
    fInstance.reset();
    EXPECT_TRUE(fSeen->fDestroyed);
    EXPECT_TRUE(fHost.calls().empty());
}

TEST_F(InstanceFixture, WritesTheBootInformationAndItsBanner)
{
    boot();
    const std::string uuid = text("StateInstanceUUID");
    EXPECT_EQ(uuid.size(), 32u);
    EXPECT_TRUE(isLowerHex(uuid));
    EXPECT_EQ(text("SessionUUID"), uuid);
    EXPECT_EQ(text("StateInstanceUUID.Default"), uuid);

    struct sTextCase
    {
        const char* key;
        const char* value;
    };
    const sTextCase texts[] = {
        {"ProductId", "VAQM7010"},         {"ProductLineName", "QM-70 Tintora"},
        {"PluginName", "QM-70 Tintora"},   {"PluginManufacturer", "VYR Audio"},
        {"OnlineInstallerName", "VYR Online Installer"},
        {"Version", ""},                   {"BinaryVersion", "1.0.5"},
        {"PevrelJuceVersion", "2.1.8"},    {"BinaryISA", "x64"},
        {"PlatformISA", "x64"},            {"BinaryType", "AAX"},
        {"HostDescription", "Recording Host 1.0"},
        {"CommandLine", "-fixture"},       {"Platform", "win"},
        {"StateProductName", "QM-70 Tintora"},
        {"UserForumNameCached", ""},       {"model_trace_monitor", ""},
        {"traceText1", "traceText1"},      {"traceText9", "traceText9"},
    };
    for (const sTextCase& c : texts)
    {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(text(c.key), c.value);
    }
    struct sNumberCase
    {
        const char* key;
        float value;
    };
    const sNumberCase numbers[] = {
        {"RELEASE_BUILD", 1}, {"Standalone", 0},         {"UserId", -1},       {"do_trace", 0},
        {"reboot", 0},        {"big_debug", 0},          {"SetStateCounter", 0}, {"PevrelZoom", 1},
        {"MeasurePerformance", 0}, {"ResetMeasurements", 0}, {"SampleRate", 0},
        {"BlockAutomationFromHost", 0}, {"AlwaysPushAutomationToHost", 0},
    };
    for (const sNumberCase& c : numbers)
    {
        SCOPED_TRACE(c.key);
        // Ten of the thirteen expected values are 0, so the object's existence is checked first;
        // otherwise a missing name could pass as a zero.
        ASSERT_GE(id(c.key), 0);
        EXPECT_EQ(number(c.key), c.value);
    }
    EXPECT_GT(number("CPUCores"), 0.0f);
    EXPECT_EQ(number("MeasuredProcessTimeHistory.SizeMax"), 128.0f);
    EXPECT_EQ(number("MeasuredProcessTimeHistory_128"), 0.0f);
    EXPECT_LT(id("MeasuredProcessTimeHistoryConf"), 0);
    EXPECT_EQ(text("BinBuildDate").size(), 6u);
    EXPECT_FALSE(text("StartDate").empty());
    EXPECT_FALSE(text("LocaleNUMERIC").empty());

    std::vector<int32_t> state;
    Model::readModelIntVector(model(), id("Set_State"), state);
    EXPECT_NE(std::find(state.begin(), state.end(), id("StateInstanceUUID")), state.end());
    EXPECT_NE(std::find(state.begin(), state.end(), id("StateProductName")), state.end());

    const std::string banner = getTraceBanner();
    // With a start position of 0, rfind can match only at the very beginning, so this is a
    // starts-with test that doesn't search the rest of the banner.
    EXPECT_EQ(banner.rfind("\r\nPevrel Boot\r\nInstanceId: ", 0), 0u);
    EXPECT_TRUE(contains(banner, "\r\nStateInstanceUUID: " + uuid + "\r\n"));
    EXPECT_TRUE(contains(banner, "\r\nPluginName: QM-70 Tintora\r\n"));
    EXPECT_TRUE(contains(banner, "\r\nRELEASE_BUILD: 1\r\nStandalone: 0\r\nMemorySizeMB: "));
}

// The two added rows create PluginName and Platform from the product's own file, and their values
// win in the model over those of the boot information. The banner is made from the computed
// values, so it still shows the usual plugin name.
TEST_F(InstanceFixture, ExistingObjectsKeepTheirValuesWhileTheBannerShowsTheComputedOnes)
{
    writeApp("Params.csv", std::string(kParams) + "PluginName,Mine,string,,,\nPlatform,linux,string,,,\n");
    writeApp("VAQM7010.version", "1.2.3-fixture");
    boot();
    EXPECT_EQ(text("PluginName"), "Mine");
    EXPECT_EQ(text("Platform"), "linux");
    EXPECT_EQ(text("Version"), "1.2.3-fixture");
    EXPECT_TRUE(contains(getTraceBanner(), "\r\nPluginName: QM-70 Tintora\r\n"));
}

// otherHost is declared before other, so it is destroyed after the instance that was given its
// address. Both instances are alive while the second identifier is read.
TEST_F(InstanceFixture, TwoInstancesGetDifferentIdentifiers)
{
    boot();
    const std::string first = text("StateInstanceUUID");
    cRecordingHost otherHost;
    cPevrelInstance other(&otherHost);
    std::string second;
    other.getModel()->getString(other.getModel()->nameToId("StateInstanceUUID"), second);
    EXPECT_NE(first, second);
}

// The whole text must parse as a positive number: a leading blank and a plus sign pass, while
// trailing characters, even a line feed, give the default of 10000. So " +3000" gives 3000, but
// "12abc" gives 10000 and not 12.
TEST_F(InstanceFixture, ModelCapacityComesFromAWholeNumberInMaxModelObjects)
{
    struct sCapacityCase
    {
        const char* what;
        const char* text; // null: no file
        int32_t capacity;
    };
    const sCapacityCase cases[] = {
        {"no file", nullptr, 10000},     {"20000", "20000", 20000},    {"leading blank and sign", " +3000", 3000},
        {"12abc", "12abc", 10000},       {"empty", "", 10000},         {"line end after it", "20000\n", 10000},
        {"negative", "-5", 10000},       {"zero", "0", 10000},
    };
    for (const sCapacityCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        if (c.text)
            writeApp("MaxModelObjects.txt", c.text);
        else
            removeApp("MaxModelObjects.txt");
        // The scan cache and the globals outlive an instance. Both are dropped so that this boot
        // finds the file as this case left it.
        clearScanCache();
        resetPevrelGlobals();
        boot();
        EXPECT_EQ(model().getMaxObjects(), c.capacity);
        fInstance.reset();
    }
}

// An empty file is enough to switch do_trace on, while big_debug needs a leading 1. The bar
// separates two name patterns: Vol matches Volume, Mod matches Mode, and Cutoff matches neither.
TEST_F(InstanceFixture, SwitchFilesSetTracingBigDebugAndTheMonitor)
{
    writeResource("user", "Settings/do_trace.txt", "");
    writeResource("user", "Settings/big_debug.txt", "1");
    writeResource("user", "Settings/model_trace_monitor.txt", "Vol|Mod");
    boot();
    EXPECT_EQ(number("do_trace"), 1.0f);
    EXPECT_TRUE(isTraceEnabled());
    EXPECT_EQ(number("big_debug"), 1.0f);
    EXPECT_EQ(text("model_trace_monitor"), "Vol|Mod");
    EXPECT_TRUE(model().isMonitored(id("Volume")));
    EXPECT_TRUE(model().isMonitored(id("Mode")));
    EXPECT_FALSE(model().isMonitored(id("Cutoff")));
    setTraceEnabled(false);
}

TEST_F(InstanceFixture, BigDebugIsOnOnlyForAFirstCharacterOne)
{
    const char* const texts[] = {"0", "", "yes", "10"};
    const float expected[] = {0, 0, 0, 1};
    for (int i = 0; i < 4; ++i)
    {
        SCOPED_TRACE(texts[i]);
        // writeResource() also drops the globals and the scan cache, so this loop needs no
        // clearing of its own.
        writeResource("user", "Settings/big_debug.txt", texts[i]);
        boot();
        EXPECT_EQ(number("big_debug"), expected[i]);
        fInstance.reset();
    }
}

TEST_F(InstanceFixture, UserFileGivesUserIdAndForumName)
{
    // The quotes keep the comma inside the second field, and neither they nor the CR LF become
    // part of the name.
    writeResource("VYR Online Installer/user", "user.csv", "42,\"Forum, Name\"\r\n");
    boot();
    EXPECT_EQ(number("UserId"), 42.0f);
    EXPECT_EQ(text("UserForumNameCached"), "Forum, Name");
}

TEST_F(InstanceFixture, WithoutBootScriptTheProductBootsAnyway)
{
    removeApp("Boot.lua");
    boot();
    EXPECT_TRUE(fPresenter->fTexts.empty());
    EXPECT_TRUE(fInstance->isBooted());
    EXPECT_EQ(number("BootMarker"), 0.0f);
}

// A product file that is a FIFO would keep the boot waiting in open() for a
// writer: the boot stops at once instead, with an alert that names the file.
TEST_F(InstanceFixture, AProductFileThatIsNoRegularFileStopsTheBootWithItsName)
{
    struct sFileCase
    {
        const char* fName;
        const char* fText;
    };
    // Each case carries the regular text of its file, so that it can be put back before the next
    // file is turned into a FIFO.
    for (const sFileCase& c : {sFileCase{"Params.csv", kParams}, sFileCase{"AudioBoot.lua", kAudioBoot},
                               sFileCase{"Boot.lua", kBootScript}})
    {
        SCOPED_TRACE(c.fName);
        const std::string path = fRoot + appFolder() + c.fName;
        removeApp(c.fName);
        const PevrelTest::cFifo fifo(path);
        // The boot runs inside the guard, so that one that does wait in open() fails this check
        // instead of hanging the test run.
        EXPECT_TRUE(fifo.runGuarded([&] { boot(); })) << "the boot waited for a writer";
        ASSERT_EQ(fPresenter->fTexts.size(), 1u);
        const std::string refusal = "cPevrelInstance::doBoot() FAILED! exception: Error opening file : " + path +
                                    " : Is a FIFO, not a regular file [" + std::to_string(ESPIPE) + "]";
        EXPECT_TRUE(contains(fPresenter->fTexts[0], refusal)) << fPresenter->fTexts[0];
        EXPECT_FALSE(fInstance->isBooted());

        // The instance goes before the globals it was booted with. The FIFO is removed before the
        // text is written back, since opening a FIFO for writing waits for a reader, and the
        // restored file lets the next case fail on its own file alone.
        fInstance.reset();
        resetPevrelGlobals();
        clearScanCache();
        fPresenter->fTexts.clear();
        removeApp(c.fName);
        writeApp(c.fName, c.fText);
    }
}

TEST_F(InstanceFixture, AHostParameterWithoutReadoutStopsTheBootKeepingThoseBefore)
{
    // The row is exposed to the host but has neither a HostTextStyle nor a .meta row. Cutoff
    // leaves the style empty too and passes, because its .meta row gives a format.
    writeApp("Params.csv", std::string(kParams) + "Broken,0,float,,x,\n");
    cPevrelInstance& instance = boot();
    ASSERT_EQ(fPresenter->fTexts.size(), 1u);
    const std::string& alert = fPresenter->fTexts[0];
    EXPECT_TRUE(contains(alert, "cPevrelInstance::doBoot() FAILED! exception: Automation parameter has no readout "
                                "spec: Broken"));
    EXPECT_FALSE(instance.isBooted());
    EXPECT_EQ(instance.getParamCount(), 4);
    EXPECT_STREQ(instance.getParamName(9), "Volume");
}

TEST_F(InstanceFixture, APartlyBootedInstanceAnswersEveryCallHarmlessly)
{
    // The script's error ends the boot before the engine, the block factory and the GUI owner
    // exist, so their getters answer null and the parameter calls answer neutral values.
    writeApp("Boot.lua", "error('boot refused')");
    cPevrelInstance& instance = boot();
    ASSERT_EQ(fPresenter->fTexts.size(), 1u);
    EXPECT_TRUE(contains(fPresenter->fTexts[0], "cPevrelInstance::doBoot() FAILED! exception: Lua doString exception"));
    EXPECT_EQ(instance.getAudioEngine(), nullptr);
    EXPECT_EQ(instance.getGuiOwner(), nullptr);
    EXPECT_EQ(instance.getBlockFactory(), nullptr);
    EXPECT_EQ(instance.getParamCount(), 0);
    EXPECT_STREQ(instance.getParamName(0), "");
    EXPECT_EQ(instance.getParam(3), 0.0f);
    EXPECT_EQ(instance.getParamAsText(0, 0.5f), "");
    EXPECT_EQ(instance.getParamNumSteps(0), PlugWrap::kContinuousParamSteps);
    instance.setParam(0, 0.5f);
    instance.beginEditAutomationParam(0);
    instance.pushAutomationToHost();
    EXPECT_EQ(instance.createGUI(nullptr), nullptr);
    instance.prepare(2, 2, 48000.0f, 512);
    std::vector<float> left(64, 0.25f), right(64, 0.5f);
    float* channels[] = {left.data(), right.data()};
    instance.process(64, channels, 2, 2, 0, nullptr);
    EXPECT_EQ(left[10], 0.25f);
    instance.stopTransport();
    instance.idle();
    PlugWrap::tPlugState state;
    instance.getState(state);
    // The boot information is already in the model when Boot.lua fails, so a state can still be
    // taken from this instance and set again.
    EXPECT_EQ(state.count("StateProductName"), 1u);
    instance.setState(state);
    EXPECT_TRUE(fHost.calls().empty());
}

TEST_F(InstanceFixture, SettlingEndsWhenNothingIsLeftOrAtThePassLimit)
{
    // Three pending items take three flushes that report work and a fourth that answers 0 and ends
    // the loop.
    fSeen->fPendingFlushWork = 3;
    boot();
    EXPECT_EQ(fSeen->fFlushes, 4);
    fInstance.reset();
    // The next owner writes into the same record, so the old count has to go. With a million items
    // pending the loop can't run dry, and the count must stop exactly at kMaxSettlePasses.
    fSeen->fFlushes = 0;
    fSeen->fPendingFlushWork = 1000000;
    boot();
    EXPECT_EQ(fSeen->fFlushes, cPevrelInstance::kMaxSettlePasses);
    EXPECT_TRUE(fInstance->isBooted());
}

TEST_F(InstanceFixture, ABroadcastReachesTheQueueOncePerLiveInstance)
{
    std::string text;
    // The queue isn't tied to one instance and can hold texts from earlier tests, so it is emptied
    // first.
    while (popBroadcastText(text))
    {
    }
    boot();
    {
        cRecordingHost otherHost;
        cPevrelInstance other(&otherHost);
        deliverBroadcastMessage("hello");
    }
    deliverBroadcastMessage("after");
    std::vector<std::string> texts;
    while (popBroadcastText(text))
        texts.push_back(text);
    EXPECT_EQ(texts, (std::vector<std::string>{"hello", "hello", "after"}));
}

TEST_F(InstanceFixture, BroadcastsGoThroughTheInstalledTransport)
{
    struct cRecordingTransport final : iBroadcastTransport
    {
        void send(const std::string& iMessage) override { fSent.push_back(iMessage); }
        std::vector<std::string> fSent;
    };
    std::string text;
    while (popBroadcastText(text))
    {
    }
    boot();
    auto transport = std::make_shared<cRecordingTransport>();
    setBroadcastTransport(transport);
    broadcastMessage("out");
    // Null returns to local delivery, where "local" reaches the queue through the booted instance.
    // "out" went to the transport alone, so the queue is still empty after this call.
    setBroadcastTransport(nullptr);
    EXPECT_EQ(transport->fSent, (std::vector<std::string>{"out"}));
    EXPECT_FALSE(popBroadcastText(text));
    broadcastMessage("local");
    ASSERT_TRUE(popBroadcastText(text));
    EXPECT_EQ(text, "local");
}

TEST(BuildDate, CompilerDateBecomesSixDigits)
{
    struct sDateCase
    {
        const char* date;
        const char* digits;
    };
    // A one-digit day is padded with a blank in the compiler's date, so "Mar  4 2021" has to give
    // 21, 03 and 04. An unknown month name becomes 00, and an empty text six zeros.
    const sDateCase cases[] = {
        {"Mar  4 2021", "210304"}, {"Dec 31 1999", "991231"}, {"Xyz 12 2024", "240012"}, {"", "000000"},
    };
    for (const sDateCase& c : cases)
    {
        SCOPED_TRACE(c.date);
        EXPECT_EQ(buildDateToYYMMDD(c.date), c.digits);
    }
}
