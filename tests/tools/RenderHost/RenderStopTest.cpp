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
    std::vector<std::vector<float>> renderStops(const sAudio& iInput, int64_t iShift)
    {
        writeWavFile(fInput, iInput, eOutputFormat::Float32);
        const sRun result = run({"--float", "--tail", "0", fInput, fDir.file("out.wav")});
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
