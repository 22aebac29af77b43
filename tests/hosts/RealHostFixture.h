#pragma once
// The built LV2 and VST3 plug-ins in real hosts from Debian packages (Ardour's
// headless tools, jalv on JACK's dummy driver, the LV2 validator). Every host
// runs as a process of its own, bounded by `timeout`, with a private HOME,
// LV2 path, VST3 folder and product tree below a fresh temporary folder, so
// nothing reads or writes the user's own ~/.lv2, ~/.vst3 or settings. A test
// whose host program is not installed skips, naming the Debian package;
// scripts/install-deps.sh installs them all, so CI runs every test. Hosts
// with a window (jalv's GTK host) get a virtual display of their own.
#include "TempDir.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace HostsTest {

/// Where `timeout` stops a host whatever it does: far beyond what a host
/// that works takes on a busy machine.
constexpr int kHostWallCapSeconds = 1800;

/// What a host process did: its exit code (124 when it was stopped as
/// hung, 128 + N when signal N ended it) and everything it printed.
struct sHostRun
{
    int fExit = -1;
    std::string fOut;
    std::string fErr;
    /// Stopped because its processes used no CPU time for the stall limit
    /// (or, working offline, its threads were seldom at work), or because
    /// they used more than the CPU limit.
    bool fStalled = false;
    bool fSpun = false;

    /// Whether it was stopped as hung (stalled, or past the wall cap).
    bool hung() const { return fExit == 124; }
    /// "exit 0", "hung: no CPU time for 60 s", "crashed with signal 11
    /// (SIGSEGV)", … and its output.
    std::string describe() const;
};

/// One host parameter of the demo product, as its "Params.csv" declares it.
struct sDemoParam
{
    std::string fName;
    double fDefault = 0.0;
};

/// The demo product's host parameters, in the file's order.
std::vector<sDemoParam> demoHostParams();

/// "Name=value", the value in the shortest form that reads back exactly.
std::string nameEqualsValue(const std::string& iName, double iValue);

/// Absolute path of a program on PATH; empty when there is none.
std::string findProgram(const std::string& iName);

class RealHostFixture : public ::testing::Test
{
protected:
    /// Makes the private tree: home/.lv2 and home/.vst3 holding the built
    /// bundles (linked), and root/ as PEVREL_ROOT with the demo product
    /// linked as its "app" domain.
    void SetUp() override;

    /// Empty when every program (name, Debian package) is on PATH; else
    /// the message the test skips with, e.g. "ardour7-lua is not installed
    /// (Debian package ardour)".
    static std::string whyMissing(const std::vector<std::pair<std::string, std::string>>& iPrograms);

    /// Runs iArguments with the private environment plus iExtra, its
    /// standard input from iInput (a file path; empty: nothing). A host is
    /// stopped as hung when its processes use no CPU time for iStallSeconds,
    /// not after a time of the clock: on a busy machine a host that works
    /// takes as long as the machine lets it; nor when it spins, using more
    /// than iCpuLimitSeconds of CPU time (0: no limit). A host that works
    /// offline (iOffline: an export, which never waits for a clock) is also
    /// stopped when its threads were at work (running, waiting to run, or on
    /// a disk) at fewer than a quarter of the moments of the last
    /// iStallSeconds: a deadlock with a thread that wakes to poll. A
    /// real-time host sleeps between its cycles, so it is not judged so.
    /// kHostWallCapSeconds only keeps a runaway from outliving CI.
    sHostRun runHost(const std::vector<std::string>& iArguments, int iStallSeconds,
                     const std::map<std::string, std::string>& iExtra = {}, const std::string& iInput = "",
                     int iCpuLimitSeconds = 0, bool iOffline = false);

    std::string home() const { return fDir.file("home"); }
    std::string lv2Bundle() const { return fDir.file("home/.lv2/QM70Tintora.lv2"); }
    std::string vst3Bundle() const { return fDir.file("home/.vst3/QM70Tintora.vst3"); }

    PevrelTest::TempDir fDir;
};

} // namespace HostsTest
