// The instance's idle: the order of its work, the audio thread's trace titles
// written there with the texts they would have had, the idle-rate range, and
// the big-debug trace ring with its bounded waits.
#include "InstanceAudioSupport.h"

#include "Instance/AudioTraceRing.h"
#include "Instance/BigDebugTrace.h"

#include <atomic>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

using namespace InstanceTest;

namespace {

struct sIdleRateCase
{
    float stored;
    float answered;
};

// The ring is shared by the whole process and needs no booted product, so this fixture only resets
// the ring and the trace log on both sides of a test.
class BigDebugTrace : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TraceDetail::resetForTests();
        TraceDetail::setTraceConsole(&fSilent);
        BigDebugTraceDetail::resetForTests();
    }
    void TearDown() override
    {
        TraceDetail::resetForTests();
        BigDebugTraceDetail::resetForTests();
    }
    /// The text of the line iAge places before the newest.
    static std::string line(int iAge)
    {
        char text[kBigDebugTraceSlotBytes];
        // The newest line's number comes from the running count, and the age is counted back from
        // it. A slot that can't be read gives "<busy>" instead of stale text.
        if (!readBigDebugTraceSlot(bigDebugTraceSlotOf(getBigDebugTraceLineCount(), iAge), text))
            return "<busy>";
        return text;
    }
    TraceDetail::cSilentTraceConsole fSilent;
};

} // namespace

TEST_F(InstanceFixture, IdleWritesTracesThenShowsAlertsThenRunsDeferredWorkThenTheGuiIdle)
{
    writeApp("Params.csv", std::string(kParams) + "Trip,0,float,,,\n");
    // This script replaces the usual one: changing Trip raises an error in the handler, which is
    // the alert that idle() has to show.
    writeApp("Boot.lua", "onChange('Trip', function() error('tripped') end)");
    auto presenter = std::make_shared<cThreadNotingPresenter>();
    setAlertPresenter(presenter);
    cThreadNotingConsole console;
    TraceDetail::setTraceConsole(&console);
    cPevrelInstance& instance = boot();
    instance.prepare(2, 2, 48000.0f, 64);
    setTraceEnabled(true);
    set("Trip", 1.0f);
    runOnAudioThread(instance, 1);
    // The reboot is requested from another thread and must wait for idle(), as the empty call list
    // below shows. The immediate join makes sure that the request is complete before idle()
    // starts.
    std::thread([&] { set("reboot", 3.0f); }).join();
    EXPECT_TRUE(fHost.calls().empty());

    struct
    {
        std::size_t fAlerts = 0;
        std::size_t fReboots = 0;
        std::size_t fTitles = 0;
    } atGuiIdle;
    std::size_t titlesAtAlert = 0;
    // Starts at 1 so that the expected 0 can come only from the alert callback; a callback that
    // never ran would fail the check.
    std::size_t rebootsAtAlert = 1;
    presenter->fOnPresent = [&] {
        titlesAtAlert = console.find("cPevrelInstance::process").size();
        rebootsAtAlert = fHost.calls().size();
    };
    fSeen->fOnIdle = [&] {
        atGuiIdle.fAlerts = presenter->texts().size();
        atGuiIdle.fReboots = fHost.calls().size();
        atGuiIdle.fTitles = console.find("cPevrelInstance::process").size();
    };
    instance.idle();
    setTraceEnabled(false);
    EXPECT_EQ(atGuiIdle.fAlerts, 1u);
    EXPECT_EQ(atGuiIdle.fReboots, 1u);
    EXPECT_EQ(atGuiIdle.fTitles, 1u);
    EXPECT_EQ(fHost.calls(), std::vector<std::string>{"reboot 3"});
    EXPECT_EQ(titlesAtAlert, 1u);
    EXPECT_EQ(rebootsAtAlert, 0u);
    // The local console ends with this test body, but TearDown() destroys the instance later and
    // may still trace, so the fixture's console is put back.
    TraceDetail::setTraceConsole(&fSilent);
}

