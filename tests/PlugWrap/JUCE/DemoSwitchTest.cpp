// The demo product in the host stand-in, its switches made while a sound
// plays: the bypass a host shows its user, and the switches the product's
// state holds (the tape saturation's and the compressor's "[enabled]" rows,
// the transient shaper's "Enable"), at 44.1, 48, 96 and 192 kHz, in host
// blocks of 37 frames, so that the switches land anywhere in the engine's
// 64-frame batches. The measures are those of tests/support/SwitchSteps.h.
#include "DemoProductFixture.h"
#include "SwitchSteps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int kHostBlock = 37;

struct sDemoSwitchCase
{
    const char* fKey;
    /// A host parameter (set by the host), or a key of the product's state
    /// (set in the model, as a state load does).
    bool fHostParameter;
    /// The value that runs the effect, and the one that switches it off.
    float fOn;
    float fOff;
    /// Switched on, the effect's blocks start again after a gap (the
    /// compressor's envelope afresh, louder for a moment): what they play
    /// once the switch has faded is the product's own, and only the switch
    /// and its fade are measured.
    bool fRestarts;
};

const sDemoSwitchCase sDemoSwitchCases[] = {
    {"BypassSwitch", true, 0.0f, 1.0f, true},
    {"TapeOn", false, 1.0f, 0.0f, false},
    {"CompOn", false, 1.0f, 0.0f, false},
    {"Shaper_Enable", false, 1.0f, 0.0f, false},
};

/// A switch at a frame of the host's blocks' grid, to a value.
struct sDemoMove
{
    std::size_t fAt;
    float fValue;
};

class DemoSwitch : public PlugWrapTest::DemoHostFixture
{
protected:
    /// The demo's output for the sound at the rate, shifted by iShift frames,
    /// over iFrames (a whole number of host blocks), the case's key set at
    /// each move (a move at 0 before the first block).
    StopTail::tChannels play(const sDemoSwitchCase& iCase, double iRate, int64_t iShift,
                             const std::vector<sDemoMove>& iMoves, std::size_t iFrames)
    {
        bootFilter();
        fHost.prepare(iRate, kHostBlock);
        StopTail::tChannels out(2, std::vector<float>(iFrames, 0.0f));
        juce::AudioBuffer<float> buffer(2, kHostBlock);
        for (std::size_t start = 0; start < iFrames; start += kHostBlock)
        {
            for (const sDemoMove& move : iMoves)
                if (move.fAt >= start && move.fAt < start + kHostBlock)
                    setSwitch(iCase, move.fValue);
            const int frames = static_cast<int>(std::min<std::size_t>(kHostBlock, iFrames - start));
            buffer.setSize(2, frames, false, false, true);
            for (int c = 0; c < 2; ++c)
                SwitchSteps::soundInto(iRate, c, static_cast<int64_t>(start) + iShift, buffer.getWritePointer(c),
                                       static_cast<std::size_t>(frames));
            fHost.process(buffer);
            for (int c = 0; c < 2; ++c)
                std::copy_n(buffer.getReadPointer(c), frames, out[static_cast<std::size_t>(c)].begin() +
                                                                  static_cast<std::ptrdiff_t>(start));
        }
        return out;
    }

