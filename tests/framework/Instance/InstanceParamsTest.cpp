// Host parameters of the fixture product: readouts of every style, steps,
// host changes without echo, gestures, pushes, the automation mirror, state
// through the instance, and the control keys on and off the message thread.
#include "InstanceFixture.h"

#include "AllocCounter.h"
#include "Instance/HostParamText.h"
#include "LogUtils/AudioThreadTrace.h"
#include "StoreTestAccess.h"
#include "TakThreads/TakThreads.h"
#include "TraceLines.h"

#include <cmath>
#include <atomic>
#include <limits>
#include <optional>
#include <thread>

using namespace InstanceTest;

namespace {

using tCalls = std::vector<std::string>;

struct sStyleCase
{
    const char* style;
    float value;
    const char* text;
};

} // namespace

TEST(HostTextStyle, EveryStyleShowsItsReadout)
{
    const sStyleCase cases[] = {
        {"%", 0.5f, "50%"},          {"+-%", 0.25f, "-50%"},       {"+-%", 1.0f, "100%"},
        {"sdb", 0.0f, "-inf"},       {"sdb", -0.5f, "-inf"},       {"sdb", 1.0f, "10.00 dB"},
        {"kdb", 0.5f, "0.00 dB"},    {"kdb", 1.0f, "10.00 dB"},    {"kdb", 0.0f, "-inf"},
        {"lhz", 0.0f, "20 Hz"},      {"lhz", 1.0f, "20000 Hz"},    {"swi", 0.5f, "on"},
        {"swi", 0.49f, "off"},       {"pan", 0.5f, "0"},           {"pan", 0.25f, "<50"},
        {"pan", 1.0f, ">100"},       {"st", 0.0f, "12.00 st"},     {"st", 1.0f, "-12.00 st"},
        {"eqg", 1.0f, "-24.00 dB"},  {"eqg", 0.0f, "24.00 dB"},    {"eqq", 0.0f, "0.10"},
        {"eqq", 1.0f, "10.00"},      {"idb", 0.75f, "6.0 dB"},     {"rdb", 0.0f, "-18.00 dB"},
        {"tdb", 1.0f, "0 dB"},       {"tdb", 0.0f, "-50 dB"},      {"hms", 0.0f, "10 ms"},
        {"hms", 1.0f, "100 ms"},     {"unknown", 0.126f, "0.13"},  {"", 0.5f, "0.50"},
    };
    for (const sStyleCase& c : cases)
    {
        SCOPED_TRACE(std::string(c.style) + " " + std::to_string(c.value));
        EXPECT_EQ(formatHostTextStyle(c.style, c.value), c.text);
    }
}

TEST_F(InstanceFixture, PublishesTheHostExposedSetInOrder)
{
    cPevrelInstance& instance = boot();
    ASSERT_EQ(instance.getParamCount(), 4);
    const char* const names[] = {"Volume", "Cutoff", "Mode", "Solo"};
    for (int i = 0; i < 4; ++i)
        EXPECT_STREQ(instance.getParamName(i), names[i]);
    // Outside the list: parameter 0.
    EXPECT_STREQ(instance.getParamName(4), "Volume");
    EXPECT_STREQ(instance.getParamName(-1), "Volume");
    EXPECT_EQ(instance.getParam(4), instance.getParam(0));
    EXPECT_EQ(instance.getParam(-1), 0.75f); // as "Boot.lua" left it
    EXPECT_EQ(instance.getParamAsText(99, 1.0f), instance.getParamAsText(0, 1.0f));
    EXPECT_EQ(instance.getParamNumSteps(-7), instance.getParamNumSteps(0));
}

TEST_F(InstanceFixture, ReadoutsAndStepsComeFromMetadataStyleAndWrapper)
{
    cPevrelInstance& instance = boot();
    EXPECT_EQ(instance.getParamAsText(0, 1.0f), "10.00 dB");
    Model::cMetaData meta;
    Model::cMetaData::parse(text("Cutoff.meta").c_str(), meta, true);
    EXPECT_EQ(instance.getParamAsText(1, 0.5f), meta.formatValue(0.5f));
    EXPECT_NE(instance.getParamAsText(1, 0.5f).find(" Hz"), std::string::npos);
    EXPECT_EQ(instance.getParamAsText(2, 1.0f), "High");
    EXPECT_EQ(instance.getParamAsText(3, 0.5f), "Off");
    EXPECT_EQ(instance.getParamAsText(3, 0.51f), "On");
    EXPECT_EQ(instance.getParamNumSteps(0), PlugWrap::kContinuousParamSteps);
    EXPECT_EQ(instance.getParamNumSteps(1), PlugWrap::kContinuousParamSteps);
    EXPECT_EQ(instance.getParamNumSteps(2), 4);
    EXPECT_EQ(instance.getParamNumSteps(3), 2);
}