TEST_F(InstanceFixture, AudioThreadTraceTitlesAreWrittenAtIdleWithTheirOwnTexts)
{
    cThreadNotingConsole console;
    TraceDetail::setTraceConsole(&console);
    cPevrelInstance& instance = boot();
    instance.prepare(2, 2, 48000.0f, 64);
    runOnAudioThread(instance, 2); // verbose tracing off: nothing kept
    setTraceEnabled(true);
    runOnAudioThread(instance, 3);
    EXPECT_TRUE(console.find("cPevrelInstance::process").empty());
    EXPECT_TRUE(console.find("cPevrelInstance::updateTransport").empty());

    instance.idle();
    setTraceEnabled(false);
    const std::vector<cThreadNotingConsole::sLine> lines = console.lines();
    std::vector<std::string> titles;
    // Adding 2 on the left keeps the two following lines in range and avoids an unsigned wrap when
    // fewer than two lines exist.
    for (std::size_t i = 0; i + 2 < lines.size(); ++i)
    {
        const bool process = cThreadNotingConsole::endsWith(lines[i].fText, "cPevrelInstance::process");
        const bool transport = cThreadNotingConsole::endsWith(lines[i].fText, "cPevrelInstance::updateTransport");
        if (!process && !transport)
            continue;
        titles.push_back(process ? "process" : "updateTransport");
        EXPECT_EQ(lines[i].fThread, std::this_thread::get_id());
        // A scope opened and closed in place: the title, "{", "}".
        EXPECT_TRUE(cThreadNotingConsole::endsWith(lines[i + 1].fText, "{")) << lines[i + 1].fText;
        EXPECT_TRUE(cThreadNotingConsole::endsWith(lines[i + 2].fText, "}")) << lines[i + 2].fText;
    }
    // Three blocks ran with tracing on, and each gives its transport title before its process
    // title. The two blocks from before must not show up.
    const std::vector<std::string> expected = {"updateTransport", "process", "updateTransport", "process",
                                               "updateTransport", "process"};
    EXPECT_EQ(titles, expected);
    TraceDetail::setTraceConsole(&fSilent);
}

TEST(AudioTraceRing, AFullRingDropsAndCountsAndAFlushIsBounded)
{
    TraceDetail::resetForTests();
    cThreadNotingConsole console;
    TraceDetail::setTraceConsole(&console);
    setTraceEnabled(true);
    cAudioTraceRing ring;
    const std::string longTitle(300, 'x');
    // With the long title this makes kCapacity + 44 posts. The first kCapacity are kept, one long
    // and the rest short, and the last 44 are dropped and counted. The long title loses its end,
    // because one byte of kTextBytes goes to the terminator.
    ring.post(longTitle.c_str());
    for (int i = 1; i < cAudioTraceRing::kCapacity + 44; ++i)
        ring.post("title");
    EXPECT_EQ(ring.flush(), cAudioTraceRing::kCapacity);
    EXPECT_EQ(console.find(std::string(cAudioTraceRing::kTextBytes - 1, 'x')).size(), 1u);
    EXPECT_EQ(console.find("title").size(), static_cast<std::size_t>(cAudioTraceRing::kCapacity - 1));
    EXPECT_EQ(console.find("44 audio trace lines dropped").size(), 1u);
    EXPECT_EQ(ring.flush(), 0);
    setTraceEnabled(false);
    TraceDetail::resetForTests();
}