    /// The demo's output for the sound at the rate (silent before frame
    /// iOnset) in host blocks of iBlock frames, over iFrames, the host's own
    /// bypass on for each block that starts inside one of iBypassed's spans.
    StopTail::tChannels playHostBypass(double iRate, int iBlock,
                                       const std::vector<std::pair<std::size_t, std::size_t>>& iBypassed,
                                       std::size_t iFrames, std::size_t iOnset = 0)
    {
        bootFilter();
        fHost.prepare(iRate, iBlock);
        StopTail::tChannels out(2, std::vector<float>(iFrames, 0.0f));
        juce::AudioBuffer<float> buffer(2, iBlock);
        for (std::size_t start = 0; start < iFrames; start += static_cast<std::size_t>(iBlock))
        {
            const int frames = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(iBlock), iFrames - start));
            buffer.setSize(2, frames, false, false, true);
            for (int c = 0; c < 2; ++c)
                for (int k = 0; k < frames; ++k)
                {
                    const std::size_t n = start + static_cast<std::size_t>(k);
                    buffer.setSample(c, k, n < iOnset ? 0.0f : SwitchSteps::sound(iRate, c, static_cast<int64_t>(n)));
                }
            fHost.setMasterBypass(std::any_of(iBypassed.begin(), iBypassed.end(),
                                              [&](const auto& iSpan) { return start >= iSpan.first && start < iSpan.second; }));
            fHost.process(buffer);
            for (int c = 0; c < 2; ++c)
                std::copy_n(buffer.getReadPointer(c), frames, out[static_cast<std::size_t>(c)].begin() +
                                                                  static_cast<std::ptrdiff_t>(start));
        }
        fHost.setMasterBypass(false);
        return out;
    }

    void setSwitch(const sDemoSwitchCase& iCase, float iValue)
    {
        if (iCase.fHostParameter)
            fHost.setParam(indexOf(iCase.fKey), iValue);
        else
            store().setFloat(store().nameToId(iCase.fKey), iValue);
    }
};

/// The largest difference of two runs over both channels.
float apart(const StopTail::tChannels& iA, const StopTail::tChannels& iB)
{
    return std::max(StopTail::largestDifference(iA[0], iB[0], 0, iA[0].size()),
                    StopTail::largestDifference(iA[1], iB[1], 0, iA[1].size()));
}

/// The first frame of a host block at or after iSeconds.
std::size_t hostBlockAt(double iRate, double iSeconds)
{
    return (static_cast<std::size_t>(iRate * iSeconds) + kHostBlock - 1) / kHostBlock * kHostBlock;
}

} // namespace

// Each switch off after half a second of the sound and on again half a
// second later. Taken in the batch it landed in, the bypass stepped by the
// difference of the processed and the untouched sound there (0.25 to 0.40
// off and 0.47 to 0.59 on, against the output's own steps of 0.008 to
// 0.034), the tape saturation's row (0.27 to 0.44) and the compressor's
// (0.19 to 0.25) likewise; now no switch clicks (SwitchSteps::expectNoClick)
// within 0.2 s of it.
TEST_F(DemoSwitch, NoSwitchOfTheDemoMadeDuringSoundClicks)
{
    for (const sDemoSwitchCase& c : sDemoSwitchCases)
        for (const double rate : SwitchSteps::kRates)
            for (const int64_t shift : {int64_t{0}, int64_t{45}})
            {
                SCOPED_TRACE(testing::Message() << c.fKey << ", " << rate << " Hz, shifted " << shift);
                const std::size_t off = hostBlockAt(rate, 0.5);
                const std::size_t on = hostBlockAt(rate, 1.0);
                const std::size_t look = SwitchSteps::lookFrames(rate);
                const std::size_t frames = (on + look) / kHostBlock * kHostBlock + kHostBlock;
                const StopTail::tChannels alwaysOn = play(c, rate, shift, {{0, c.fOn}}, frames);
                const StopTail::tChannels alwaysOff = play(c, rate, shift, {{0, c.fOff}}, frames);
                const StopTail::tChannels switched =
                    play(c, rate, shift, {{0, c.fOn}, {off, c.fOff}, {on, c.fOn}}, frames);
                const std::size_t settled = hostBlockAt(rate, 0.25);
                {
                    SCOPED_TRACE("switched off");
                    SwitchSteps::expectNoClick(
                        SwitchSteps::stepAt(rate, switched, alwaysOn, alwaysOff, off, off + look, settled));
                }
                {
                    SCOPED_TRACE("switched on");
                    const std::size_t to = on + (c.fRestarts ? SwitchSteps::fadeFrames(rate) : look);
                    SwitchSteps::expectNoClick(
                        SwitchSteps::stepAt(rate, switched, alwaysOn, alwaysOff, on, to, settled));
                }
                // The fade starts in an engine batch next to the switch, a
                // latency later at the output, not a batch or a drain later
                // (the host's blocks of 37 frames start anywhere in a batch).
                const std::size_t first = SwitchSteps::firstDifference(switched, alwaysOn, 0, on);
                const auto latency = static_cast<std::size_t>(filter().getLatencySamples());
                EXPECT_GT(first + 64, off + latency);
                EXPECT_LT(first, off + latency + 64);
            }
}

