// The VST3 plug-in as a VST3 host sees it: the SDK-only test host loads the
// built module in a process of its own, which boots the demo product (a
// throw-away PEVREL_ROOT with the product linked in), makes the component
// and its edit controller, and reports the controller's parameters and the
// editor view it creates.
#include "../../support/TempDir.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

TEST(Vst3Plugin, TheBuiltModuleCreatesTheEditorViewAndNumbersParametersByName)
{
#if !defined(PEVREL_VST3_MODULE) || !defined(PEVREL_VST3_PROBE) || !defined(PEVREL_DEMO_PRODUCT)
    GTEST_SKIP() << "the VST3 plug-in or the VST3 test host is not built here";
#else
    PevrelTest::TempDir root;
    const std::filesystem::path installed = root.path() / "data/VYR Audio/QM-70 Tintora";
    std::filesystem::create_directories(installed);
    std::filesystem::create_directory_symlink(PEVREL_DEMO_PRODUCT, installed / "App");
    const std::string command = "env -u DISPLAY PEVREL_ROOT='" + root.path().string() + "/' '" + PEVREL_VST3_PROBE +
                                "' '" + PEVREL_VST3_MODULE + "'";
    std::map<std::string, uint32_t> ids;
    std::vector<std::string> views;
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    // The plug-in's own trace lines share the host's standard output.
    char line[4096] = {};
    while (std::fgets(line, sizeof(line), pipe) != nullptr)
    {
        unsigned id = 0;
        char title[256] = {};
        char view[64] = {};
        if (std::sscanf(line, "param %u %255[^\n]", &id, title) == 2)
            ids[title] = id;
        else if (std::sscanf(line, "view %63s", view) == 1)
            views.emplace_back(view);
    }
    ASSERT_EQ(::pclose(pipe), 0);

    EXPECT_EQ(views, std::vector<std::string>{"460x300"}) << "the editor registered in the built binary";
    // JUCE's client numbers a parameter by the hash of its id (the top bit
    // cleared), so automation follows the name wherever the parameter moves.
    const char* const kNames[] = {"Shaper_Attack", "Shaper_Sustain", "TapeDrive", "CompThreshold",
                                  "Verb_RoomSize", "Verb_Mix",       "Width_Width", "Limit_Threshold",
                                  "Mix",           "OutGain",        "BypassSwitch"};
    for (const char* name : kNames)
    {
        SCOPED_TRACE(name);
        ASSERT_EQ(ids.count(name), 1u);
        EXPECT_EQ(ids[name], static_cast<uint32_t>(juce::String(name).hashCode()) & 0x7fffffffu);
    }
#endif
}
