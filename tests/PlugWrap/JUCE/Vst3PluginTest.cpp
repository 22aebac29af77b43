// The VST3 plug-in as a VST3 host sees it: the SDK-only test host loads the
// built module in a process of its own, which boots the demo product (a
// throw-away PEVREL_ROOT with the product linked in), makes the component
// and its edit controller, and reports the controller's parameters, the
// texts it shows for their values and the editor view it creates; or it
// plays an impulse through the component after a state load.
#include "../../support/TempDir.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

/// What the test host reported about the built module.
struct sVst3Probed
{
    std::map<std::string, uint32_t> fIds;   ///< by parameter title
    std::map<uint32_t, std::string> fTexts; ///< by parameter id
    std::vector<std::string> fViews;
    std::map<std::string, int> fBuses; ///< by "<audio|event> <in|out>"
    int fLatency = -1; ///< as activated (--latency-state runs)
    int fLoaded = -1;  ///< reported after the state load
    int fDelay = -1;   ///< where the impulse came out
    int fExit = -1;
};

#if defined(PEVREL_VST3_MODULE) && defined(PEVREL_VST3_PROBE) && defined(PEVREL_DEMO_PRODUCT)
sVst3Probed probeTheBuiltModule(const std::string& iOptions = "")
{
    PevrelTest::TempDir root;
    const std::filesystem::path installed = root.path() / "data/VYR Audio/QM-70 Tintora";
    std::filesystem::create_directories(installed);
    std::filesystem::create_directory_symlink(PEVREL_DEMO_PRODUCT, installed / "App");
    const std::string command = "env -u DISPLAY PEVREL_ROOT='" + root.path().string() + "/' '" + PEVREL_VST3_PROBE +
                                "' '" + PEVREL_VST3_MODULE + "' " + iOptions;
    sVst3Probed probed;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return probed;
    // The plug-in's own trace lines share the host's standard output.
    char line[4096] = {};
    while (std::fgets(line, sizeof(line), pipe) != nullptr)
    {
        unsigned id = 0;
        char title[256] = {};
        char view[64] = {};
        char kind[16] = {};
        char direction[16] = {};
        int count = 0;
        if (std::sscanf(line, "buses %15s %15s %d", kind, direction, &count) == 3)
            probed.fBuses[std::string(kind) + " " + direction] = count;
        else if (std::sscanf(line, "param %u %255[^\n]", &id, title) == 2)
            probed.fIds[title] = id;
        else if (std::sscanf(line, "text %u %255[^\n]", &id, title) == 2)
            probed.fTexts[id] = title;
        else if (std::sscanf(line, "view %63s", view) == 1)
            probed.fViews.emplace_back(view);
        else if (std::sscanf(line, "latency %d", &probed.fLatency) == 1 ||
                 std::sscanf(line, "loaded %d", &probed.fLoaded) == 1 ||
                 std::sscanf(line, "delay %d", &probed.fDelay) == 1)
            continue;
    }
    probed.fExit = ::pclose(pipe);
    return probed;
}
#endif

} // namespace

TEST(Vst3Plugin, TheBuiltModuleCreatesTheEditorViewAndNumbersParametersByName)
{
#if !defined(PEVREL_VST3_MODULE) || !defined(PEVREL_VST3_PROBE) || !defined(PEVREL_DEMO_PRODUCT)
    GTEST_SKIP() << "the VST3 plug-in or the VST3 test host is not built here";
#else
    sVst3Probed probed = probeTheBuiltModule();
    ASSERT_EQ(probed.fExit, 0);

    EXPECT_EQ(probed.fViews, std::vector<std::string>{"460x300"}) << "the editor registered in the built binary";
    // JUCE's client numbers a parameter by the hash of its id (the top bit
    // cleared), so automation follows the name wherever the parameter moves.
    const char* const kNames[] = {"Shaper_Attack", "Shaper_Sustain", "TapeDrive", "CompThreshold",
                                  "Verb_RoomSize", "Verb_Mix",       "Width_Width", "Limit_Threshold",
                                  "Mix",           "OutGain",        "BypassSwitch"};
    for (const char* name : kNames)
    {
        SCOPED_TRACE(name);
        ASSERT_EQ(probed.fIds.count(name), 1u);
        EXPECT_EQ(probed.fIds[name], static_cast<uint32_t>(juce::String(name).hashCode()) & 0x7fffffffu);
    }
#endif
}

