// pevrel-render over the demo product as shipped, at a stop: 200 Hz bursts
// at -6 dBFS that end at a zero crossing, with digital silence between them
// against the same bursts over a -140 dBFS floor (the measures of
// tests/support/StopTail.h, for the whole product through the plug-in).
#include "PevrelRenderFixture.h"
#include "StopTail.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace RenderToolTest;

constexpr double kStopRate = 48000.0;
/// 20 cycles of 200 Hz at 48 kHz: each burst ends at a zero crossing.
constexpr int64_t kStopBurstFrames = 4800;
constexpr int64_t kStopLeadIn = 24000;
/// Burst B, after four seconds of silence or floor.
constexpr int64_t kStopSecondAt = kStopLeadIn + kStopBurstFrames + 4 * 48000;
constexpr int64_t kStopFrames = kStopSecondAt + kStopBurstFrames + 24000;

enum class eStopGap
{
    kSilence,
    kFloor,
    kLouderFloor, ///< another seed, 6 dB louder
    kFaintFloor,  ///< 2e-9 (-174 dBFS): not silence to the engine, nothing a chain turns audible
};

/// The two bursts, iShift frames later, with the gap filled as asked.
sAudio stopsInput(eStopGap iGap, int64_t iShift)
{
    sAudio input;
    input.fSampleRate = kStopRate;
    input.fChannels.assign(2, std::vector<float>(static_cast<std::size_t>(kStopFrames + iShift), 0.0f));
    for (int c = 0; c < 2; ++c)
        for (int64_t n = 0; n < kStopFrames; ++n)
        {
            float& sample = input.fChannels[static_cast<std::size_t>(c)][static_cast<std::size_t>(n + iShift)];
            if (n >= kStopLeadIn && n < kStopLeadIn + kStopBurstFrames)
                sample = StopTail::burst(kStopRate, n - kStopLeadIn);
            else if (n >= kStopSecondAt && n < kStopSecondAt + kStopBurstFrames)
                sample = StopTail::burst(kStopRate, n - kStopSecondAt);
            else if (n >= kStopLeadIn + kStopBurstFrames && iGap == eStopGap::kFloor)
                sample = StopTail::floorNoise(c, n);
            else if (n >= kStopLeadIn + kStopBurstFrames && iGap == eStopGap::kLouderFloor)
                sample = 2.0f * StopTail::floorNoise(c, n, 1);
        }
    return input;
}

class RenderStop : public PevrelRenderTest
{
protected:
    /// The demo's float output for the input, from frame iShift on (the
    /// renderer takes the latency out).
    std::vector<std::vector<float>> renderStops(const sAudio& iInput, int64_t iShift,
                                                const std::vector<std::string>& iParams = {})
    {
        writeWavFile(fInput, iInput, eOutputFormat::Float32);
        std::vector<std::string> arguments{"--float", "--tail", "0"};
        for (const std::string& param : iParams)
        {
            arguments.push_back("--param");
            arguments.push_back(param);
        }
        arguments.push_back(fInput);
        arguments.push_back(fDir.file("out.wav"));
        const sRun result = run(arguments);
        EXPECT_EQ(result.fExit, 0) << result.fErr;
        const sAudio out = readAudioFile(fDir.file("out.wav"));
        std::vector<std::vector<float>> channels;
        for (const std::vector<float>& channel : out.fChannels)
            channels.emplace_back(channel.begin() + iShift, channel.end());
        return channels;
    }
};

/// The largest of a measure over both channels.
template <class tMeasure>
float overChannels(tMeasure&& iMeasure)
{
    return std::max(iMeasure(0), iMeasure(1));
}

/// The bursts of the rates table at one rate: 20 cycles each (rate / 10
/// frames), the first after half a second and 23 frames, the second four
/// seconds after the first ends.
struct sRateStops
{
    double fRate;
    int64_t burst() const { return static_cast<int64_t>(fRate / 10.0); }
    int64_t leadIn() const { return static_cast<int64_t>(fRate / 2.0) / 64 * 64 + 23; }
    int64_t secondAt() const { return leadIn() + burst() + static_cast<int64_t>(4.0 * fRate); }
    int64_t frames() const { return secondAt() + burst() + static_cast<int64_t>(fRate / 2.0); }
};

