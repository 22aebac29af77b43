// The events a host tool hears besides the trace: each in order with its
// kind, text and count, the traced line unchanged for the log, nothing once
// the sink is gone. A sink may report and install sinks itself, a throwing
// sink harms no reporter, and a sink replaced while another thread is in it
// is not called after its replacement returned.
#include "TraceCapture.h"

#include "LogUtils/HostEvents.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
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

namespace {

/// Hears an event, then reports one more of its own from inside the call
/// (once), and installs the plain hearer when told to.
struct sReentrantSink
{
    tHeard fHeard;
    bool fInstallPlain = false;
    tHeard* fPlain = nullptr;

    static void hearAndReport(void* iContext, int32_t iKind, const char* iText, uint64_t iCount)
    {
        auto& self = *static_cast<sReentrantSink*>(iContext);
        self.fHeard.emplace_back(iKind, iText, iCount);
        if (self.fHeard.size() == 1)
            reportHostEvent(eHostEvent::TableRow, "from inside the sink");
        if (self.fInstallPlain)
            setHostEventSink(&hear, self.fPlain);
    }
};

void throwing(void*, int32_t, const char*, uint64_t)
{
    throw std::runtime_error("the tool's sink failed");
}

} // namespace

TEST_F(HostEventsTest, ASinkMayReportAndInstallASinkFromInsideItsCall)
{
    sReentrantSink sink;
    setHostEventSink(&sReentrantSink::hearAndReport, &sink);
    reportHostEvent(eHostEvent::Alert, "outer");
    EXPECT_EQ(sink.fHeard, (tHeard{{5, "outer", 0}, {1, "from inside the sink", 0}}));

    // Installing from inside its own call does not wait for that call.
    sink.fInstallPlain = true;
    sink.fPlain = &fHeard;
    reportHostEvent(eHostEvent::Alert, "last for the reentrant sink");
    reportHostEvent(eHostEvent::NoAudioGraph, "for the plain one");
    EXPECT_EQ(sink.fHeard.size(), 3u);
    EXPECT_EQ(fHeard, (tHeard{{7, "for the plain one", 0}}));
}

TEST_F(HostEventsTest, ASinkThatThrowsHarmsNeitherTheReporterNorTheNextSink)
{
    setHostEventSink(&throwing, nullptr);
    EXPECT_NO_THROW(traceHostEvent(eHostEvent::TableRow, "", "Params.csv: row %d skipped", 3));
    EXPECT_NO_THROW(reportHostEvent(eHostEvent::Alert, "again"));
    // The failed calls are over: replacing the sink does not wait for them.
    setHostEventSink(&hear, &fHeard);
    reportHostEvent(eHostEvent::Alert, "heard");
    EXPECT_EQ(fHeard, (tHeard{{5, "heard", 0}}));
    EXPECT_EQ(fLines, std::vector<std::string>{traceLine("Params.csv: row 3 skipped")});
}

TEST_F(HostEventsTest, ASinkReplacedWhileAnotherThreadIsInItIsLeftOnlyOnceThatCallReturned)
{
    // The tool frees a sink's context once the sink is replaced: the
    // replacement must not return while a call of the old sink runs.
    struct sSlowSink
    {
        std::atomic<bool> fInside{false};
        std::atomic<bool> fRelease{false};
        std::atomic<bool> fReturned{false};
    };
    sSlowSink slow;
    setHostEventSink(
        [](void* iContext, int32_t, const char*, uint64_t) {
            auto& sink = *static_cast<sSlowSink*>(iContext);
            sink.fInside = true;
            while (!sink.fRelease)
                std::this_thread::yield();
            sink.fReturned = true;
        },
        &slow);
    std::thread reporter([] { reportHostEvent(eHostEvent::Alert, "slow"); });
    while (!slow.fInside)
        std::this_thread::yield();
    std::atomic<bool> leftWhileCalled{false};
    std::thread replacer([&] {
        setHostEventSink(&hear, &fHeard);
        leftWhileCalled = !slow.fReturned;
    });
    // Long enough for a replacement that does not wait to return first.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    slow.fRelease = true;
    replacer.join();
    reporter.join();
    EXPECT_FALSE(leftWhileCalled);
    // Reports meanwhile went to one sink or the other, never to neither.
    reportHostEvent(eHostEvent::Alert, "new");
    EXPECT_EQ(fHeard, (tHeard{{5, "new", 0}}));
}
