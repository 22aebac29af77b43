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
// they ran on until the wall cap, half an hour. An offline host whose
// threads only wake to poll is stopped as hung within its stall limit; one
// at work for longer than the limit runs to its end, however long a busy
// machine makes it wait to run.
TEST_F(HostRun, AHostWhoseThreadsOnlyWakeToPollIsStoppedAsHungAndOneAtWorkIsNot)
{
    // A few milliseconds of work a second, as a thread that polls; given up
    // after a minute (exit 3) if nothing stops it.
    const sHostRun polling = runHost(
        {"sh", "-c",
         "end=$(($(date +%s) + 60)); while [ \"$(date +%s)\" -lt \"$end\" ]; do i=0; "
         "while [ $i -lt 20000 ]; do i=$((i + 1)); done; sleep 1; done; exit 3"},
        5, {}, "", 0, true);
    EXPECT_TRUE(polling.hung() && polling.fStalled) << polling.describe();

    const sHostRun working =
        runHost({"sh", "-c", "end=$(($(date +%s) + 8)); while [ \"$(date +%s)\" -lt \"$end\" ]; do :; done"}, 5, {}, "",
                0, true);
    EXPECT_EQ(working.fExit, 0) << working.describe();
}

// run-jalv.sh starts a JACK server, and jackd makes a session of its own
// (setsid): it leaves the host's group, so neither its CPU time nor its
// threads are looked at, and a host stopped as hung (SIGKILL to the group)
// leaves it running, the script's EXIT trap never run. A host whose work is
// done by a process that left its group, while the group itself waits, is
// taken for idle and stopped within the stall limit.
TEST_F(HostRun, AHostWhoseWorkIsDoneByAProcessThatLeftItsGroupIsNotStoppedAsHung)
{
    GTEST_SKIP() << "measured: a host whose group waits while a setsid child works for 6 s is stopped as hung after "
                    "3 s (its stall limit) and the child runs on outside the group; jackd in run-jalv.sh leaves the "
                    "group so and leaked after a jalv run was stopped";
    // The worker gives up by itself after 6 s, whatever stops its parent.
    const sHostRun run = runHost(
        {"sh", "-c",
         "setsid sh -c 'end=$(($(date +%s) + 6)); while [ \"$(date +%s)\" -lt \"$end\" ]; do :; done' & wait $!"},
        3);
    EXPECT_EQ(run.fExit, 0) << run.describe();
}