TEST(AudioTraceRing, PostingWhileFlushingLosesNothingUncounted)
{
    TraceDetail::resetForTests();
    cThreadNotingConsole console;
    TraceDetail::setTraceConsole(&console);
    setTraceEnabled(true);
    cAudioTraceRing ring;
    constexpr int kPosts = 5000;
    std::atomic<bool> done{false};
    std::thread audio([&] {
        for (int i = 0; i < kPosts; ++i)
            ring.post("title");
        done = true;
    });
    int written = 0;
    while (!done)
        written += ring.flush();
    audio.join();
    // The loop above can end between the last posts and the next flush, so what remains is fetched
    // once more after the join. Only then do written and dropped lines add up to all posts.
    written += ring.flush();
    int dropped = 0;
    for (const auto& line : console.lines())
    {
        const std::size_t at = line.fText.find(" audio trace lines dropped");
        if (at == std::string::npos)
            continue;
        // The count stands directly before the found text, so the digits are collected backwards:
        // for "44 audio trace lines dropped" the start moves two characters back and stoi reads
        // 44.
        std::size_t first = at;
        while (first > 0 && std::isdigit(static_cast<unsigned char>(line.fText[first - 1])))
            --first;
        dropped += std::stoi(line.fText.substr(first, at - first));
    }
    EXPECT_EQ(written + dropped, kPosts);
    EXPECT_EQ(static_cast<int>(console.find("title").size()), written);
    setTraceEnabled(false);
    TraceDetail::resetForTests();
}

TEST_F(InstanceFixture, IdleRateIsHeldBetweenOneAndAThousandHertz)
{
    cPevrelInstance& instance = boot();
    // The object doesn't exist after boot; the first getIdleRate() creates it with 60.
    EXPECT_LT(id("PevrelIdleRate"), 0);
    EXPECT_EQ(instance.getIdleRate(), 60.0f);
    EXPECT_EQ(number("PevrelIdleRate"), 60.0f);
    // Values are held at the nearer limit, so 0.5 gives 1 and 5000 or infinity gives 1000. NaN
    // compares false with both limits and falls back to 60.
    const sIdleRateCase cases[] = {
        {0.0f, 1.0f},     {-5.0f, 1.0f},       {0.5f, 1.0f},
        {30.0f, 30.0f},   {1000.0f, 1000.0f},  {5000.0f, 1000.0f},
        {std::numeric_limits<float>::infinity(), 1000.0f},
        {std::numeric_limits<float>::quiet_NaN(), 60.0f},
    };
    for (const sIdleRateCase& c : cases)
    {
        SCOPED_TRACE(c.stored);
        set("PevrelIdleRate", c.stored);
        EXPECT_EQ(instance.getIdleRate(), c.answered);
    }
}

TEST_F(BigDebugTrace, LinesGoToTheirSlotsAndReadNewestFirst)
{
    for (int i = 1; i <= 12; ++i)
        bigDebugTraceSink(("line " + std::to_string(i)).c_str(), 0);
    EXPECT_EQ(getBigDebugTraceLineCount(), 12u);
    for (int age = 0; age < kBigDebugTraceSlots; ++age)
        EXPECT_EQ(line(age), "line " + std::to_string(12 - age));
    EXPECT_EQ(bigDebugTraceSlotOf(12, 0), 2); // line n in slot (n - 1) mod 9
    EXPECT_EQ(bigDebugTraceSlotOf(1, 0), 0);
    EXPECT_EQ(bigDebugTraceSlotOf(1, 1), 8);

    const std::string longLine(kBigDebugTraceSlotBytes + 100, 'L');
    bigDebugTraceSink(longLine.c_str(), 0);
    EXPECT_EQ(line(0), longLine.substr(0, kBigDebugTraceSlotBytes - 1));
    char text[kBigDebugTraceSlotBytes];
    EXPECT_FALSE(readBigDebugTraceSlot(9, text));
    EXPECT_FALSE(readBigDebugTraceSlot(-1, text));
}

