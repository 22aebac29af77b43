// The events a host tool hears besides the trace: each in order with its
// kind, text and count, the traced line unchanged for the log, nothing once
// the sink is gone.
#include "TraceCapture.h"

#include "LogUtils/HostEvents.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

using namespace PevrelTest;

namespace {

using tHeard = std::vector<std::tuple<int32_t, std::string, uint64_t>>;

void hear(void* iContext, int32_t iKind, const char* iText, uint64_t iCount)
{
    static_cast<tHeard*>(iContext)->emplace_back(iKind, iText, iCount);
}

class HostEventsTest : public cTraceFixture
{
protected:
    void SetUp() override
    {
        cTraceFixture::SetUp();
        consumeBanner();
        setHostEventSink(&hear, &fHeard);
    }
    void TearDown() override
    {
        setHostEventSink(nullptr, nullptr);
        cTraceFixture::TearDown();
    }

    tHeard fHeard;
};

} // namespace

TEST_F(HostEventsTest, ATracedEventIsLoggedWithItsHeadAndHeardWithoutIt)
{
    traceHostEvent(eHostEvent::StateValueRefused, "State value refused: ", "%s = \"%.4s\" (%s)", "Mix", "nanana",
                   "not a number");
    traceHostEvent(eHostEvent::TableRow, "", "Params.csv: row %d skipped", 7);
    reportHostEvent(eHostEvent::SilencedOutput, "", 96000);
    EXPECT_EQ(fLines, (std::vector<std::string>{traceLine("State value refused: Mix = \"nana\" (not a number)"),
                                                traceLine("Params.csv: row 7 skipped")}));
    const tHeard heard = {{3, "Mix = \"nana\" (not a number)", 0}, {1, "Params.csv: row 7 skipped", 0}, {6, "", 96000}};
    EXPECT_EQ(fHeard, heard);
}

TEST_F(HostEventsTest, WithoutASinkAnEventIsOnlyTraced)
{
    setHostEventSink(nullptr, nullptr);
    traceHostEvent(eHostEvent::EditorSideCapped, "", "PlugWidth %d", 100000);
    EXPECT_EQ(fLines, std::vector<std::string>{traceLine("PlugWidth 100000")});
    EXPECT_TRUE(fHeard.empty());
}