// Bypassed, the demo plays its input untouched, the output level too: at
// OutGain 0.4 it played the input x 0.4. Only the latency stays, so that a
// host that compensates it hears the bypass in time with the rest.
TEST_F(DemoSwitch, BypassedTheDemoPlaysItsInputUntouchedAtAnyOutputLevel)
{
    for (const float level : {1.0f, 0.4f, 0.0f})
    {
        SCOPED_TRACE(level);
        bootFilter();
        fHost.prepare(48000.0, 512);
        const int latency = filter().getLatencySamples();
        fHost.setParam(indexOf("OutGain"), level);
        fHost.setParam(indexOf("BypassSwitch"), 1.0f);
        juce::AudioBuffer<float> buffer(2, 512);
        for (int block = 0; block < 8; ++block)
        {
            for (int c = 0; c < 2; ++c)
                for (int k = 0; k < 512; ++k)
                    buffer.setSample(c, k, SwitchSteps::sound(48000.0, c, block * 512 + k));
            fHost.process(buffer);
            for (int c = 0; c < 2; ++c)
                for (int k = 0; k < 512; ++k)
                {
                    const int n = block * 512 + k;
                    ASSERT_EQ(buffer.getSample(c, k), n < latency ? 0.0f : SwitchSteps::sound(48000.0, c, n - latency))
                        << "channel " << c << " frame " << n;
                }
        }
    }
}

// Bypassed from its first batch, the demo is off: its wet branch never
// hears the sound, so switched on again once the sound has ended it plays
// silence, its output level moved while bypassed or not. Bypassed later,
// the branch stops where the bypass has faded and keeps what it held (a
// reverberation frozen) whatever the level does meanwhile. Its gains, driven
// while they let sound through, used to pull the branch for good behind a
// bypass from the first batch, and from any moved level on: switched on, the
// demo played the reverberation of a sound it was bypassed for (up to
// 0.034 to 0.036), or one other than the frozen one (0.088 to 0.092 apart).
TEST_F(DemoSwitch, BypassedTheDemosWetBranchHearsNothingMoreWhateverItsLevelDoes)
{
    /// The output from iOnAgain on of the sound until 0.2 s, bypassed at
    /// iBypassAt, its output level moved to 0.5 at 0.1 s and back at 0.15 s
    /// (iLevelMoved), switched on again at iOnAgain (in the silence).
    auto play = [this](double iRate, std::size_t iBypassAt, bool iLevelMoved, std::size_t iOnAgain) {
        bootFilter();
        fHost.prepare(iRate, kHostBlock);
        const std::size_t soundEnds = hostBlockAt(iRate, 0.2);
        const std::size_t frames = hostBlockAt(iRate, 0.8);
        juce::AudioBuffer<float> buffer(2, kHostBlock);
        StopTail::tChannels after(2);
        for (std::size_t start = 0; start < frames; start += kHostBlock)
        {
            if (start == iBypassAt)
                fHost.setParam(indexOf("BypassSwitch"), 1.0f);
            if (iLevelMoved && (start == hostBlockAt(iRate, 0.1) || start == hostBlockAt(iRate, 0.15)))
                fHost.setParam(indexOf("OutGain"), start == hostBlockAt(iRate, 0.1) ? 0.5f : 1.0f);
            if (start == iOnAgain)
                fHost.setParam(indexOf("BypassSwitch"), 0.0f);
            for (int ch = 0; ch < 2; ++ch)
                for (int k = 0; k < kHostBlock; ++k)
                {
                    const auto n = static_cast<int64_t>(start) + k;
                    buffer.setSample(ch, k, start < soundEnds ? SwitchSteps::sound(iRate, ch, n) : 0.0f);
                }
            fHost.process(buffer);
            if (start >= iOnAgain)
                for (int ch = 0; ch < 2; ++ch)
                    after[static_cast<std::size_t>(ch)].insert(after[static_cast<std::size_t>(ch)].end(),
                                                               buffer.getReadPointer(ch),
                                                               buffer.getReadPointer(ch) + kHostBlock);
        }
        return after;
    };
    for (const double rate : SwitchSteps::kRates)
    {
        SCOPED_TRACE(testing::Message() << rate << " Hz");
        const std::size_t onAgain = hostBlockAt(rate, 0.5);
        for (const bool levelMoved : {false, true})
        {
            SCOPED_TRACE(levelMoved ? "bypassed from the first batch, its level moved"
                                    : "bypassed from the first batch");
            const StopTail::tChannels after = play(rate, 0, levelMoved, onAgain);
            const StopTail::tChannels silence(2, std::vector<float>(after[0].size(), 0.0f));
            EXPECT_EQ(apart(after, silence), 0.0f);
        }
        SCOPED_TRACE("bypassed at 0.05 s, its level moved and back, against held");
        const std::size_t bypassAt = hostBlockAt(rate, 0.05);
        EXPECT_EQ(apart(play(rate, bypassAt, true, onAgain), play(rate, bypassAt, false, onAgain)), 0.0f);
    }
}

