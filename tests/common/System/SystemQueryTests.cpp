#include "System/SystemQueries.h"

#include <gtest/gtest.h>

TEST(SystemQueries, KeysAreUpWithoutADesktop)
{
    // A test process has no JUCE message thread, so no code reads as down,
    // and codes outside 1..9 never do.
    for (int code = -1; code <= 10; ++code)
        EXPECT_FALSE(isKeyDown(code)) << "code " << code;
}

TEST(SystemQueries, BrowserMajorVersion)
{
    EXPECT_EQ("", getBrowserMajorVersion());

    const struct
    {
        const char* text;
        const char* expected;
    } cases[] = {
        {"9.11.17763.0", "11"}, {"9.10.9200.16384", "10"}, {"9.0.8112.16421", "9"},
        {"8.0.7601.17514", "8"}, {"9.0", "9"},             {"9.1", ""},
        {"9", ""},               {"", ""},                 {"7", "7"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, browserMajorVersionOf(c.text)) << c.text;
}
