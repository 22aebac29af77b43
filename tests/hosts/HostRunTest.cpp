// How the real-host tests tell a host that hangs from one that works on a
// busy machine: by what its threads do, not by the clock.
#include "RealHostFixture.h"

#include <gtest/gtest.h>

namespace {

using HostsTest::sHostRun;

class HostRun : public HostsTest::RealHostFixture
{
};

} // namespace

// Two Ardour exports hung in a cold CI run with their threads waiting on
// each other for good while one woke to poll: their CPU time ticked on, so
// they ran on until the wall cap, half an hour. A host whose threads only
// wake to poll is stopped as hung within its stall limit; one at work for
// longer than the limit runs to its end, however long a busy machine makes
// it wait to run.
TEST_F(HostRun, AHostWhoseThreadsOnlyWakeToPollIsStoppedAsHungAndOneAtWorkIsNot)
{
    // A few milliseconds of work a second, as a thread that polls; given up
    // after a minute (exit 3) if nothing stops it.
    const sHostRun polling = runHost(
        {"sh", "-c",
         "end=$(($(date +%s) + 60)); while [ \"$(date +%s)\" -lt \"$end\" ]; do i=0; "
         "while [ $i -lt 20000 ]; do i=$((i + 1)); done; sleep 1; done; exit 3"},
        5);
    EXPECT_TRUE(polling.hung() && polling.fStalled) << polling.describe();

    const sHostRun working =
        runHost({"sh", "-c", "end=$(($(date +%s) + 8)); while [ \"$(date +%s)\" -lt \"$end\" ]; do :; done"}, 5);
    EXPECT_EQ(working.fExit, 0) << working.describe();
}