// The host's own bypass (the VST3 bypass parameter, the LV2 "enabled" port)
// rests the demo and plays its input through the bypass delay. The demo's
// output in the first latency's worth of frames after it stems from input it
// never heard, and used to be the sound that was due when the bypass began,
// played seconds late; the bypass delay holds exactly the input those frames
// stand for, so it plays on until the demo's own output follows the input
// again.
TEST_F(DemoSwitch, TheHostsBypassEndsWithoutReplayingTheSoundFromBeforeIt)
{
    struct sResumeCase
    {
        double fRate;
        int fBlock;
    };
    const sResumeCase cases[] = {{48000.0, 37}, {48000.0, 64}, {44100.0, 100}, {96000.0, 512}, {192000.0, 1}};
    for (const sResumeCase& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.fRate) + " Hz, blocks of " + std::to_string(c.fBlock));
        bootFilter();
        fHost.prepare(c.fRate, c.fBlock);
        const int latency = filter().getLatencySamples();
        juce::AudioBuffer<float> buffer(2, c.fBlock);
        const int64_t bypassFrom = 9000 / c.fBlock * c.fBlock;
        const int64_t resumeAt = 15000 / c.fBlock * c.fBlock;
        int64_t wrong = -1;
        for (int64_t start = 0; start < resumeAt + 2 * latency; start += c.fBlock)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int k = 0; k < c.fBlock; ++k)
                    buffer.setSample(ch, k, SwitchSteps::sound(c.fRate, ch, start + k));
            fHost.setMasterBypass(start >= bypassFrom && start < resumeAt);
            fHost.process(buffer);
            for (int ch = 0; ch < 2; ++ch)
                for (int k = 0; k < c.fBlock; ++k)
                {
                    const int64_t n = start + k;
                    if (wrong < 0 && n >= resumeAt && n < resumeAt + latency &&
                        buffer.getSample(ch, k) != SwitchSteps::sound(c.fRate, ch, n - latency))
                        wrong = n - resumeAt;
                }
        }
        fHost.setMasterBypass(false);
        EXPECT_EQ(wrong, -1) << "frames after the bypass ended, of " << latency;
    }
}

