/*
 * Checks the factory that turns a name into a plug: which names it accepts, that plugs share no
 * setting, what the name table holds, and that two threads can build at once.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "PlugChain/GainPlugs.h"
#include "PlugChain/Plug.h"

TEST(PlugFactory, MakesOnlyExactNames)
{
    // Near misses in case, padding and length: matching that trimmed, folded case or took prefixes
    // would accept one.
    for (const char* name : {"", "Gain", "gain ", " gain", "gai", "unknownPlug"})
    {
        SCOPED_TRACE(name);
        EXPECT_EQ(CreatePlugByName(name), nullptr);
    }
    // The cast gives null for a missing plug and for one of another type, so one check covers
    // both.
    EXPECT_NE(std::dynamic_pointer_cast<cAEGainPlug>(CreatePlugByName("gain")), nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<cAEKWGainPlug>(CreatePlugByName("kwgain")), nullptr);
}

TEST(PlugFactory, EveryCallMakesAnIndependentPlug)
{
    auto first = std::dynamic_pointer_cast<cAEGainPlug>(CreatePlugByName("gain"));
    auto second = std::dynamic_pointer_cast<cAEGainPlug>(CreatePlugByName("gain"));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(first, second);
    first->SetParam(0, 0.5f);
    EXPECT_FLOAT_EQ(first->stage().fTarget, 0.5f);
    EXPECT_FLOAT_EQ(second->stage().fTarget, 1.0f);
}

TEST(PlugFactory, ListsTwentyTwoDistinctNames)
{
    // Wrapping one side in std::string compares characters, not pointers.
    for (int i = 0; i < kPlugNameCount; ++i)
        for (int j = i + 1; j < kPlugNameCount; ++j)
            EXPECT_NE(std::string(kPlugNames[i]), kPlugNames[j]);
    EXPECT_STREQ(kPlugNames[10], "lpShelf");
    EXPECT_STREQ(kPlugNames[12], "bpPeak");
    EXPECT_STREQ(kPlugNames[21], "magicDistort");
}

TEST(PlugFactory, ChainsBuiltOnTwoThreadsAtOnceGetTheirPlugs)
{
    // The name map and the compressor's curve table fill once, whichever
    // thread comes first.
    std::vector<tPlugPtr> made(200);
    // Starts 0 and 100 fill elements 0-99 and 100-199, so the threads never write the same one.
    auto build = [&made](int iFirst) {
        for (int i = iFirst; i < iFirst + 100; ++i)
            made[static_cast<std::size_t>(i)] = CreatePlugByName(i % 2 == 0 ? "modernSoftComp" : "gain");
    };
    std::thread first(build, 0);
    std::thread second(build, 100);
    first.join();
    second.join();
    for (const auto& plug : made)
        EXPECT_NE(plug, nullptr);
}