TEST_F(InstanceFixture, OutsideAaxASoloParameterIsAnOrdinarySwitch)
{
    fHost.fWrapperType = "VST";
    cPevrelInstance& instance = boot();
    EXPECT_EQ(instance.getParamAsText(3, 0.5f), "on");
    EXPECT_EQ(instance.getParamNumSteps(3), 2) << "a switch is told as one";
}

namespace {

struct sSwitchCase
{
    const char* fWrapper;
    float fHostValue;
    float fTaken;
};

// "Solo" shows "swi": on from 0.5; in an AAX host, as its "Solo", on above
// 0.5. Whatever a host sends between the ends, the sound switches where the
// readout does.
const sSwitchCase sSwitchCases[] = {
    {"VST", 0.0f, 0.0f},  {"VST", 0.3f, 0.0f},  {"VST", 0.49f, 0.0f}, {"VST", 0.5f, 1.0f},
    {"VST", 0.6f, 1.0f},  {"VST", 0.99f, 1.0f}, {"VST", 1.0f, 1.0f},  {"AAX", 0.3f, 0.0f},
    {"AAX", 0.5f, 0.0f},  {"AAX", 0.51f, 1.0f}, {"AAX", 0.99f, 1.0f}, {"AAX", 1.0f, 1.0f},
};

} // namespace

TEST_F(InstanceFixture, AHostValueBetweenASwitchsEndsSwitchesWhereItsReadoutDoes)
{
    for (const sSwitchCase& c : sSwitchCases)
    {
        SCOPED_TRACE(std::string(c.fWrapper) + " " + std::to_string(c.fHostValue));
        fInstance.reset();
        fHost.fWrapperType = c.fWrapper;
        cPevrelInstance& instance = boot();
        instance.setParam(3, c.fHostValue);
        EXPECT_EQ(number("Solo"), c.fTaken);
        EXPECT_EQ(instance.getParamAsText(3, c.fHostValue), instance.getParamAsText(3, c.fTaken));
        // A continuous parameter keeps what the host sends.
        instance.setParam(0, c.fHostValue);
        EXPECT_EQ(number("Volume"), c.fHostValue);
    }
}

TEST_F(InstanceFixture, DefaultIsTheCurrentValue)
{
    cPevrelInstance& instance = boot();
    set("Cutoff", 0.625f);
    EXPECT_EQ(instance.getParamDefault(1), 0.625f);
}

TEST_F(InstanceFixture, HostChangesAreAppliedNotEchoedAndBlockedOnRequest)
{
    cPevrelInstance& instance = boot();
    set("AlwaysPushAutomationToHost", 1.0f);
    instance.setParam(1, 0.5f);
    EXPECT_EQ(number("Cutoff"), 0.5f);
    EXPECT_TRUE(fHost.calls().empty());
    set("BlockAutomationFromHost", 1.0f);
    instance.setParam(1, 0.7f);
    EXPECT_EQ(number("Cutoff"), 0.5f);
    EXPECT_EQ(instance.getParam(1), 0.5f);
}

TEST_F(InstanceFixture, HostValuesOutsideZeroToOneAreRefused)
{
    cPevrelInstance& instance = boot();
    instance.setParam(1, 0.5f);
    const float refused[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity(), -1e30f, 7.0f, std::nextafter(1.0f, 2.0f),
                             -std::numeric_limits<float>::denorm_min()};
    for (const float value : refused)
    {
        SCOPED_TRACE(value);
        instance.setParam(1, value);
        EXPECT_EQ(number("Cutoff"), 0.5f);
    }
    instance.setParam(1, 1.0f);
    EXPECT_EQ(number("Cutoff"), 1.0f);
    instance.setParam(1, 0.0f);
    EXPECT_EQ(number("Cutoff"), 0.0f);
}

namespace {

/// Counts what a registration of the editor's is told.
class cEditorListener final : public Model::iObserver
{
public:
    void objectChanged(int32_t, int32_t) override { ++fCalls; }
    std::atomic<int> fCalls{0};
};

} // namespace