// The host's own bypass made during sound, at every rate, in host blocks
// from 1 to 512 frames, once and (the toggles) faster than a fade. It used
// to switch at the block's first frame: entering stepped by the difference
// of the demo's output and its input, leaving (after the bypass delay had
// played on for the latency) by the same: 0.11 to 0.33 and 0.18 to 0.37
// where the output's own steps reach 0.009 (192 kHz) to 0.035 (44.1 kHz).
// Now each end fades over Block::kSwitchFadeSeconds, and every frame
// outside the fades is the output of the run that never switched: processed
// before it, the bypass delay's after it.
TEST_F(DemoSwitch, TheHostsBypassFadesAtEitherEndDuringSound)
{
    struct sHostBypassCase
    {
        double fRate;
        int fBlock;
        /// Bypassed from 0.5 s for so many ms, again and again with as long
        /// a gap, within the first 50 ms; then on from 0.75 s to 1 s.
        double fToggleMs;
    };
    const sHostBypassCase cases[] = {{44100.0, 100, 0.0},  {48000.0, 37, 0.0},  {48000.0, 64, 0.0},
                                     {96000.0, 512, 0.0},  {192000.0, 1, 0.0},  {44100.0, 512, 0.0},
                                     {192000.0, 37, 0.0},  {48000.0, 37, 4.0},  {44100.0, 1, 3.0},
                                     {192000.0, 100, 6.0}, {96000.0, 64, 13.0}};
    // Beyond the unswitched output's own largest step: a 10 ms fade between
    // two sides at most a full scale apart adds 0.005 at 44.1 kHz.
    constexpr float kSlack = 0.006f;
    for (const sHostBypassCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.fRate << " Hz, blocks of " << c.fBlock << ", toggled every "
                                        << c.fToggleMs << " ms");
        const auto at = [&](double iSeconds) {
            return (static_cast<std::size_t>(c.fRate * iSeconds) + static_cast<std::size_t>(c.fBlock) - 1) /
                   static_cast<std::size_t>(c.fBlock) * static_cast<std::size_t>(c.fBlock);
        };
        std::vector<std::pair<std::size_t, std::size_t>> bypassed;
        if (c.fToggleMs > 0.0)
            for (double t = 0.5; t < 0.55; t += 2.0 * c.fToggleMs / 1000.0)
                bypassed.emplace_back(at(t), at(t + c.fToggleMs / 1000.0));
        const std::size_t enter = at(0.75);
        const std::size_t leave = at(1.0);
        bypassed.emplace_back(enter, leave);
        const std::size_t look = SwitchSteps::lookFrames(c.fRate);
        const std::size_t frames = leave + look + static_cast<std::size_t>(c.fRate * 0.25);
        const StopTail::tChannels alwaysOn = playHostBypass(c.fRate, c.fBlock, {}, frames);
        const StopTail::tChannels alwaysOff = playHostBypass(c.fRate, c.fBlock, {{0, frames}}, frames);
        const StopTail::tChannels switched = playHostBypass(c.fRate, c.fBlock, bypassed, frames);
        const auto latency = static_cast<std::size_t>(filter().getLatencySamples());
        const std::size_t fade = SwitchSteps::fadeFrames(c.fRate);
        const std::size_t settled = at(0.25);
        const std::size_t first = bypassed.front().first;
        // What the demo plays once a switch off has faded is its own: it
        // rested meanwhile, and its compressor starts again from there.
        for (const auto& [on, off] : bypassed)
        {
            SCOPED_TRACE(testing::Message() << "bypassed over frames " << on << " to " << off);
            const SwitchSteps::sSwitchStep entering =
                SwitchSteps::stepAt(c.fRate, switched, alwaysOn, alwaysOff, on, on + fade, settled);
            SwitchSteps::expectNoClick(entering);
            EXPECT_LE(entering.fStep, entering.fOwnStep + kSlack) << "entering";
            const SwitchSteps::sSwitchStep leaving =
                SwitchSteps::stepAt(c.fRate, switched, alwaysOn, alwaysOff, off, off + latency + fade, settled);
            SwitchSteps::expectNoClick(leaving);
            EXPECT_LE(leaving.fStep, leaving.fOwnStep + kSlack) << "leaving";
        }
        EXPECT_EQ(SwitchSteps::firstDifference(switched, alwaysOn, 0, first), first);
        EXPECT_EQ(SwitchSteps::firstDifference(switched, alwaysOff, enter + fade, leave + latency),
                  leave + latency);
        // The fade starts at the switch, not a block later.
        EXPECT_LT(SwitchSteps::firstDifference(switched, alwaysOn, first, first + 1), first + 1);
    }
}
