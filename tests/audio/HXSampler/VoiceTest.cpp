/*
 * Renders single kit-piece voices batch by batch and compares their output, stream position,
 * envelopes and source user counts with values worked out by hand. A test sets slot parameters on
 * a bench, gives the voice its sample rate, starts it over a set of sources and then renders; the
 * sample rate has to come first, because setting it stops and unbinds a voice. Constant sources
 * turn the output into a direct reading of gain and fades, while ramps and sine waves show which
 * frame was read. Where two paths must agree, two benches run side by side and are compared frame
 * by frame.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "AllocCounter.h"
#include "HXSampler/Voice.h"
#include "KitVoiceTestSupport.h"

namespace {

using namespace Block;
using PevrelTest::cRawSource;
using PevrelTest::cVoiceBench;

// Sources per stack channel; unset channels have none.
struct sSources
{
    // The initialiser nulls every channel, and the constructor then fills at most the first two.
    iAESampleDataSupplier* fSources[kKPVoiceStackChannels] = {};
    sSources(iAESampleDataSupplier* iMain, iAESampleDataSupplier* iChannel1 = nullptr)
    {
        fSources[0] = iMain;
        fSources[1] = iChannel1;
    }
};

// A constant signal makes each output frame equal to the gain applied to it, whatever position the
// voice reads from.
cRawSource dcSource(int32_t iLength, float iValue = 1.0f)
{
    return cRawSource(std::vector<float>(iLength, iValue), std::vector<float>(iLength, iValue));
}

// --- placement and streaming ---------------------------------------------------------

TEST(KitVoicePlacement, TheFirstFrameLandsExactlyOnTheEventOffset)
{
    struct sPlacementCase
    {
        float fRate;
        int32_t fEventTime;
    };
    const sPlacementCase cases[] = {{44100.0f, 0},  {44100.0f, 10}, {48000.0f, 10}, {96000.0f, 10},
                                    {48000.0f, 63}, {44100.0f, 70}, {96000.0f, 200}};
    for (const sPlacementCase& c : cases)
    {
        SCOPED_TRACE(c.fRate);
        SCOPED_TRACE(c.fEventTime);
        cVoiceBench bench(c.fRate);
        // The ramp starts at 1 rather than 0, so its first frame can be told from the silence
        // before it. The source runs at the bench's rate, which makes the step one frame per frame
        // and allows an exact comparison.
        cRawSource source = cRawSource::ramp(1000, 1.0f, c.fRate);
        sSources sources(&source);
        cAEKPVoice voice;
        voice.SetSampleRate(c.fRate);
        voice.StartVoice(bench.start(sources.fSources, c.fEventTime), bench.fEngine);
        const float g = bench.fParams->fLevel;
        for (int batch = 0; batch < 5; ++batch)
        {
            bench.render({&voice});
            // Output 0 must count as written from the first batch on, even at event time 200,
            // where the first three batches hold nothing but zeros.
            EXPECT_FALSE(PevrelTest::cVoiceBench::kOutputs > 0 && (bench.fSilent[0] & 1u));
            for (int f = 0; f < kKPBatchFrames; ++f)
            {
                // An event time may lie beyond the first batch: at 70, batch 1 gives 64 + f - 70,
                // so source frame 0 lands on f = 6.
                const int64_t frame = int64_t(batch) * kKPBatchFrames + f - c.fEventTime;
                const float expected = frame < 0 ? 0.0f : source.leftAt(frame) * g;
                ASSERT_EQ(bench.fOutputs[0].fData[f], expected) << "batch " << batch << " frame " << f;
            }
        }
        EXPECT_EQ(source.fUsers, 1);
    }
}

TEST(KitVoicePlacement, AnAmplitudeEnvelopeWaitsForTheOffsetToo)
{
    cVoiceBench bench;
    bench.set("EnvFiltersEnable", 1.0f);
    bench.set("AmpEnv_Enable", 1.0f);
    bench.set("PitchEnv_Enable", 0.0f);
    cRawSource source = dcSource(5000);
    sSources sources(&source);
    cAEKPVoice voice;
    voice.SetSampleRate(44100.0f);
    voice.StartVoice(bench.start(sources.fSources, 10), bench.fEngine);
    bench.render({&voice});
    for (int f = 0; f < 10; ++f)
        EXPECT_EQ(bench.fOutputs[0].fData[f], 0.0f) << f;
    // Checked two frames after the offset, which leaves the attack time to rise from zero.
    EXPECT_GT(bench.fOutputs[0].fData[12], 0.0f);
}

TEST(KitVoiceStreaming, TheStepIsClampedToSixteenFramesPerFrame)
{
    cVoiceBench bench;
    cRawSource source = dcSource(100000);
    sSources sources(&source);
    cAEKPVoice voice;
    voice.SetSampleRate(44100.0f);
    voice.StartVoice(bench.start(sources.fSources, 0, 40.0), bench.fEngine);
    bench.render({&voice});
    // At the requested rate of 40 the position would be 2560; the limit of 16 gives 16 * 64 =
    // 1024.
    EXPECT_EQ(voice.fMain.fStream.fPosition, 16 * kKPBatchFrames);
    EXPECT_EQ(voice.fMain.fStream.fFraction, 0.0f);
}

TEST(KitVoiceStreaming, ShortAndAlignedReadsGiveTheSameSound)
{
    std::vector<float> left(6000);
    std::vector<float> right(6000);
    for (size_t i = 0; i < left.size(); ++i)
    {
        left[i] = std::sin(0.01f * i);
        right[i] = std::cos(0.013f * i);
    }
    cRawSource whole(left, right);
    cRawSource pieces(left, right);
    // Seven frames per read from positions rounded down to a multiple of 4 still add at least 4
    // new frames each time, so the refill advances, only in smaller pieces.
    pieces.fMaxRead = 7;
    pieces.fAlignment = 4;
    // At 3.9 the 6000 frames run out after about 1540 output frames, within the 30 batches, so the
    // end of the sample is compared as well.
    for (double rate : {1.0, 1.37, 0.41, 3.9})
    {
        SCOPED_TRACE(rate);
        cVoiceBench a;
        cVoiceBench b;
        sSources wholeSources(&whole);
        sSources pieceSources(&pieces);
        cAEKPVoice va;
        cAEKPVoice vb;
        va.SetSampleRate(44100.0f);
        vb.SetSampleRate(44100.0f);
        va.StartVoice(a.start(wholeSources.fSources, 3, rate), a.fEngine);
        vb.StartVoice(b.start(pieceSources.fSources, 3, rate), b.fEngine);
        for (int batch = 0; batch < 30; ++batch)
        {
            a.render({&va});
            b.render({&vb});
            for (int f = 0; f < kKPBatchFrames; ++f)
                ASSERT_EQ(a.fOutputs[0].fData[f], b.fOutputs[0].fData[f]) << batch << " " << f;
        }
    }
    // Guards the test itself: it proves the second source really was read in more and smaller
    // pieces.
    EXPECT_GT(pieces.fReads, whole.fReads);
}

TEST(KitVoiceStreaming, ReadsThatAddNothingEndTheRefillWithSilence)
{
    struct sStallCase
    {
        const char* fName;
        bool fDeliverNothing;
        int32_t fMaxRead;
        int32_t fAlignment;
    };
    // The second source re-reads the same 7 frames from a 16-frame granule
    // whenever the cache ends inside one: the refill must still end.
    const sStallCase cases[] = {{"no frames at all", true, 0, 1}, {"reads shorter than the granule", false, 7, 16}};
    // In the second case the first read fills frames 0 to 6, and the next position, 7, is rounded
    // down to 0 and yields the same frames again.
    for (const sStallCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        cVoiceBench bench;
        cRawSource source = dcSource(300);
        source.fDeliverNothing = c.fDeliverNothing;
        source.fMaxRead = c.fMaxRead;
        source.fAlignment = c.fAlignment;
        sSources sources(&source);
        cAEKPVoice voice;
        voice.SetSampleRate(44100.0f);
        voice.StartVoice(bench.start(sources.fSources, 0), bench.fEngine);
        int batches = 0;
        // The cap turns a voice that never finishes into a failed count instead of an endless
        // loop.
        while (voice.IsSounding() && batches < 100)
        {
            bench.render({&voice});
            // The loop condition limits the silence check to the source that delivers nothing; the
            // other one does deliver its first frames.
            for (int f = 0; f < kKPBatchFrames && c.fDeliverNothing; ++f)
                ASSERT_EQ(bench.fOutputs[0].fData[f], 0.0f);
            ++batches;
        }
        // The voice ends by the length of the sample, not by what was delivered: 300 frames need
        // four full batches of 64 and part of a fifth.
        EXPECT_EQ(batches, 5); // 300 frames at one frame per frame
        EXPECT_EQ(source.fUsers, 0);
    }
}

// --- pitch ---------------------------------------------------------------------------------

TEST(KitVoicePitch, BendAndVibratoMoveOnlyVoicesWithoutFixedPitch)
{
    struct sPitchCase
    {
        const char* fName;
        int32_t fMode;
        double fBend;
        float fDepth;
        int32_t fExpectedPosition;
        bool fPhaseMoves;
    };
    // Positions are those after one batch of 64 frames: 64 at the plain rate and 128 at double
    // rate. An expected position of -1 means it is not checked, because vibrato shifts it.
    const sPitchCase cases[] = {
        {"bend doubles the rate", 0, 2.0, 0.0f, 128, false},
        {"a pedal-noise voice ignores bend", 3, 2.0, 0.0f, 64, false},
        {"vibrato moves the phase", 0, 1.0, 0.5f, -1, true},
        {"a pedal-noise voice ignores vibrato", 3, 1.0, 0.5f, 64, false},
        {"depth 0 leaves the phase", 0, 1.0, 0.0f, 64, false},
    };
    for (const sPitchCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        cVoiceBench bench;
        bench.fEngine.fVibratoRate = 6.0f;
        bench.fEngine.fVibratoDepth = c.fDepth;
        bench.fEngine.fHostPositionSeconds = 1.25;
        cRawSource source = dcSource(10000);
        sSources sources(&source);
        cAEKPVoice voice;
        voice.SetSampleRate(44100.0f);
        // Set before the start, so StartVoice must leave the bend as it finds it.
        voice.fBendFactor = c.fBend;
        sAEKPVoiceStart start = bench.start(sources.fSources, 0);
        start.fMode = c.fMode;
        voice.StartVoice(start, bench.fEngine);
        // The vibrato follows the song position: 1.25 s at 6 Hz.
        EXPECT_FLOAT_EQ(voice.fVibratoPhase, 0.5f);
        bench.render({&voice});
        if (c.fExpectedPosition >= 0)
        {
            EXPECT_EQ(voice.fMain.fStream.fPosition, c.fExpectedPosition);
        }
        // An exact comparison is enough here, because a voice without active vibrato must not
        // touch the phase at all. The check before the render gives the start value: 1.25 * 6 =
        // 7.5 cycles, of which the fraction 0.5 is kept.
        EXPECT_EQ(voice.fVibratoPhase != 0.5f, c.fPhaseMoves);
        if (c.fPhaseMoves)
        {
            // One batch advances the phase by the part of a cycle that 64 frames cover, about
            // 0.0087 at 6 Hz.
            EXPECT_NEAR(voice.fVibratoPhase, 0.5f + 6.0f * 64.0f / 44100.0f, 1e-6);
        }
    }
}

TEST(KitVoicePitch, ThePitchEnvelopeStartsAtItsOffsetLevel)
{
    cVoiceBench bench;
    bench.set("EnvFiltersEnable", 1.0f);
    bench.set("PitchEnv_Enable", 1.0f);
    bench.set("PitchEnv_OffsetLevel", 0.75f); // +1 octave
    bench.set("PitchEnv_Hold", 1.0f);         // 0.5 s at the offset
    cRawSource source = dcSource(10000);
    sSources sources(&source);
    cAEKPVoice voice;
    voice.SetSampleRate(44100.0f);
    sAEKPVoiceStart start = bench.start(sources.fSources, 0);
    start.fVelocity = 1.0f;
    voice.StartVoice(start, bench.fEngine);
    bench.render({&voice});
    EXPECT_EQ(voice.fMain.fStream.fPosition, 128);
    // One octave up is a ratio of 2, the same factor that took the stream to frame 128 in one
    // batch.
    EXPECT_FLOAT_EQ(voice.fLastPitch, 2.0f);

    // A follower continues at the followed voice's pitch.
    cAEKPVoice follower;
    follower.SetSampleRate(44100.0f);
    start.fFollow = &voice;
    // The envelope state is compared straight after the start, before the follower has rendered,
    // so it must have been taken over from the leader and not reached by running.
    follower.StartVoice(start, bench.fEngine);
    EXPECT_EQ(follower.fPitchEnvState.getSegment(), voice.fPitchEnvState.getSegment());
    EXPECT_EQ(follower.fPitchEnvState.getPhase(), voice.fPitchEnvState.getPhase());
}

TEST(KitVoiceEnvelopes, AFollowerContinuesTheAmplitudeFilterAndEQEnvelopes)
{
    cVoiceBench bench;
    bench.set("EnvFiltersEnable", 1.0f);
    bench.set("AmpEnv_Enable", 1.0f);
    bench.set("AmpEnv_Attack", 0.3f);
    bench.set("Filter_Enable", 1.0f);
    bench.set("FilterEnv_Attack", 0.3f);
    bench.set("EQ_Enable", 1.0f);
    bench.set("EQ_Env_Enable", 1.0f);
    bench.set("EQ_Env_ReleaseTime", 0.3f);
    cRawSource source = dcSource(100000);
    sSources sources(&source);
    cAEKPVoice leader;
    leader.SetSampleRate(44100.0f);
    sAEKPVoiceStart start = bench.start(sources.fSources, 0);
    start.fVelocity = 0.3f;
    leader.StartVoice(start, bench.fEngine);
    // Four batches bring the leader's envelopes away from their starting points, so that
    // continuing differs from starting afresh.
    for (int batch = 0; batch < 4; ++batch)
        bench.render({&leader});
    cAEKPVoice follower;
    follower.SetSampleRate(44100.0f);
    start.fFollow = &leader;
    // The follower is struck much harder than the leader, so the attack increment and filter
    // amount can only match below if they are taken from the leader and not worked out from the
    // new velocity.
    start.fVelocity = 1.0f;
    follower.StartVoice(start, bench.fEngine);
    // With a level of zero the comparisons that follow would also hold for a follower that starts
    // from the beginning.
    EXPECT_GT(leader.fAmpEnvState.getLevel(), 0.0f);
    EXPECT_EQ(follower.fAmpEnvState.getLevel(), leader.fAmpEnvState.getLevel());
    EXPECT_EQ(follower.fAmpEnvState.getPhase(), leader.fAmpEnvState.getPhase());
    EXPECT_EQ(follower.fAmpAttackIncrement, leader.fAmpAttackIncrement);
    EXPECT_EQ(follower.fFilterEnvState.getLevel(), leader.fFilterEnvState.getLevel());
    EXPECT_EQ(follower.fFilterEnvAmount, leader.fFilterEnvAmount);
    EXPECT_EQ(follower.fEQEnvState.getLevel(), leader.fEQEnvState.getLevel());
    // Both step on from the same point, so their next batches sound alike
    // (the follower's own velocity only moves its filter cutoff).
    bench.render({&leader});
    // Copied because the next render clears the bench's outputs.
    const std::vector<float> led(bench.fOutputs[0].fData, bench.fOutputs[0].fData + kKPBatchFrames);
    bench.render({&follower});
    // Only the last frame is compared, and within 5 percent, which leaves room for the different
    // filter cutoff.
    EXPECT_NEAR(bench.fOutputs[0].fData[63] / led[63], 1.0f, 0.05f);
}

// --- fades ---------------------------------------------------------------------------------

TEST(KitVoiceFades, AReleaseFallsLinearlyWithinTheMuteTimeAndLetsGo)
{
    cVoiceBench bench;
    bench.set("MuteTime", 0.01f);
    cRawSource source = dcSource(100000);
    sSources sources(&source);
    cAEKPVoice voice;
    voice.SetSampleRate(44100.0f);
    voice.StartVoice(bench.start(sources.fSources, 0), bench.fEngine);
    bench.render({&voice});
    voice.Release();
    const float g = bench.fParams->fLevel;
    const float step = bench.fParams->fMuteStep;
    // The mute time of 0.01 s is 441 frames. The fade moves once per two frames, hence 2 / 441 per
    // step and not 1 / 441.
    EXPECT_NEAR(step, 2.0f / 441.0f, 1e-7);
    std::vector<float> out;
    // Nine batches are 576 frames, enough to hold the whole fade and some silence after it.
    for (int batch = 0; batch < 9; ++batch)
    {
        bench.render({&voice});
        out.insert(out.end(), bench.fOutputs[0].fData, bench.fOutputs[0].fData + kKPBatchFrames);
    }
    // Frames 0 and 1 already share the first step down, so there is no frame at full level after a
    // release. At frame 440 the count is 221 steps, 221 * 2 / 441 exceeds 1, and the maximum holds
    // the fade at zero.
    for (int f = 0; f < 441; ++f)
        ASSERT_NEAR(out[f], g * std::max(0.0f, 1.0f - (f / 2 + 1) * step), 2e-5) << f;
    for (size_t f = 442; f < out.size(); ++f)
        ASSERT_EQ(out[f], 0.0f) << f;
    // The voice stops because the fade is over; the source still has most of its 100000 frames
    // left.
    EXPECT_FALSE(voice.IsSounding());
    EXPECT_EQ(source.fUsers, 0);
}

TEST(KitVoiceFades, AChokeFallsAsASquareAndAReleaseContinuesFromItsLevel)
{
    cVoiceBench bench;
    bench.set("HalfMuteTime", 0.02f);
    cRawSource source = dcSource(100000);
    sSources sources(&source);
    cAEKPVoice voice;
    voice.SetSampleRate(44100.0f);
    voice.StartVoice(bench.start(sources.fSources, 0), bench.fEngine);
    voice.Choke(2.0f);
    voice.Choke(5.0f); // a choke never restarts
    bench.render({&voice});
    const float g = bench.fParams->fLevel;
    const float half = bench.fParams->fHalfMuteStep;
    for (int f = 0; f < kKPBatchFrames; ++f)
    {
        // The choke speed of 2 multiplies the half-mute step, and the step is again taken once per
        // two frames. The falling value is squared only when applied, so the gain drops quickly at
        // first and flattens out towards zero.
        const float fade = 1.0f - (f / 2 + 1) * half * 2.0f;
        ASSERT_NEAR(bench.fOutputs[0].fData[f], g * fade * fade, 2e-5) << f;
    }
    const float lastChoked = bench.fOutputs[0].fData[63];
    // The release has to carry on from the gain that was heard, which is the square of the choke's
    // value. Going on from the unsquared value would make the level jump up.
    voice.Release();
    voice.Release(); // a release is final: the fade is squared once
    bench.render({&voice});
    // The first frame of the release lies one linear mute step below the last choked frame.
    // Squaring the fade again on the second call would put it clearly lower.
    EXPECT_NEAR(bench.fOutputs[0].fData[0], lastChoked - g * bench.fParams->fMuteStep, 2e-5);
}

TEST(KitVoiceFades, SwitchingNoteOffModeOnReleasesSoundingVoicesOnly)
{
    cVoiceBench bench;
    cRawSource source = dcSource(100000);
    sSources sources(&source);
    cAEKPVoice before;
    before.SetSampleRate(44100.0f);
    before.StartVoice(bench.start(sources.fSources, 0), bench.fEngine);
    bench.render({&before});
    // The first voice is already sounding when the mode changes, while the second one starts with
    // the mode on.
    bench.set("NoteOffMode", 1.0f);
    cAEKPVoice after;
    after.SetSampleRate(44100.0f);
    after.StartVoice(bench.start(sources.fSources, 0), bench.fEngine);
    // Nobody calls Release here: the first voice has to notice the change by itself by the time
    // this batch is done.
    bench.render({&before, &after});
    EXPECT_TRUE(before.fReleased);
    EXPECT_FALSE(after.fReleased);
}

TEST(KitVoiceLifecycle, SetSampleRateStopsAndUnbindsTheVoice)
{
    cVoiceBench bench;
    cRawSource main = dcSource(100000);
    // A second stack channel, so that the user counts below cover more than the main source.
    cRawSource overhead = cRawSource::ramp(100000, 0.0f, 44100.0f, -1.0f);
    sSources sources(&main, &overhead);
    cAEKPVoice voice;
    voice.SetSampleRate(44100.0f);
    voice.StartVoice(bench.start(sources.fSources, 0), bench.fEngine);
    bench.render({&voice});
    EXPECT_EQ(main.fUsers, 1);
    EXPECT_EQ(overhead.fUsers, 1);
    EXPECT_TRUE(voice.IsSounding());
    // A new rate ends the voice at once, without a fade, and it must give back its use of both
    // sources.
    voice.SetSampleRate(48000.0f);
    EXPECT_EQ(main.fUsers, 0);
    EXPECT_EQ(overhead.fUsers, 0);
    EXPECT_FALSE(voice.IsSounding());
    EXPECT_EQ(voice.fParams, nullptr);
    EXPECT_NEAR(voice.fBatchTime, 64.0f / 48000.0f, 1e-9);
}

// --- routing ---------------------------------------------------------------------------------

TEST(KitVoiceRouting, PairsAndFanOutReachTheirOutputs)
{
    cVoiceBench bench;
    // Read in order, the entries give the column each output takes: outputs 0 and 1 both take
    // column 0, the main channel, while 2 and 3 take columns 1 and 2, the left and right of the
    // overhead pair.
    bench.setText("ChannelMixer", "0 0 1 2 ");
    cRawSource main = dcSource(1000, 0.5f);
    // The right side is the negated left, so swapped or mixed sides would show up.
    cRawSource overhead = cRawSource::ramp(1000, 1.0f, 44100.0f, -1.0f);
    sSources sources(&main, &overhead);
    cAEKPVoice voice;
    voice.SetSampleRate(44100.0f);
    voice.StartVoice(bench.start(sources.fSources, 0), bench.fEngine);
    bench.render({&voice});
    const float g = bench.fParams->fLevel;
    for (int f = 0; f < kKPBatchFrames; ++f)
    {
        SCOPED_TRACE(f);
        EXPECT_EQ(bench.fOutputs[0].fData[f], 0.5f * g);
        EXPECT_EQ(bench.fOutputs[1].fData[f], 0.5f * g);
        EXPECT_EQ(bench.fOutputs[2].fData[f], overhead.fLeft[f] * g);
        EXPECT_EQ(bench.fOutputs[3].fData[f], overhead.fRight[f] * g);
        EXPECT_EQ(bench.fOutputs[4].fData[f], 0.0f);
    }
    // Bits 0 to 3 are cleared for the four outputs written and the other five stay set, which
    // leaves 0x1F0.
    EXPECT_EQ(bench.fSilent[0], (1u << 9) - 1u - 0xFu);
}

// A main channel with one output is added into it while the batch is
// resampled; one fanned out to two goes through a scratch buffer and is
// added afterwards. Output 0 must come out the same either way, over what it
// already held, while the gain holds, through a release, with the HiLo and
// with the EQ.
TEST(KitVoiceRouting, AMainChannelAddedDirectlyEqualsOneAddedThroughItsScratch)
{
    struct sDirectCase
    {
        const char* fName;
        const char* fParam; ///< set to 1 (with its partner settings) on both benches, or null
        int fReleaseBatch;  ///< -1: no release
    };
    // A release at batch 20 starts the fade in the middle of the 60 batches, so both the steady
    // and the falling gain are compared.
    const sDirectCase cases[] = {
        {"unit gain", nullptr, -1},
        {"a release midway", nullptr, 20},
        {"the HiLo", "FilterHiLo_Enable", -1},
        {"the EQ", "EQ_Enable", -1},
    };
    // Long enough for 60 batches at rate 1.37, about 5300 frames, so neither voice reaches the end
    // of its sample.
    std::vector<float> left(40000);
    std::vector<float> right(40000);
    for (size_t i = 0; i < left.size(); ++i)
    {
        left[i] = std::sin(0.01f * i);
        right[i] = std::cos(0.013f * i);
    }
    for (const sDirectCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        cRawSource sourceA(left, right);
        cRawSource sourceB(left, right);
        cVoiceBench direct;
        cVoiceBench routed;
        direct.setText("ChannelMixer", "0 ");
        routed.setText("ChannelMixer", "0 0 ");
        for (cVoiceBench* bench : {&direct, &routed})
        {
            bench->set("MicBalance", 0.3f);
            if (c.fParam == nullptr)
                continue;
            bench->set(c.fParam, 1.0f);
            // Both partner settings are made whichever filter the case switches on, and alike on
            // the two benches, so routing stays the only difference between them.
            bench->set("FilterHiLo_LoFreq", 0.2f);
            bench->set("EQ_Band1_Freq", 0.3f);
        }
        sSources sourcesA(&sourceA);
        sSources sourcesB(&sourceB);
        cAEKPVoice a;
        cAEKPVoice b;
        a.SetSampleRate(44100.0f);
        b.SetSampleRate(44100.0f);
        a.StartVoice(direct.start(sourcesA.fSources, 5, 1.37), direct.fEngine);
        b.StartVoice(routed.start(sourcesB.fSources, 5, 1.37), routed.fEngine);
        for (int batch = 0; batch < 60; ++batch)
        {
            SCOPED_TRACE(batch);
            if (batch == c.fReleaseBatch)
            {
                a.Release();
                b.Release();
            }
            for (cVoiceBench* bench : {&direct, &routed})
            {
                // The outputs are filled by hand and RenderVoice is called directly, because the
                // bench's render would clear them first and hide a voice that overwrites instead
                // of adding. The pattern shifts with each batch.
                for (int f = 0; f < kKPBatchFrames; ++f)
                    bench->fOutputs[0].fData[f] = std::cos(0.37f * static_cast<float>(f + batch));
                bench->fSilent[0] = (1u << cVoiceBench::kOutputs) - 1u;
            }
            a.RenderVoice(direct.fEngine, direct.fSilent, direct.fOutputPtrs, direct.fScratch.fData,
                          direct.fPairScratchPtrs);
            b.RenderVoice(routed.fEngine, routed.fSilent, routed.fOutputPtrs, routed.fScratch.fData,
                          routed.fPairScratchPtrs);
            // The bytes are compared, so even a difference in the last bit or in the sign of a
            // zero fails: both paths must do the same arithmetic in the same order.
            ASSERT_EQ(std::memcmp(direct.fOutputs[0].fData, routed.fOutputs[0].fData, sizeof(float) * kKPBatchFrames),
                      0);
            ASSERT_EQ(direct.fSilent[0] & 1u, routed.fSilent[0] & 1u);
            ASSERT_TRUE(std::memcmp(&a.fMain.fHiLoTail, &b.fMain.fHiLoTail, sizeof(float)) == 0);
        }
    }
}

// --- real time ---------------------------------------------------------------------------------

TEST(KitVoiceRealTime, RenderingAndStartingAllocateNothing)
{
    cVoiceBench bench;
    bench.set("EnvFiltersEnable", 1.0f);
    bench.set("AmpEnv_Enable", 1.0f);
    bench.set("Filter_Enable", 1.0f);
    bench.set("Filter_Type", 1.0f);
    bench.set("Filter_Drive", 0.3f);
    bench.set("EQ_Enable", 1.0f);
    bench.set("EQ_Env_Enable", 1.0f);
    bench.set("FilterHiLo_Enable", 1.0f);
    bench.set("FilterHiLo_LoFreq", 0.2f);
    bench.set("Pitch_Enable", 1.0f);
    bench.set("Pitch_OHRoomOffset", 0.6f);
    // Spreads the twelve bands evenly from 1/13 to 12/13, which keeps them off both ends of the
    // parameter range.
    for (int band = 1; band <= 12; ++band)
        bench.set("EQ_Band" + std::to_string(band) + "_Freq", band / 13.0f);
    // The main channel goes to two outputs and so takes the scratch path, and the entries after it
    // name columns 1 to 16.
    bench.setText("ChannelMixer", "0 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 ");
    bench.set("OH_Pan", 0.3f);
    bench.fEngine.fVibratoDepth = 0.3f;
    std::vector<cRawSource> raw;
    // Reserved up front, since the addresses of the elements are handed to the voices.
    raw.reserve(kKPVoiceStackChannels);
    iAESampleDataSupplier* sources[kKPVoiceStackChannels];
    for (int c = 0; c < kKPVoiceStackChannels; ++c)
    {
        raw.push_back(cRawSource::ramp(100000, float(c), 44100.0f, -0.5f));
        sources[c] = &raw.back();
    }
    std::vector<std::unique_ptr<cAEKPVoice>> voices;
    for (int v = 0; v < 3; ++v)
    {
        // Voices are created outside the allocation count, as are the parameter changes above,
        // whose strings may allocate.
        voices.push_back(std::make_unique<cAEKPVoice>());
        voices.back()->SetSampleRate(44100.0f);
        voices.back()->StartVoice(bench.start(sources, 5 * v, 1.0 + 0.1 * v), bench.fEngine);
    }
    // A first batch runs uncounted, so the count covers voices that are already under way.
    bench.render({voices[0].get(), voices[1].get(), voices[2].get()});
    PevrelTest::AllocationScope scope;
    for (int batch = 0; batch < 10; ++batch)
        bench.render({voices[0].get(), voices[1].get(), voices[2].get()});
    voices[1]->Release();
    // Voice 2 is still sounding, so this restarts a voice in use, which must not allocate either.
    voices[2]->StartVoice(bench.start(sources, 7, 0.9), bench.fEngine);
    bench.render({voices[0].get(), voices[1].get(), voices[2].get()});
    EXPECT_EQ(scope.count(), 0u);
    // Each render clears the outputs, so this looks at the last batch, with one voice releasing
    // and one just restarted. A value that is not finite in a filter's state would tend to carry
    // over into it from earlier batches.
    for (const auto& out : bench.fOutputs)
        for (float v : out.fData)
            ASSERT_TRUE(std::isfinite(v));
}

} // namespace