// The host's own change goes back nowhere: the instance's listener of the
// parameter, told inside the change, returns without reading anything unless
// the change is traced. Everyone else hears of it as of any other change: a
// registration of the editor's, a script's onChange at the next block, and
// the state the host saves. On the host's own thread, on its audio thread,
// and traced.
TEST_F(InstanceFixture, AHostsOwnChangeReachesTheEditorTheScriptsAndTheSavedStateButNotTheHost)
{
    struct sHostChangeCase
    {
        const char* fName;
        bool fAudioThread;
        bool fTraced;
    };
    const sHostChangeCase cases[] = {
        {"on the host's thread", false, false},
        {"on the host's audio thread", true, false},
        {"traced", false, true},
    };
    writeApp("Params.csv", std::string(kParams) + "HeardCutoff,-1,float,,,\n");
    writeApp("Boot.lua",
             std::string(kBootScript) + "onChange('Cutoff', function() cpp:set('HeardCutoff', cpp:get('Cutoff')) end)\n");
    for (const sHostChangeCase& test : cases)
    {
        SCOPED_TRACE(test.fName);
        cPevrelInstance& instance = boot();
        instance.prepare(2, 2, 48000.0f, 64);
        set("AlwaysPushAutomationToHost", 1.0f);
        cEditorListener editor;
        const Model::tObserverHandlePtr editorHandle = model().createObserverHandle(&editor, false);
        model().addListener(editorHandle, id("Cutoff"), 0, nullptr, false);
        if (test.fTraced)
            model().setMonitor(true, nullptr);
        fHost.clear();

        std::thread host([&] {
            std::optional<TakThreads::AudioThreadScope> audioThread;
            if (test.fAudioThread)
                audioThread.emplace();
            instance.setParam(1, 0.5f);
        });
        host.join();
        model().setMonitor(false, nullptr);
        EXPECT_EQ(number("Cutoff"), 0.5f);
        EXPECT_EQ(model().sendNotifications(editorHandle), 1);
        EXPECT_EQ(editor.fCalls.load(), 1);
        EXPECT_EQ(number("HeardCutoff"), -1.0f);
        std::vector<float> left(64, 0.0f), right(64, 0.0f);
        float* channels[] = {left.data(), right.data()};
        instance.process(64, channels, 2, 2, 0, nullptr);
        EXPECT_EQ(number("HeardCutoff"), 0.5f);
        PlugWrap::tPlugState state;
        instance.getState(state);
        EXPECT_EQ(state.at("Cutoff"), "0.5");
        EXPECT_TRUE(fHost.calls().empty());
    }
}

// A host's change made while a registration holds the parameter's listeners
// is told late, and is still the host's own then. The host may change the
// parameter again before that late telling comes, to the same value or to
// another one told at once: the late telling must not take the host's value
// for the user's touch and push it back, as "AlwaysPushAutomationToHost"
// pushes every change that is not the host's (it used to: the change told at
// once, or changing nothing, dropped the note the late telling looks for).
TEST_F(InstanceFixture, AHostsChangeToldLateStaysTheHostsOwnWhenTheHostChangesItAgainFirst)
{
    struct sAgainCase
    {
        const char* fName;
        float fAgain;
    };
    const sAgainCase cases[] = {
        {"the same value again", 0.5f},
        {"another value, told at once", 0.75f},
    };
    for (const sAgainCase& test : cases)
    {
        SCOPED_TRACE(test.fName);
        cPevrelInstance& instance = boot();
        set("AlwaysPushAutomationToHost", 1.0f);
        fHost.clear();
        {
            const Model::cListenerLocksHeldElsewhere registration(static_cast<Model::cStore&>(model()), {id("Cutoff")});
            instance.setParam(1, 0.5f);
        }
        instance.setParam(1, test.fAgain);
        instance.idle();
        EXPECT_EQ(number("Cutoff"), test.fAgain);
        EXPECT_EQ(fHost.calls(), tCalls{});
    }
}

// The product's own range on a host parameter holds what the host sends
// inside 0..1, with a warning. A host's change may come on its audio thread
// unmarked: on any thread the hold allocates nothing and traces nothing
// there, and the instance's idle tells of it.
TEST_F(InstanceFixture, AHostValueOutsideTheProductsRangeIsHeldToItAlsoOnAnAudioThread)
{
    writeApp("Params.csv", std::string(kParams) + "Cutoff.Min,0,float,,,\nCutoff.Max,0.5,float,,,\n");
    cPevrelInstance& instance = boot();
    PevrelTest::cTraceLines lines(false);
    const std::string held =
        "Params.csv: Cutoff gets 0.9 from the host, outside 0 to 0.5 (Cutoff.Min, Cutoff.Max): set to 0.5";
    instance.setParam(1, 0.9f);
    EXPECT_EQ(number("Cutoff"), 0.5f);
    EXPECT_TRUE(lines.texts().empty());
    instance.idle();
    EXPECT_EQ(lines.texts(), std::vector<std::string>{held});
    instance.setParam(1, 0.25f);
    EXPECT_EQ(number("Cutoff"), 0.25f);

    lines.clear();
    uint64_t allocations = 1;
    std::thread audio([&] {
        TakThreads::AudioThreadScope audioThread;
        PevrelTest::AllocationScope scope;
        instance.setParam(1, 0.9f);
        instance.setParam(1, 0.75f);
        allocations = scope.count();
    });
    audio.join();
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(number("Cutoff"), 0.5f);
    flushAudioThreadTrace();
    EXPECT_TRUE(lines.texts().empty());
    instance.idle();
    EXPECT_EQ(lines.texts(), std::vector<std::string>{held + " (and 1 more held on an audio thread)"});
}

