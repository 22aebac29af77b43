// What the loaded plug-in reports reaches the run through the tool's sink,
// which the plug-in calls from its own code: nothing may unwind from it into
// the plug-in, and a report the tool cannot keep is counted, not lost unsaid.
#include "RenderHost/PluginEvents.h"

#include "AllocCounter.h"

#include <gtest/gtest.h>

#include <string>

// Names qualified: a using-directive would reach the files batched after this one.
using RenderHost::cPluginEvents;

TEST(PluginEventsTest, AReportTheToolHasNoMemoryForIsCountedAndNothingUnwindsIntoThePlugIn)
{
    cPluginEvents events;
    const std::string huge(1 << 20, 'x');
    {
        PevrelTest::FailingAllocationScope noMemory(huge.size());
        EXPECT_NO_THROW(cPluginEvents::sink(&events, static_cast<int32_t>(eHostEvent::TableRow), huge.c_str(), 0));
        EXPECT_GE(noMemory.failed(), 1);
    }
    cPluginEvents::sink(&events, static_cast<int32_t>(eHostEvent::Alert), "kept", 0);
    const std::vector<RenderHost::sPluginEvent> kept = events.takeNew();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].fText, "kept");
    EXPECT_EQ(events.takeLost(), 1u);
    EXPECT_EQ(events.takeLost(), 0u);
}