/// The two bursts at the rate, the gap filled as asked.
sAudio rateStopsInput(const sRateStops& iStops, eStopGap iGap)
{
    sAudio input;
    input.fSampleRate = iStops.fRate;
    input.fChannels.assign(2, std::vector<float>(static_cast<std::size_t>(iStops.frames()), 0.0f));
    for (int c = 0; c < 2; ++c)
        for (int64_t n = 0; n < iStops.frames(); ++n)
        {
            float& sample = input.fChannels[static_cast<std::size_t>(c)][static_cast<std::size_t>(n)];
            const int64_t first = iStops.leadIn();
            const int64_t second = iStops.secondAt();
            if (n >= first && n < first + iStops.burst())
                sample = StopTail::burst(iStops.fRate, n - first);
            else if (n >= second && n < second + iStops.burst())
                sample = StopTail::burst(iStops.fRate, n - second);
            else if (n >= first + iStops.burst() && iGap == eStopGap::kFloor)
                sample = StopTail::floorNoise(c, n);
            else if (n >= first + iStops.burst() && iGap == eStopGap::kLouderFloor)
                sample = 2.0f * StopTail::floorNoise(c, n, 1);
            else if (n >= first + iStops.burst() && iGap == eStopGap::kFaintFloor)
                sample = (n % 2 == 0 ? 2e-9f : -2e-9f);
        }
    return input;
}

} // namespace

// Ending at a zero crossing, a burst stops without a step of its own: the
// demo's output after it steps no more than while the sine played (once the
// shaper has let its onset go), or than over the floor at the same place.
// Its tail is the floor-fed one but for what the floor does, which a floor
// 6 dB louder (another seed) measures, twice that being the bound. The tape
// saturation used to stop at once on digital silence: its output jumped to
// 0 from 0.078 and the two tails differed by 0.10. Where the host's blocks
// fall against the batches must not change the tail either: a render whose
// input comes 32 frames later agrees after the stop as it does during the
// sine (it differed by 0.10 there). Burst B, after four seconds in which the
// graph slept, plays as over the floor, within the same kind of bound.
TEST_F(RenderStop, TheDemoRingsOutAtAStopIntoDigitalSilenceAsOverAFloor)
{
    const auto silence = renderStops(stopsInput(eStopGap::kSilence, 0), 0);
    const auto floorFed = renderStops(stopsInput(eStopGap::kFloor, 0), 0);
    const auto louder = renderStops(stopsInput(eStopGap::kLouderFloor, 0), 0);
    const auto shifted = renderStops(stopsInput(eStopGap::kSilence, 32), 32);
    ASSERT_EQ(silence.size(), 2u);
    const auto steady = static_cast<std::size_t>(kStopLeadIn + kStopBurstFrames / 2);
    const auto stop = static_cast<std::size_t>(kStopLeadIn + kStopBurstFrames);
    const auto wake = static_cast<std::size_t>(kStopSecondAt);
    const auto wakeEnd = static_cast<std::size_t>(kStopSecondAt + kStopBurstFrames);
    const auto apart = [](const auto& iA, const auto& iB, std::size_t iFrom, std::size_t iTo) {
        return overChannels([&](int ch) { return StopTail::largestDifference(iA[ch], iB[ch], iFrom, iTo); });
    };
    const float bound = 2.0f * apart(louder, floorFed, stop, wake);
    const float burstStep = overChannels([&](int ch) {
        return std::max(StopTail::largestStep(silence[ch], steady, stop),
                        StopTail::largestStep(floorFed[ch], stop, stop + 4096));
    });
    const float stopStep = overChannels([&](int ch) { return StopTail::largestStep(silence[ch], stop, stop + 4096); });
    EXPECT_LE(stopStep, burstStep + 2.0f * bound);
    EXPECT_LE(apart(silence, floorFed, stop, wake), bound);
    EXPECT_LE(apart(silence, shifted, stop, stop + 24000),
              std::max(apart(silence, shifted, static_cast<std::size_t>(kStopLeadIn), stop), bound));
    EXPECT_LE(apart(silence, floorFed, wake, wakeEnd), 2.0f * apart(louder, floorFed, wake, wakeEnd));
}