TEST_F(BigDebugTrace, ABusySlotMakesTheWriterDropItsLineAndTheReaderGiveUp)
{
    bigDebugTraceSink("kept", 0);
    BigDebugTraceDetail::holdSlotForTests(1);
    // The line takes its number before its slot is found busy, so the count reaches 2 although the
    // text is lost. The newest line is therefore the held slot, and "kept" has age 1.
    bigDebugTraceSink("dropped", 0); // line 2: slot 1
    EXPECT_EQ(BigDebugTraceDetail::getDroppedLines(), 1u);
    EXPECT_EQ(getBigDebugTraceLineCount(), 2u);
    EXPECT_EQ(line(0), "<busy>");
    EXPECT_EQ(line(1), "kept");
    BigDebugTraceDetail::releaseSlotForTests(1);
    // The released slot was never written, so it reads as empty text and not as busy.
    EXPECT_EQ(line(0), "");
    bigDebugTraceSink("later", 0);
    EXPECT_EQ(line(0), "later");
}

TEST_F(BigDebugTrace, StartingRoutesEveryTraceLineIntoTheRing)
{
    tracePrintf("before");
    EXPECT_EQ(getBigDebugTraceLineCount(), 0u);
    startBigDebugTracing();
    startBigDebugTracing();
    tracePrintf("after %d", 1);
    EXPECT_GE(getBigDebugTraceLineCount(), 1u);
    EXPECT_NE(line(0).find("after 1\r\n"), std::string::npos) << line(0);
}

TEST_F(BigDebugTrace, ReadersSeeOnlyWholeLinesWhileThreadsTrace)
{
    startBigDebugTracing();
    std::atomic<bool> done{false};
    std::vector<std::thread> writers;
    for (int w = 0; w < 3; ++w)
        writers.emplace_back([w] {
            for (int i = 0; i < 400; ++i)
            {
                // The factor 7 gives the three writers different letters at the same step: a, h
                // and o for i = 0. Text mixed from two lines therefore shows as a change of
                // letter.
                const char fill = static_cast<char>('a' + (w * 7 + i) % 26);
                tracePrintf("%s", std::string(static_cast<std::size_t>(100 + i % 300), fill).c_str());
            }
        });
    std::thread reader([&] {
        char text[kBigDebugTraceSlotBytes];
        while (!done)
            for (int slot = 0; slot < kBigDebugTraceSlots; ++slot)
            {
                if (!readBigDebugTraceSlot(slot, text))
                    continue;
                // The line's own text: the run of one letter before CR LF.
                const char* end = std::strstr(text, "\r\n");
                if (end == nullptr)
                    continue;
                const char letter = end[-1];
                // Only the writers' lines: the log's own header lines pass too.
                if (letter < 'a' || letter > 'z')
                    continue;
                // Walks back over the run of equal letters. The writers send at least 100 of one
                // letter, so a shorter run means that the slot held parts of two lines; 30 letters
                // b after a run of a would give 30 and fail.
                const char* start = end;
                while (start > text && start[-1] == letter)
                    --start;
                EXPECT_GE(end - start, 100) << text;
            }
    });
    for (std::thread& writer : writers)
        writer.join();
    // Set only after all writers have finished, so the reader keeps checking for as long as lines
    // are written.
    done = true;
    reader.join();
    // Three writers with 400 lines give 1200; the log's own lines can add to that.
    EXPECT_GE(getBigDebugTraceLineCount(), 1200u);
}

TEST_F(InstanceFixture, ABigDebugSwitchFileInstallsTheRingAtBoot)
{
    BigDebugTraceDetail::resetForTests();
    writeResource("user", "Settings/big_debug.txt", "0");
    boot();
    tracePrintf("not kept");
    EXPECT_EQ(getBigDebugTraceLineCount(), 0u);
    writeResource("user", "Settings/big_debug.txt", "1");
    boot();
    tracePrintf("kept");
    EXPECT_GE(getBigDebugTraceLineCount(), 1u);
    // The fixture's TearDown() resets the trace log but not this ring, so it is cleared here for
    // the tests that follow.
    BigDebugTraceDetail::resetForTests();
}
