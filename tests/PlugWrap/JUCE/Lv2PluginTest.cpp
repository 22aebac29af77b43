// The LV2 plug-in in a real host: the lilv-based test host loads the built
// bundle in a process of its own, which boots our fixture product (found
// through PEVREL_ROOT, inherited), and renders a second of audio through it;
// it reads what the bundle declares (the demo product's parameters and the
// editor, written at build time); and after it restores a saved state, the
// plug-in tells it every host parameter's value.
#include "../../framework/Instance/InstanceFixture.h"

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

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
/// The test host's lines that start with iPrefix, for the arguments after
/// the bundle and URI; oExit its exit status.
std::vector<std::string> hostLines(const std::string& iArguments, const std::string& iPrefix, int& oExit)
{
    const std::string command = std::string("env -u DISPLAY '") + PEVREL_LV2_RENDER + "' '" + PEVREL_LV2_BUNDLE + "' '" +
                                PEVREL_LV2_URI + "' " + iArguments;
    std::vector<std::string> lines;
    oExit = -1;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return lines;
    // The plug-in's own trace lines share the host's standard output.
    char line[4096] = {};
    while (std::fgets(line, sizeof(line), pipe) != nullptr)
    {
        std::string text = line;
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        if (text.rfind(iPrefix, 0) == 0)
            lines.push_back(text.substr(iPrefix.size()));
    }
    oExit = ::pclose(pipe);
    return lines;
}

sRenderResult render(int iFrames, int iBlock)
{
    // The test host renders in batch and, unlike a desktop host, installs
    // no X error handler: it runs without a display, so the product's alert
    // (this fixture has no GUI boot script) is answered in the log.
    sRenderResult result;
    for (const std::string& line : hostLines(std::to_string(iFrames) + " " + std::to_string(iBlock), "", result.fExit))
        std::sscanf(line.c_str(), "frames=%d latency=%lf peak=%lf finite=%d", &result.fFrames, &result.fLatency,
                    &result.fPeak, &result.fFinite);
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

TEST_F(Lv2PluginTest, TheBuiltBundleDeclaresTheDemoProductsParametersAndItsEditor)
{
#if !defined(PEVREL_LV2_BUNDLE) || !defined(PEVREL_LV2_RENDER)
    GTEST_SKIP() << "the LV2 plug-in or the lilv test host is not built here";
#else
    int exit = -1;
    const std::vector<std::string> uis = hostLines("describe", "ui ", exit);
    ASSERT_EQ(exit, 0);
    EXPECT_EQ(uis, std::vector<std::string>{std::string(PEVREL_LV2_URI) +
                                            ":UI http://lv2plug.in/ns/extensions/ui#X11UI"})
        << "the editor registered in the built binary";
    const std::vector<std::string> declared = hostLines("describe", "param ", exit);
    // Each by its name, with the demo product's default, over the normalised range.
    const char* const kParams[][2] = {{"Shaper_Attack", "0.65"}, {"Shaper_Sustain", "0.45"}, {"TapeDrive", "0.35"},
                                      {"CompThreshold", "0.7"},  {"Verb_RoomSize", "0.45"},  {"Verb_Mix", "0.25"},
                                      {"Width_Width", "0.6"},    {"Limit_Threshold", "0.4"}, {"Mix", "1"},
                                      {"OutGain", "1"},          {"BypassSwitch", "0"}};
    std::set<std::string> expected;
    for (const auto& param : kParams)
        expected.insert(std::string(PEVREL_LV2_URI) + ":" + param[0] + " label=" + param[0] + " default=" + param[1] +
                        " min=0 max=1");
    EXPECT_EQ(std::set<std::string>(declared.begin(), declared.end()), expected);
    EXPECT_EQ(declared.size(), 11u);
#endif
}

TEST_F(Lv2PluginTest, TheBuiltBundlesAtomPortsCarryParametersAndTransportButNoMidi)
{
#if !defined(PEVREL_LV2_BUNDLE) || !defined(PEVREL_LV2_RENDER)
    GTEST_SKIP() << "the LV2 plug-in or the lilv test host is not built here";
#else
    // No product takes the host's MIDI or sends it any: a port offering
    // MIDI would go nowhere (a host makes a MIDI port for it, and runs a
    // plug-in with a MIDI input otherwise than an effect).
    int exit = -1;
    const std::vector<std::string> supported = hostLines("describe", "supports ", exit);
    ASSERT_EQ(exit, 0);
    const std::set<std::string> expected = {"in in http://lv2plug.in/ns/ext/patch#Message",
                                            "in in http://lv2plug.in/ns/ext/time#Position",
                                            "out out http://lv2plug.in/ns/ext/patch#Message"};
    EXPECT_EQ(std::set<std::string>(supported.begin(), supported.end()), expected);
#endif
}

TEST_F(Lv2PluginTest, AfterARestoredStateTheHostHearsEveryParametersValue)
{
#if !defined(PEVREL_LV2_BUNDLE) || !defined(PEVREL_LV2_RENDER)
    GTEST_SKIP() << "the LV2 plug-in or the lilv test host is not built here";
#else
    // The fixture product's boot leaves Volume at 0.75; the host moves it to
    // 0.2, then restores the state it saved before.
    const std::string uri = std::string(PEVREL_LV2_URI) + ":";
    int exit = -1;
    const std::vector<std::string> told = hostLines("restore '" + uri + "Volume' 0.2", "set ", exit);
    ASSERT_EQ(exit, 0);
    EXPECT_EQ(std::set<std::string>(told.begin(), told.end()),
              (std::set<std::string>{uri + "Volume 0.75", uri + "Cutoff 0.25", uri + "Mode 0", uri + "Solo 0"}));
    EXPECT_EQ(told.size(), 4u) << "once each";
#endif
}

TEST_F(Lv2PluginTest, AnEventThatRunsPastItsSequencesEndIsRefusedAndTheEventsBeforeItStillCount)
{
#if !defined(PEVREL_LV2_BUNDLE) || !defined(PEVREL_LV2_RENDER)
    GTEST_SKIP() << "the LV2 plug-in or the lilv test host is not built here";
#else
    // A host's change at frame 0, then (but for the reference) an event
    // whose stated sizes run past the sequence's end, which ends at a page
    // no one may read: read by its stated size, the host faults.
    struct sMalformedCase
    {
        const char* fShape;
        const char* fWhat;
    };
    const sMalformedCase sMalformedCases[] = {
        {"header", "only the event's time inside the sequence"},
        {"body", "a chunk stated 4 KB past the end"},
        {"huge", "a chunk stated at nearly 4 GB"},
        {"value", "a patch:Set whose value's body lies past the end"},
    };
    const std::string change = " '" + std::string(PEVREL_LV2_URI) + ":Volume@0=0.2'";
    const std::string reference = fRoot + "reference.raw";
    int exit = -1;
    hostLines("automate 1024 256 '" + reference + "'" + change, "", exit);
    ASSERT_EQ(exit, 0);
    ASSERT_EQ(readFile(reference).size(), 1024u * 2 * sizeof(float));
    for (const sMalformedCase& c : sMalformedCases)
    {
        SCOPED_TRACE(std::string(c.fShape) + ": " + c.fWhat);
        const std::string out = fRoot + c.fShape + ".raw";
        hostLines(std::string("malformed ") + c.fShape + " 1024 256 '" + out + "'" + change, "", exit);
        ASSERT_EQ(exit, 0) << "the host survives the run";
        EXPECT_TRUE(readFile(out) == readFile(reference)) << "the change before the event counts, as without it";
    }
#endif
}