TEST_F(InstanceFixture, ScriptChangesReachTheHostInAGestureOrWhenAlwaysPushed)
{
    cPevrelInstance& instance = boot();
    set("Cutoff", 0.25f);
    EXPECT_TRUE(fHost.calls().empty()); // the host reads it when it asks

    set("AlwaysPushAutomationToHost", 1.0f);
    set("Cutoff", 0.5f);
    EXPECT_EQ(fHost.calls(), (tCalls{"begin 1", "set 1 0.5", "end 1"}));

    fHost.clear();
    instance.beginEditAutomationParam(id("Cutoff"));
    instance.beginEditAutomationParam(id("Cutoff"));
    set("Cutoff", 0.75f);
    instance.setEditAutomationParam(id("Cutoff"), 0.875f);
    instance.endEditAutomationParam(id("Cutoff"));
    instance.endEditAutomationParam(id("Cutoff"));
    instance.setEditAutomationParam(id("Cutoff"), 0.125f);
    EXPECT_EQ(fHost.calls(), (tCalls{"begin 1", "set 1 0.75", "set 1 0.875", "end 1"}));

    fHost.clear();
    instance.beginEditAutomationParam(id("Name")); // no host parameter
    instance.beginEditAutomationParam(-5);
    EXPECT_TRUE(fHost.calls().empty());
}

TEST_F(InstanceFixture, PushBeforeAnyBackupSendsCurrentValuesAndKeepsTheModel)
{
    cPevrelInstance& instance = boot();
    set("Cutoff", 0.5f);
    instance.pushAutomationToHost();
    EXPECT_EQ(number("Cutoff"), 0.5f);
    EXPECT_EQ(number("Volume"), 0.75f);
    EXPECT_EQ(fHost.calls(), (tCalls{"begin 0", "set 0 0.75", "end 0", "begin 1", "set 1 0.5", "end 1", "begin 2",
                                     "set 2 0", "end 2", "begin 3", "set 3 0", "end 3"}));
}

TEST_F(InstanceFixture, StateLoadBacksUpTheMirrorThatPushRestores)
{
    writeApp("Params.csv", std::string(kParams) + "Set_AutomationMirror,,string,,,\n");
    cPevrelInstance& instance = boot();
    // A mirror set as big as the host parameter list enables the backup.
    const int32_t ids[] = {id("Volume"), id("Cutoff"), id("Mode"), id("Solo")};
    model().setString(id("Set_AutomationMirror"), reinterpret_cast<const char*>(ids), sizeof(ids));
    PlugWrap::tPlugState state;
    instance.getState(state);
    state["Cutoff"] = "0.125";
    instance.setState(state);
    EXPECT_EQ(number("SetStateCounter"), 1.0f);
    set("Cutoff", 0.875f);
    fHost.clear();
    instance.pushAutomationToHost();
    EXPECT_EQ(number("Cutoff"), 0.125f);
    EXPECT_EQ(fHost.calls()[4], "set 1 0.125");

    // A mirror of another size leaves the backup as it was.
    model().setString(id("Set_AutomationMirror"), reinterpret_cast<const char*>(ids), 8);
    state["Cutoff"] = "0.25";
    instance.setState(state);
    set("Cutoff", 0.875f);
    instance.pushAutomationToHost();
    EXPECT_EQ(number("Cutoff"), 0.125f);
}

TEST_F(InstanceFixture, StateRoundTripsThroughTheInstanceForItsOwnProductOnly)
{
    cPevrelInstance& instance = boot();
    PlugWrap::tPlugState state;
    instance.getState(state);
    EXPECT_EQ(state.at("Volume"), "0.75");
    EXPECT_EQ(state.at("Name"), "first");
    EXPECT_EQ(state.at("StateProductName"), "QM-70 Tintora");
    EXPECT_EQ(state.count("StateInstanceUUID"), 1u);

    set("Volume", 0.25f);
    setText("Name", "changed");
    instance.setState(state);
    EXPECT_EQ(number("Volume"), 0.75f);
    EXPECT_EQ(text("Name"), "first");
    EXPECT_EQ(number("SetStateCounter"), 1.0f);

    state["StateProductName"] = "Another Product";
    state["Volume"] = "0.5";
    instance.setState(state);
    EXPECT_EQ(number("Volume"), 0.75f);
    EXPECT_EQ(number("SetStateCounter"), 1.0f);
}

