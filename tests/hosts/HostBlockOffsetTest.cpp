// A host's parameter change inside its block, in both built formats: the
// lilv test host sends a patch:Set at a frame of a run, the SDK-only VST3
// host a point at an offset of a block's parameter queue, each through the
// demo product, for host blocks of 64 to 4,096 frames. The change must
// sound in the output from the first of the plug-in's 64-frame batches that
// the host hears at or after its frame, never earlier (it once sounded from
// the block's first frame, whatever its frame, up to a block early), and
// the two formats must sound alike, bit for bit. BypassSwitch, a switch,
// at 0.6 goes on, at 0.3 stays off. A VST3 host's flush (changes without
// audio) is the later word over a point still held from the block before.
// An LV2 sequence counts frames unless its unit says beats; the VST3's host
// bypass switches at its point inside the block.
#include "RealHostFixture.h"

#include <cstring>
#include <string>
#include <vector>

#if !defined(PEVREL_LV2_RENDER)
#define PEVREL_LV2_RENDER ""
#endif
#if !defined(PEVREL_VST3_PROBE)
#define PEVREL_VST3_PROBE ""
#endif

using namespace HostsTest;

namespace {

struct sOffsetCase
{
    const char* fParam;
    float fValue;
    int fBlock;
    /// The change's frame, counted from the first frame rendered.
    int fFrame;
    /// Whether the change moves the sound at all.
    bool fSounds;
};

// Frames 5, 768 and 1,023 of a 1,024-frame block; a batch's first and last
// frame; blocks of one batch and of four thousand frames, points on and off
// the batch grid in each.
const sOffsetCase sOffsetCases[] = {
    {"OutGain", 0.5f, 1024, 10240 + 5, true},     {"OutGain", 0.5f, 1024, 10240 + 768, true},
    {"OutGain", 0.5f, 1024, 10240 + 1023, true},  {"Mix", 0.0f, 256, 10240 + 64, true},
    {"OutGain", 0.25f, 64, 10240 + 63, true},     {"OutGain", 0.5f, 4096, 12288 + 3000, true},
    {"BypassSwitch", 0.6f, 1024, 10240 + 300, true}, {"BypassSwitch", 0.3f, 1024, 10240 + 300, false},
    {"OutGain", 0.5f, 64, 10240 + 128, true},     {"Mix", 0.0f, 4096, 12288 + 2048, true},
};

constexpr int kFrames = 20480;
/// The plug-in's latency: one batch.
constexpr int kLatency = 64;

class HostBlockOffsetTest : public RealHostFixture
{
protected:
    /// The interleaved stereo output of iFrames in blocks of iBlock, with
    /// the change when iChange is not empty ("Name@frame=value"); empty when
    /// the host failed.
    /// iHostOptions are the test host's own ("unit=beats", "host=ardour").
    std::vector<float> renderLv2(int iBlock, const std::string& iChange,
                                 const std::vector<std::string>& iHostOptions = {})
    {
        const std::string out = fDir.file("lv2.raw");
        std::vector<std::string> arguments = lv2Arguments(kFrames, iBlock, out, iChange);
        arguments.insert(arguments.end(), iHostOptions.begin(), iHostOptions.end());
        return rawOutput(runHost(arguments, 60), out);
    }

    std::vector<std::string> lv2Arguments(int iFrames, int iBlock, const std::string& iOut,
                                          const std::string& iChange) const
    {
        std::vector<std::string> arguments = {PEVREL_LV2_RENDER, lv2Bundle(), PEVREL_LV2_URI, "automate",
                                              std::to_string(iFrames), std::to_string(iBlock), iOut};
        if (!iChange.empty())
            arguments.push_back(std::string(PEVREL_LV2_URI) + ":" + iChange);
        return arguments;
    }

    std::vector<float> renderVst3(int iBlock, const std::string& iChange)
    {
        return renderVst3(iBlock, iChange.empty() ? std::vector<std::string>{} : std::vector<std::string>{iChange});
    }
    std::vector<float> renderVst3(int iBlock, const std::vector<std::string>& iChanges)
    {
        const std::string out = fDir.file("vst3.raw");
        std::vector<std::string> arguments = {PEVREL_VST3_PROBE, vst3Bundle() + "/Contents/x86_64-linux/QM70Tintora.so",
                                              "--automate", std::to_string(kFrames), std::to_string(iBlock), out};
        arguments.insert(arguments.end(), iChanges.begin(), iChanges.end());
        return rawOutput(runHost(arguments, 60), out);
    }