// The demo as shipped at every rate it meets, 44.1, 48, 96 and 192 kHz, its
// bursts starting 23 frames into a batch: no stop steps beyond the sine's own
// or the floor-fed one's; the tail over digital silence is the floor-fed one
// but for twice what the floor does there, and never more than -60 dBFS
// apart (StopTail::kAbsoluteBound) however much the floor does; burst B,
// after four seconds in which the graph slept, plays as over the floor within
// the floor's effect there, and nothing comes out of its batch before it.
TEST_F(RenderStop, TheDemoRingsOutAndWakesAsOverAFloorAtEveryRateWithItsSoundsStartingInsideABatch)
{
    for (const double rate : {44100.0, 48000.0, 96000.0, 192000.0})
    {
        SCOPED_TRACE(testing::Message() << rate << " Hz");
        const sRateStops stops{rate};
        const auto silence = renderStops(rateStopsInput(stops, eStopGap::kSilence), 0);
        const auto floorFed = renderStops(rateStopsInput(stops, eStopGap::kFloor), 0);
        const auto louder = renderStops(rateStopsInput(stops, eStopGap::kLouderFloor), 0);
        ASSERT_EQ(silence.size(), 2u);
        const auto steady = static_cast<std::size_t>(stops.leadIn() + stops.burst() / 2);
        const auto stop = static_cast<std::size_t>(stops.leadIn() + stops.burst());
        const auto wake = static_cast<std::size_t>(stops.secondAt());
        const auto wakeEnd = wake + static_cast<std::size_t>(stops.burst());
        const auto apart = [](const auto& iA, const auto& iB, std::size_t iFrom, std::size_t iTo) {
            return overChannels([&](int ch) { return StopTail::largestDifference(iA[ch], iB[ch], iFrom, iTo); });
        };
        const float bound = std::min(2.0f * apart(louder, floorFed, stop, wake), StopTail::kAbsoluteBound);
        const auto settle = static_cast<std::size_t>(rate / 10.0);
        const float burstStep = overChannels([&](int ch) {
            return std::max(StopTail::largestStep(silence[ch], steady, stop),
                            StopTail::largestStep(floorFed[ch], stop, stop + settle));
        });
        const float stopStep =
            overChannels([&](int ch) { return StopTail::largestStep(silence[ch], stop, stop + settle); });
        EXPECT_LE(stopStep, burstStep + 2.0f * bound);
        EXPECT_LE(apart(silence, floorFed, stop, wake), bound);
        const float wakeBound = 2.0f * apart(louder, floorFed, wake, wakeEnd) + StopTail::kSoundRounding;
        EXPECT_LE(apart(silence, floorFed, wake, wakeEnd), wakeBound);
        EXPECT_LE(apart(silence, floorFed, wake / 64 * 64, wake + 1),
                  std::max(wakeBound, static_cast<float>(StopTail::kFloorLevel)))
            << "out before burst B";
    }
}

// The demo at its extremes: the most drive, the lowest threshold, the
// largest room at full level, the hardest limiter, the widest image, the
// shaper's attack up and sustain down. The floor's own effect is huge there
// (a -140 dBFS floor comes out near full scale), so the tail over digital
// silence is held instead to a run over a floor the engine does not take for
// silence but no chain makes audible (2e-9, -174 dBFS): the same to within
// -60 dBFS (StopTail::kAbsoluteBound), at every rate, sounds inside a batch.
TEST_F(RenderStop, TheDemoAtItsExtremesRingsOutAtEveryRateAsOverAFloorBelowHearing)
{
    const std::vector<std::string> extremes = {"TapeDrive=1",      "CompThreshold=0", "Verb_RoomSize=1",
                                               "Verb_Mix=1",       "Limit_Threshold=1", "Width_Width=1",
                                               "Shaper_Attack=1", "Shaper_Sustain=0"};
    for (const double rate : {44100.0, 48000.0, 96000.0, 192000.0})
    {
        SCOPED_TRACE(testing::Message() << rate << " Hz");
        const sRateStops stops{rate};
        const auto silence = renderStops(rateStopsInput(stops, eStopGap::kSilence), 0, extremes);
        const auto faint = renderStops(rateStopsInput(stops, eStopGap::kFaintFloor), 0, extremes);
        ASSERT_EQ(silence.size(), 2u);
        const auto stop = static_cast<std::size_t>(stops.leadIn() + stops.burst());
        const auto wake = static_cast<std::size_t>(stops.secondAt());
        const auto wakeEnd = wake + static_cast<std::size_t>(stops.burst());
        EXPECT_LE(overChannels([&](int ch) { return StopTail::largestDifference(silence[ch], faint[ch], stop, wake); }),
                  StopTail::kAbsoluteBound);
        EXPECT_LE(
            overChannels([&](int ch) { return StopTail::largestDifference(silence[ch], faint[ch], wake, wakeEnd); }),
            StopTail::kAbsoluteBound);
    }
}