TEST_F(InstanceFixture, WithoutHostParametersTheCallsAnswerEmpty)
{
    writeApp("Params.csv", "SymbolName,Default,Type\nVolume,0.5,float\n");
    removeApp("Boot.lua");
    cPevrelInstance& instance = boot();
    EXPECT_TRUE(instance.isBooted());
    EXPECT_EQ(instance.getParamCount(), 0);
    EXPECT_STREQ(instance.getParamName(0), "");
    EXPECT_EQ(instance.getParam(0), 0.0f);
    EXPECT_EQ(instance.getParamDefault(0), 0.0f);
    EXPECT_EQ(instance.getParamAsText(0, 0.5f), "");
    EXPECT_EQ(instance.getParamNumSteps(0), PlugWrap::kContinuousParamSteps);
    instance.setParam(0, 0.25f);
    EXPECT_EQ(number("Volume"), 0.5f);
}

TEST_F(InstanceFixture, RebootRequestGoesToTheHostOnceAndResetsTheKey)
{
    boot();
    set("reboot", 2.0f);
    EXPECT_EQ(fHost.calls(), (tCalls{"reboot 2"}));
    EXPECT_EQ(number("reboot"), 0.0f);

    // Off the message thread only a flag is set; idle asks the host.
    fHost.clear();
    std::thread([this] { set("reboot", 1.0f); }).join();
    EXPECT_TRUE(fHost.calls().empty());
    EXPECT_EQ(number("reboot"), 0.0f);
    fInstance->idle();
    EXPECT_EQ(fHost.calls(), (tCalls{"reboot 1"}));
    EXPECT_EQ(fSeen->fIdles, 1);
    // A number no int holds asks for a mode no number names (saturated, not
    // converted out of range): the state is carried over.
    fHost.clear();
    set("reboot", 1e30f);
    set("reboot", -1e30f);
    set("reboot", std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(fHost.calls(), (tCalls{"reboot 2147483647", "reboot -2147483648", "reboot 0"}));
}

TEST_F(InstanceFixture, MonitorKeyFollowsAtOnceAndItsFileIsWrittenOnTheMessageThread)
{
    boot();
    const std::string file = resourceFile("user", "Settings/model_trace_monitor.txt");
    setText("model_trace_monitor", "*");
    EXPECT_TRUE(model().isMonitored(id("Cutoff")));
    EXPECT_EQ(readFile(file), "*");

    std::thread([this] { setText("model_trace_monitor", "Cut"); }).join();
    EXPECT_TRUE(model().isMonitored(id("Cutoff")));
    EXPECT_FALSE(model().isMonitored(id("Volume")));
    EXPECT_EQ(readFile(file), "*");
    fInstance->idle();
    EXPECT_EQ(readFile(file), "Cut");

    setText("model_trace_monitor", "");
    EXPECT_FALSE(model().isMonitored(id("Cutoff")));
    EXPECT_EQ(readFile(file), "");
}

TEST_F(InstanceFixture, DoTraceSwitchesVerboseTracingInTheSettingThread)
{
    boot();
    set("do_trace", 1.0f);
    EXPECT_TRUE(isTraceEnabled());
    set("do_trace", 0.0f);
    EXPECT_FALSE(isTraceEnabled());
}

TEST_F(InstanceFixture, HostAndScriptThreadsChangingParametersTogether)
{
    cPevrelInstance& instance = boot();
    set("AlwaysPushAutomationToHost", 1.0f);
    const int scriptChanges = number("Cutoff") == 0.0f ? 1999 : 2000;
    std::thread host([&] {
        for (int i = 0; i < 2000; ++i)
            instance.setParam(0, static_cast<float>(i % 100) / 100.0f);
    });
    for (int i = 0; i < 2000; ++i)
        set("Cutoff", static_cast<float>(i % 100) / 100.0f);
    host.join();
    // Host changes never come back; every script change does, whatever the
    // host's thread does meanwhile, never doubled or torn.
    int told = 0;
    for (const std::string& call : fHost.calls())
    {
        EXPECT_EQ(call.substr(call.find(' ') + 1, 2).rfind("1", 0), 0u) << call;
        told += call.rfind("set 1 ", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(told, scriptChanges);
}