    static std::vector<float> rawOutput(const sHostRun& iRun, const std::string& iPath)
    {
        EXPECT_EQ(iRun.fExit, 0) << iRun.describe();
        if (iRun.fExit != 0)
            return {};
        const std::string bytes = PevrelTest::readFileBytes(iPath);
        std::vector<float> samples(bytes.size() / sizeof(float));
        std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
        EXPECT_EQ(samples.size(), 2u * kFrames);
        return samples;
    }

    /// The first frame where the two differ, the latency taken off; -1
    /// where they never do.
    static int64_t firstDifference(const std::vector<float>& iA, const std::vector<float>& iB)
    {
        for (std::size_t i = 0; i < std::min(iA.size(), iB.size()); ++i)
            if (iA[i] != iB[i])
                return static_cast<int64_t>(i / 2) - kLatency;
        return -1;
    }
};

} // namespace

TEST_F(HostBlockOffsetTest, AChangeInsideAHostBlockSoundsFromItsBatchInBothFormatsAlike)
{
    if (std::string(PEVREL_LV2_RENDER).empty() || std::string(PEVREL_VST3_PROBE).empty())
        GTEST_SKIP() << "the lilv and the VST3 test hosts are not both built here";
    for (const sOffsetCase& c : sOffsetCases)
    {
        const std::string change = nameEqualsValue(std::string(c.fParam) + "@" + std::to_string(c.fFrame), c.fValue);
        SCOPED_TRACE(change + " in blocks of " + std::to_string(c.fBlock));
        const std::vector<float> plain = renderLv2(c.fBlock, "");
        const std::vector<float> lv2 = renderLv2(c.fBlock, change);
        const std::vector<float> vst3 = renderVst3(c.fBlock, change);
        ASSERT_FALSE(plain.empty() || lv2.empty() || vst3.empty());
        const int64_t landed = firstDifference(plain, lv2);
        const int64_t heard = landed + kLatency;
        if (c.fSounds)
            EXPECT_EQ(heard, (c.fFrame + 63) / 64 * 64) << "frames off the point: " << heard - c.fFrame;
        else
            EXPECT_EQ(landed, -1);
        EXPECT_EQ(firstDifference(lv2, vst3), -1) << "the LV2 against the VST3";
    }
}

TEST_F(HostBlockOffsetTest, AVst3FlushAfterAHeldPointIsTheLaterWord)
{
    // A point at a block's last frame waits for the batch the next call
    // runs first; a flush the host sends before that call (a change without
    // audio, as a host makes while stopped) came later and must win, in
    // that batch: as the same two values placed in order at that frame.
    if (std::string(PEVREL_VST3_PROBE).empty())
        GTEST_SKIP() << "the VST3 test host is not built here";
    const std::vector<float> flushed =
        renderVst3(1024, std::vector<std::string>{"OutGain@11263=0.25", "OutGain@f11264=0.5"});
    const std::vector<float> placed =
        renderVst3(1024, std::vector<std::string>{"OutGain@11263=0.25", "OutGain@11263=0.5"});
    ASSERT_FALSE(flushed.empty() || placed.empty());
    EXPECT_EQ(firstDifference(flushed, placed), -1)
        << "the level after both: " << flushed.back() << " against " << placed.back();
}

namespace {

struct sUnitCase
{
    /// The test host's "unit=" option: how the sequence counts its times.
    const char* fUnit;
    /// Whether the change counts from the run's start rather than its frame.
    bool fFromRunStart;
};

// 0, atom:frameTime, atom:beatTime, and a number no URI was mapped to (what
// a host that leaves the field unwritten may hand over).
const sUnitCase sUnitCases[] = {
    {"unit=0", false}, {"unit=frames", false}, {"unit=beats", true}, {"unit=3735928559", false}};

} // namespace