TEST(Vst3Plugin, TheBuiltModuleDeclaresOneAudioBusEachWayAndNoMidi)
{
#if !defined(PEVREL_VST3_MODULE) || !defined(PEVREL_VST3_PROBE) || !defined(PEVREL_DEMO_PRODUCT)
    GTEST_SKIP() << "the VST3 plug-in or the VST3 test host is not built here";
#else
    // No product takes the host's MIDI or sends it any: a MIDI bus would be
    // a port that goes nowhere (and a host runs a plug-in with a MIDI input
    // otherwise than an effect).
    const sVst3Probed probed = probeTheBuiltModule();
    ASSERT_EQ(probed.fExit, 0);
    const std::map<std::string, int> expected = {
        {"audio in", 1}, {"audio out", 1}, {"event in", 0}, {"event out", 0}};
    EXPECT_EQ(probed.fBuses, expected);
#endif
}

TEST(Vst3Plugin, TheBuiltModuleShowsEachParametersDefaultAsTheEditorDoes)
{
#if !defined(PEVREL_VST3_MODULE) || !defined(PEVREL_VST3_PROBE) || !defined(PEVREL_DEMO_PRODUCT)
    GTEST_SKIP() << "the VST3 plug-in or the VST3 test host is not built here";
#else
    sVst3Probed probed = probeTheBuiltModule();
    ASSERT_EQ(probed.fExit, 0);
    struct sDefaultTextCase
    {
        const char* fName;
        const char* fText;
    };
    const sDefaultTextCase cases[] = {
        {"Shaper_Attack", "30%"}, {"Shaper_Sustain", "-10%"}, {"TapeDrive", "35%"},       {"CompThreshold", "-15 dB"},
        {"Verb_RoomSize", "45%"}, {"Verb_Mix", "25%"},        {"Width_Width", "20%"},     {"Limit_Threshold", "40%"},
        {"Mix", "100%"},          {"OutGain", "100%"},        {"BypassSwitch", "off"},
    };
    for (const sDefaultTextCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        ASSERT_EQ(probed.fIds.count(c.fName), 1u);
        EXPECT_EQ(probed.fTexts[probed.fIds[c.fName]], c.fText);
    }
#endif
}

// A session saved with a look-ahead of 0.01 s, reopened where the table's is
// 0: the host activates the plug-in, loads the state and plays on without
// setting it up or activating it again. The latency the plug-in reports
// after the load is where an impulse comes out (at Mix 0: the dry path, which
// follows the look-ahead sample for sample). It used to report 544 frames
// and play 65 late, 479 early.
TEST(Vst3Plugin, AfterAStateLoadTheBuiltModulesOutputHasTheLatencyItReports)
{
#if !defined(PEVREL_VST3_MODULE) || !defined(PEVREL_VST3_PROBE) || !defined(PEVREL_DEMO_PRODUCT)
    GTEST_SKIP() << "the VST3 plug-in or the VST3 test host is not built here";
#else
    struct sLookAheadCase
    {
        const char* fSeconds;
        int fLatency;
    };
    const sLookAheadCase cases[] = {{"0.01", 544}, {"0", 64}, {"0.0125", 664}};
    for (const sLookAheadCase& c : cases)
    {
        SCOPED_TRACE(c.fSeconds);
        const sVst3Probed probed = probeTheBuiltModule(std::string("--latency-state ") + c.fSeconds);
        ASSERT_EQ(probed.fExit, 0);
        EXPECT_EQ(probed.fLatency, 64);
        EXPECT_EQ(probed.fLoaded, c.fLatency);
        EXPECT_EQ(probed.fDelay, c.fLatency);
    }
#endif
}