TEST_F(HostBlockOffsetTest, ALv2ChangeCountsInFramesUnlessItsSequenceCountsInBeats)
{
    // A sequence that run() reads counts frames, whether its unit is 0 or
    // says so; beats have no frame before the block's tempo is known, and a
    // change in them counts from the run's start. Any other unit (a host's
    // unwritten field) is no reason to move a change to the run's start.
    if (std::string(PEVREL_LV2_RENDER).empty())
        GTEST_SKIP() << "the lilv test host is not built here";
    constexpr int kPoint = 10240 + 700;
    const std::string change = nameEqualsValue("OutGain@" + std::to_string(kPoint), 0.5);
    const std::vector<float> plain = renderLv2(1024, "");
    ASSERT_FALSE(plain.empty());
    for (const sUnitCase& c : sUnitCases)
    {
        SCOPED_TRACE(c.fUnit);
        const std::vector<float> lv2 = renderLv2(1024, change, {c.fUnit});
        ASSERT_FALSE(lv2.empty());
        // Heard from the first batch at or after the run's start, or the point.
        EXPECT_EQ(firstDifference(plain, lv2) + kLatency, c.fFromRunStart ? 10240 : (kPoint + 63) / 64 * 64);
    }
}

TEST_F(HostBlockOffsetTest, AnArdourLikeHostThatLeavesTheSequenceUnitUnwrittenMeetsNoUninitialisedRead)
{
    // Ardour writes no unit into the sequences it hands run(); its changes
    // count from the run's start, so the unit is never read for them.
    if (std::string(PEVREL_LV2_RENDER).empty())
        GTEST_SKIP() << "the lilv test host is not built here";
    if (const std::string why = whyMissing({{"valgrind", "valgrind"}}); !why.empty())
        GTEST_SKIP() << why;
    std::vector<std::string> arguments = {"valgrind", "--error-exitcode=99", "--track-origins=no",
                                          "--leak-check=no"};
    const std::vector<std::string> render =
        lv2Arguments(4096, 1024, fDir.file("lv2.raw"), nameEqualsValue("OutGain@2500", 0.5));
    arguments.insert(arguments.end(), render.begin(), render.end());
    arguments.insert(arguments.end(), {"unit=unset", "host=ardour"});
    const sHostRun run = runHost(arguments, 600);
    ASSERT_NE(run.fErr.find("ERROR SUMMARY"), std::string::npos) << run.describe();
    EXPECT_EQ(run.fErr.find("Lv2Entry.cpp"), std::string::npos) << run.describe();
    EXPECT_EQ(run.fExit, 0) << run.describe();
}

namespace {

struct sHostBypassCase
{
    int fBlock;
    /// The frame the host's bypass goes on at, counted from the first frame
    /// rendered; and where it goes off again (-1: it stays on).
    int fOn;
    int fOff;
};

// A batch's first frame, frames inside a batch, a block's last frame; blocks
// of one batch, of 1,024 and of 4,096 frames.
const sHostBypassCase sHostBypassCases[] = {
    {64, 10240 + 64 * 3, -1},   {64, 10240 + 37, 15360 + 5}, {1024, 10240 + 300, 15360 + 709},
    {1024, 10240 + 1023, -1},   {1024, 10240 + 512, 15360},  {4096, 8192 + 768, 16384 + 3000},
};

} // namespace

TEST_F(HostBlockOffsetTest, AVst3HostBypassSwitchesAtItsPointInsideTheBlock)
{
    // The host's bypass (JUCE's bypass parameter, a host's bypass switch)
    // fades the output into the input from the frame of its point, as the
    // LV2's enabled port does where the host splits its cycle there; its end
    // fades back once the bypass delay has played on for the latency.
    if (std::string(PEVREL_VST3_PROBE).empty())
        GTEST_SKIP() << "the VST3 test host is not built here";
    for (const sHostBypassCase& c : sHostBypassCases)
    {
        const std::string on = "Bypass@" + std::to_string(c.fOn) + "=1";
        SCOPED_TRACE(on + " in blocks of " + std::to_string(c.fBlock));
        const std::vector<float> plain = renderVst3(c.fBlock, "");
        const std::vector<float> bypassed = renderVst3(c.fBlock, on);
        ASSERT_FALSE(plain.empty() || bypassed.empty());
        EXPECT_EQ(firstDifference(plain, bypassed) + kLatency, c.fOn);
        if (c.fOff < 0)
            continue;
        const std::string off = "Bypass@" + std::to_string(c.fOff) + "=0";
        SCOPED_TRACE(off);
        const std::vector<float> resumed = renderVst3(c.fBlock, std::vector<std::string>{on, off});
        ASSERT_FALSE(resumed.empty());
        EXPECT_EQ(firstDifference(bypassed, resumed) + kLatency, c.fOff + kLatency);
    }
}
