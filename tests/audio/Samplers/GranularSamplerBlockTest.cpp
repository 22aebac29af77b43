// The granular sampler: its play modes, grain emission spacing in the
// interval and chained modes, mirrored starts and the grain window, the
// controller map, note-on and note-off, the amplitude gate, and the bounds
// that keep script-written keys from reading outside the sample.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "Model/MetaData.h"
#include "SampleRowWriter.h"
#include "SamplerBlockGraph.h"
#include "Samplers/GranularGrain.h"
#include "Samplers/GranularSamplerBlock.h"
#include "Samplers/SamplerBlock.h"

namespace {

using PevrelTest::cSampleRowWriter;
using SamplerTest::midi;

// Frame n holds the value n, so an output sample shows directly which position was read, fractions
// included.
std::vector<float> grainRamp(int iFrames)
{
    std::vector<float> out(static_cast<std::size_t>(iFrames));
    for (int n = 0; n < iFrames; ++n)
        out[static_cast<std::size_t>(n)] = static_cast<float>(n);
    return out;
}

// iCycles counts over the whole row, so one period is iFrames / iCycles frames; the peak is 0.5.
std::vector<float> grainSine(int iFrames, double iCycles)
{
    std::vector<float> out(static_cast<std::size_t>(iFrames));
    for (int n = 0; n < iFrames; ++n)
        out[static_cast<std::size_t>(n)] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * iCycles * n / iFrames));
    return out;
}

// The block is made and prepared without a sample. Tests write a row themselves, and some add
// further blocks under other prefixes, which need another prepare.
class Granular : public SamplerTest::SamplerGraph
{
protected:
    void SetUp() override
    {
        SamplerGraph::SetUp();
        fGranular = make<Block::cGranularSamplerBlock>("gran", "cGranularSampler", "Gr_", true);
        prepare(44100.0f);
    }
    // The caller keeps iWriter alive for as long as the block may play the row.
    void write(const cSampleRowWriter& iWriter) { iWriter.write(*fStore, "Gr_SampleSourcePtr"); }
    const Block::cAEGranularEngine& engine() const { return fGranular->getEngine(); }

    /// Runs a batch and adds the global emission frame of every sounding
    /// grain (batch end minus age, no start jitter) to the set.
    void runAndCollect(std::set<int>& ioEmissions, const SamplerTest::tEvents& iEvents = {})
    {
        run(iEvents);
        ++fBatches;
        // A grain's age counts the frames since its start: one started at frame 220 has age 36
        // after batch 4, and 256 - 36 = 220. Later batches give the same number again, which the
        // set absorbs. A grain that starts and ends within one batch would be missed.
        for (int g = 0; g < Block::cAEGranularEngine::kGrainCount; ++g)
            if (!engine().getGrain(g).isFree())
                ioEmissions.insert(64 * fBatches - engine().getGrain(g).fAge);
    }

    /// A sine row and a grain mode at "PlayPos" 0.5 with 80 ms grains
    /// (3528 frames at 44.1 kHz).
    void playGrains(float iMode, int iRowFrames)
    {
        // One period is 200 frames whatever the row length. The writer is a member because the row
        // is still played after this helper returns.
        fWriter = cSampleRowWriter({grainSine(iRowFrames, iRowFrames / 200.0)});
        write(fWriter);
        set("Gr_PlayMode", iMode);
        set("Gr_PlayPos", 0.5f);
        set("Gr_GrainLength", 1.0f);
    }

    std::shared_ptr<Block::cGranularSamplerBlock> fGranular;
    cSampleRowWriter fWriter;
    // Counts only batches run through runAndCollect; a plain run() in between would shift the
    // emission frames.
    int fBatches = 0;
};

struct sModeCase
{
    float fMode;
    int fGrainsAfterOneBatch;
    // True when "PlayPos" moves on by itself.
    bool fAuto;
};

} // namespace

TEST(GranularGrain, StartsMirrorIntoTheSampleAndWhatStaysOutsideIsHeld)
{
    struct sCase
    {
        float fStart, fExpected;
    };
    // For a length of 1000 a negative start is negated first, then one past the end is mirrored
    // there, and a result still below 0 is held at 0. So -1500 becomes 1500, then 2000 - 1500 =
    // 500, while 3000 becomes -1000 and is held at 0.
    const sCase cases[] = {{-30.0f, 30.0f}, {1030.0f, 970.0f}, {0.0f, 0.0f},   {1000.0f, 1000.0f},
                           {512.5f, 512.5f}, {3000.0f, 0.0f},  {-2500.0f, 0.0f}, {-1500.0f, 500.0f}};
    for (const sCase& c : cases)
    {
        SCOPED_TRACE(c.fStart);
        EXPECT_EQ(Block::mirrorGrainStart(c.fStart, 1000.0f), c.fExpected);
    }
}

TEST(GranularGrain, WindowFadesBothEndsOverTheFadeLength)
{
    struct sCase
    {
        int fLength, fFade, fAge;
        float fExpected;
    };
    // The window is the distance to the nearer end divided by the fade length, at most 1: age 90
    // of 100 with fade 25 gives 10 / 25 = 0.4. A fade of 0 must give 1 and not divide.
    const sCase cases[] = {
        {100, 0, 1, 1.0f},    {100, 25, 0, 0.0f},   {100, 25, 5, 0.2f},  {100, 25, 25, 1.0f},
        {100, 25, 50, 1.0f},  {100, 25, 90, 0.4f},  {100, 25, 100, 0.0f}, {10, 5, 3, 0.6f},
    };
    for (const sCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.fLength << "/" << c.fFade << "/" << c.fAge);
        Block::cGrain grain;
        grain.fLength = c.fLength;
        grain.fFadeLength = c.fFade;
        grain.fAge = c.fAge;
        EXPECT_FLOAT_EQ(grain.window(), c.fExpected);
    }
}

TEST(GranularGrain, AWaitingGrainStartsAfterItsDelayAndReadsAtItsRate)
{
    const std::vector<float> data = grainRamp(1000);
    Block::sGrainSource source;
    source.fChannels[0] = data.data();
    source.fChannelCount = 1;
    source.fFrames = 1000;
    Block::cGrain grain;
    grain.fPosition = 100;
    grain.fFraction = 0.0f;
    grain.fRate = 0.5f;
    grain.fLength = 40;
    // A negative age is the delay still to wait.
    grain.fAge = -10;
    grain.fInterpolate = true;
    std::vector<float> left(64, 0.0f), right(64, 0.0f);
    float* out[2] = {left.data(), right.data()};
    grain.render(source, out, 2, 0, 1000);
    for (int i = 0; i < 64; ++i)
    {
        SCOPED_TRACE(i);
        // The age steps before the read, so frame 0 has age -9. The first sound is frame 10 at age
        // 1, reading 100.5, and the last is frame 49 at age 40, reading 120. The one source
        // channel feeds both outputs.
        const int age = i - 9;
        const float expected = age >= 1 && age <= 40 ? 100.0f + 0.5f * static_cast<float>(age) : 0.0f;
        EXPECT_FLOAT_EQ(left[static_cast<std::size_t>(i)], expected);
        EXPECT_EQ(right[static_cast<std::size_t>(i)], left[static_cast<std::size_t>(i)]);
    }
    EXPECT_TRUE(grain.isFree());
}

TEST_F(Granular, ModeValueSelectsScrubOrGrainsAndWhetherThePositionAdvances)
{
    // Modes pair up: 0 and 1 scrub without grains, 2 to 5 start one grain in the first batch, 6
    // and 7 start 50. The odd mode of a pair advances the position. A fractional value is cut, so
    // 7.9 acts as 7.
    const sModeCase cases[] = {
        {0.0f, 0, false}, {1.0f, 0, true}, {2.0f, 1, false}, {3.0f, 1, true},
        {4.0f, 1, false}, {5.0f, 1, true}, {6.0f, 50, false}, {7.9f, 50, true},
    };
    cSampleRowWriter writer({grainSine(100000, 300.0)});
    int n = 0;
    for (const sModeCase& c : cases)
    {
        SCOPED_TRACE(c.fMode);
        // A block of its own per case: the emission countdown starts afresh.
        const std::string prefix = "Gm" + std::to_string(n) + "_";
        auto block = make<Block::cGranularSamplerBlock>("gm" + std::to_string(n++), "cGranularSampler", prefix, true);
        prepare(44100.0f);
        writer.write(*fStore, prefix + "SampleSourcePtr");
        set(prefix + "GrainLength", 1.0f);
        set(prefix + "PlayMode", c.fMode);
        set(prefix + "PlayPos", 0.5f);
        set(prefix + "PlayPosFiltered", 0.5f);
        wakeAndRun();
        EXPECT_EQ(block->getEngine().countSoundingGrains(), c.fGrainsAfterOneBatch);
        // The step is 64 frames over the engine rate, not over the row's 100000 frames, so
        // "PlayPos" gains 1 per second whatever the sample's length.
        const float expectedPos = c.fAuto ? 0.5f + 64.0f / 44100.0f : 0.5f;
        EXPECT_FLOAT_EQ(get(prefix + "PlayPos"), expectedPos);
        // The amplitude is already in the samples, so the buffer's own gain stays at 1. Setting
        // the amplitude to 0 afterwards keeps this block quiet while later cases run in the same
        // graph.
        EXPECT_EQ(fOut.getGain(), 1.0f);
        set(prefix + "Amplitude", 0.0f);
    }
}

TEST_F(Granular, AutomaticScrubPlaysTheSampleAtItsOwnSpeedForOneSecond)
{
    cSampleRowWriter writer({grainRamp(44100)});
    write(writer);
    set("Gr_PlayMode", 1.0f);
    set("Gr_PlayRate", 0.0f);
    // The test never sets "Gr_Amplitude", so the expected gain is that of the value the key starts
    // with.
    const double gain = Block::amplitudeToGain(0.758f);
    int batches = 0;
    float before = 0.0f;
    // The sample needs about 689 batches; the limit of 800 ends the loop if the position gets
    // stuck.
    while (get("Gr_PlayPos") < 1.0f && batches < 800)
    {
        before = get("Gr_PlayPos");
        run();
        ++batches;
        const double f0 = before;
        const double f1 = get("Gr_PlayPos");
        // The position stops at 1, so the last step may be shorter than the others and is not
        // compared.
        if (f1 >= 1.0)
            break;
        EXPECT_NEAR(f1 - f0, 64.0 / 44100.0, 1e-6);
        if (batches % 97 == 0)
            for (int i = 0; i < 64; ++i)
            {
                // The position moves linearly across the batch and each frame reads the end of its
                // own step: from position 0, frame 0 reads 1 and frame 63 reads 64. The tolerance
                // leaves room for the float rounding of the key, scaled up by 44100.
                const double position = 44100.0 * f0 + (i + 1) * (f1 - f0) * 44100.0 / 64.0;
                ASSERT_NEAR(fOut.channel(0)[i], gain * position, 0.02) << batches << "/" << i;
                ASSERT_EQ(fOut.channel(1)[i], fOut.channel(0)[i]);
            }
    }
    EXPECT_NEAR(batches, 44100 / 64, 2);
    EXPECT_EQ(get("Gr_PlayPos"), 1.0f);
    // At the end the output falls silent and the position stays.
    run();
    EXPECT_TRUE(fOut.isSilent());
    EXPECT_EQ(get("Gr_PlayPos"), 1.0f);
}

TEST_F(Granular, IntervalGrainsComeEveryEmitIntervalEvenWhenNoGrainIsFree)
{
    playGrains(2.0f, 200000);
    std::set<int> emissions;
    for (int b = 0; b < 20; ++b)
        runAndCollect(emissions);
    // The spacing is 5 ms, 220.5 frames cut to 220. Twenty batches cover 1280 frames, so the next
    // emission, at 1320, is not seen yet.
    EXPECT_EQ(emissions, (std::set<int>{0, 220, 440, 660, 880, 1100}));

    // 1 ms apart, 50 grains are busy long before the first ends; a grain
    // that frees waits for the next interval instead of starting at once.
    set("Gr_EmitInterval", 1.0f);
    // fBatches runs on, so the frames collected next continue from 1280.
    emissions.clear();
    for (int b = 0; b < 200; ++b)
        runAndCollect(emissions);
    EXPECT_LE(engine().countSoundingGrains(), 50);
    int late = 0;
    // The countdown already running ends at 1320, and from there starts must lie on a grid of 44
    // frames (1 ms). Older grains still sound and are collected again, so frames below 1320 are
    // passed over.
    for (int e : emissions)
        late += e >= 1320 && (e - 1320) % 44 != 0 ? 1 : 0;
    EXPECT_EQ(late, 0);
    // A start after frame 9600 shows that emission went on once the first 3528-frame grains had
    // ended.
    EXPECT_GT(*emissions.rbegin(), 64 * 150);
}

TEST_F(Granular, ChainedGrainsFollowEachOtherByLengthLessFade)
{
    playGrains(4.0f, 200000);
    set("Gr_GrainFade", 0.5f);   // 0.25 of the length: 882 frames
    std::set<int> emissions;
    for (int b = 0; b < 100; ++b)
        runAndCollect(emissions);
    // Each start follows the last by 3528 - 882 = 2646 frames. The fourth would come at 7938, past
    // the 6400 frames run.
    EXPECT_EQ(emissions, (std::set<int>{0, 2646, 5292}));
}

TEST_F(Granular, ControllersSetTheirKeys)
{
    struct sCase
    {
        int fController, fValue;
        const char* fKey;
        float fExpected;
    };
    // The scale differs by controller: 1 and 2 divide by 127, 5 halves the value, 73 divides by
    // 10, 75 is taken as it is, and 92 and 93 set the same key. Controller 72 follows a fourth
    // power: (64 / 127)^4 = 0.0645.
    const sCase cases[] = {
        {1, 127, "Gr_PlayPos", 1.0f},
        {2, 64, "Gr_PlayPosFiltered", 64.0f / 127.0f},
        {5, 20, "Gr_EmitInterval", 10.0f},
        {71, 16, "Gr_PlayRate", 1.0f},
        {72, 127, "Gr_GrainPlayRateJitter", 1.0f},
        {72, 64, "Gr_GrainPlayRateJitter", 0.0644919f},
        {73, 10, "Gr_DestPosJitter", 1.0f},
        {74, 127, "Gr_SourcePosJitter", 1.0f},
        {75, 5, "Gr_PlayMode", 5.0f},
        {91, 0, "Gr_GrainLength", 0.0f},
        {92, 63, "Gr_GrainLengthJitter", 0.5f},
        {93, 126, "Gr_GrainLengthJitter", 1.0f},
    };
    for (const sCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.fController << "=" << c.fValue);
        // No row has been written, so the controllers must work without a sample. Status 0xB3 also
        // shows that they are not bound to the first MIDI channel.
        run({midi(0, 0xB3, c.fController, c.fValue)});
        EXPECT_NEAR(get(c.fKey), c.fExpected, 1e-6f * (1.0f + std::fabs(c.fExpected)));
    }
    // Other controllers change nothing.
    set("Gr_PlayMode", 0.0f);
    run({midi(0, 0xB0, 76, 99), midi(0, 0xB0, 0, 99)});
    EXPECT_EQ(get("Gr_PlayMode"), 0.0f);
    // A note-on rewinds both positions.
    run({midi(0, 0x90, 60, 100)});
    // The table left 1.0 and 64 / 127 in these keys, so the zeros can only come from the note-on.
    EXPECT_EQ(get("Gr_PlayPos"), 0.0f);
    EXPECT_EQ(get("Gr_PlayPosFiltered"), 0.0f);
}

TEST_F(Granular, NoteOffEndsThePlayAndFreesEveryGrain)
{
    playGrains(6.0f, 100000);
    run();
    ASSERT_EQ(engine().countSoundingGrains(), 50);
    // No note-on came before, so a note-off ends the play whether or not its note was started.
    run({midi(0, 0x80, 60, 0)});
    EXPECT_EQ(get("Gr_PlayPos"), 1.0f);
    EXPECT_EQ(engine().countSoundingGrains(), 0);
    EXPECT_TRUE(fOut.isSilent());
}

TEST_F(Granular, TheAmplitudeGateSilencesAndFreesTheGrains)
{
    playGrains(6.0f, 100000);
    run();
    // Without this the later count of 0 would prove nothing, since the grains might never have
    // started.
    ASSERT_EQ(engine().countSoundingGrains(), 50);
    set("Gr_Amplitude", 0.005f);
    run();
    EXPECT_TRUE(fOut.isSilent());
    EXPECT_EQ(engine().countSoundingGrains(), 0);
    // The gain comes back ramped from the last one heard.
    set("Gr_Amplitude", 1.0f);
    wakeAndRun();
    EXPECT_EQ(fOut.getGain(), 1.0f);
    // A knob so far up that its gain overflows plays nothing, not NaN.
    set("Gr_Amplitude", 100.0f);
    for (int b = 0; b < 3; ++b)
    {
        wakeAndRun();
        ASSERT_TRUE(isClean());
    }
    // Every batch must be free of NaN, but exact zeros are asked only of the third, after any gain
    // ramp has had time to end.
    for (int k = 0; k < 64; ++k)
        EXPECT_EQ(fOut.channel(0)[k], 0.0f);
}

TEST_F(Granular, ANewRowIsAcknowledgedAndSetsLengthAndStart)
{
    // "SampleLength" takes the first channel's 1000 frames even though the second has only 300.
    // The row also resets the start of 55 set below.
    cSampleRowWriter writer({grainRamp(1000), grainRamp(300)});
    set("Gr_SampleStart", 55.0f);
    write(writer);
    wakeAndRun();
    EXPECT_EQ(get("Gr_SampleSourcePtrCount"), 1.0f);
    EXPECT_EQ(get("Gr_SampleLength"), 1000.0f); // the first pair, as before
    EXPECT_EQ(get("Gr_SampleStart"), 0.0f);
    // A second batch with the same row must not count it again; the count goes up once for each
    // new row.
    wakeAndRun();
    EXPECT_EQ(get("Gr_SampleSourcePtrCount"), 1.0f);
    cSampleRowWriter other({grainRamp(500)});
    write(other);
    wakeAndRun();
    EXPECT_EQ(get("Gr_SampleSourcePtrCount"), 2.0f);
    EXPECT_EQ(get("Gr_SampleLength"), 500.0f);
}

TEST_F(Granular, ScriptWrittenLengthsStartsAndRatesStayInsideTheSample)
{
    // Unequal channels: the play length is the shorter one, whatever
    // "SampleLength" says; starts and lengths beyond it read nothing outside.
    cSampleRowWriter writer({grainSine(1000, 10.0), grainSine(300, 3.0)});
    write(writer);
    struct sCase
    {
        const char* fName;
        float fMode, fLength, fStart, fRate, fFade;
        bool fGrains; ///< grains may sound
    };
    // 3e9 lies above the largest 32-bit integer, 2147483647, and 1e30 is far beyond it, so these
    // cases reach the code that turns floats into frame numbers. NaN fails every ordered
    // comparison, so it slips past a check written as "length <= 0".
    const sCase cases[] = {
        {"length far beyond the row, grains", 6.0f, 1e9f, 0.0f, 1.0f, 0.5f, true},
        {"length far beyond the row, scrub", 1.0f, 1e9f, 0.0f, 1.0f, 0.5f, false},
        {"start far beyond the channels", 6.0f, 1000.0f, 5e6f, 1.0f, 0.5f, true},
        {"negative start", 6.0f, 1000.0f, -5e6f, 1.0f, 0.5f, true},
        {"start at the int limit", 1.0f, 1000.0f, 3e9f, 1.0f, 0.5f, false},
        {"zero rate starts no grain", 6.0f, 1000.0f, 0.0f, 0.0f, 0.5f, false},
        {"negative rate starts no grain", 6.0f, 1000.0f, 0.0f, -2.0f, 0.5f, false},
        {"huge rate", 6.0f, 1000.0f, 0.0f, 1e30f, 0.5f, true},
        {"negative length", 6.0f, -50.0f, 0.0f, 1.0f, 0.5f, false},
        {"NaN length", 6.0f, std::nanf(""), 0.0f, 1.0f, 0.5f, false},
    };
    for (const sCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        set("Gr_PlayMode", c.fMode);
        set("Gr_PlayPos", 0.3f);
        set("Gr_PlayPosFiltered", 0.3f);
        set("Gr_SampleLength", c.fLength);
        set("Gr_SampleStart", c.fStart);
        set("Gr_GrainPlayRate", c.fRate);
        set("Gr_GrainFade", c.fFade);
        for (int b = 0; b < 8; ++b)
        {
            wakeAndRun();
            ASSERT_TRUE(isClean());
        }
        if (!c.fGrains)
        {
            EXPECT_EQ(engine().countSoundingGrains(), 0);
        }
        set("Gr_Amplitude", 0.0f);
        // A batch at amplitude 0 frees the grains, so one case's grains cannot show up in the next
        // case's count.
        run();
        set("Gr_Amplitude", 0.758f);
    }
}

TEST_F(Granular, IntervalModeWithoutAPositiveGainDenominatorIsSilent)
{
    // A meta text that lets the fade pass 1 makes (1 - fade) x length negative.
    const std::string meta = Model::makeMetaString(0.5f, 0, 0.0f, 2.0f, 0.5f, "%f");
    // The text is stored before the block is made and under a prefix the fixture's block does not
    // use, so the new block meets it at creation.
    fStore->setString(fStore->create("Gq_GrainFade.meta", Model::kTypeString), meta.c_str(),
                      static_cast<int32_t>(meta.size()));
    fGranular.reset();
    auto other = make<Block::cGranularSamplerBlock>("gran2", "cGranularSampler", "Gq_", true);
    prepare(44100.0f);
    cSampleRowWriter writer({grainSine(100000, 100.0)});
    writer.write(*fStore, "Gq_SampleSourcePtr");
    set("Gq_PlayMode", 2.0f);
    set("Gq_PlayPos", 0.5f);
    set("Gq_GrainFade", 0.75f); // 1.5
    // With the range up to 2, the knob at 0.75 means a fade of 1.5, and (1 - 1.5) x length is
    // below zero.
    for (int b = 0; b < 4; ++b)
    {
        wakeAndRun();
        SCOPED_TRACE(b);
        ASSERT_TRUE(isClean());
        // The first batch ramps down from the gain the block was made with.
        for (int k = 0; k < 64 && b > 0 && !fOut.isSilent(); ++k)
        {
            ASSERT_EQ(fOut.channel(0)[k], 0.0f);
        }
    }
    // Grains are sounding, so the zeros above come from the gain and not from an empty engine.
    EXPECT_GT(other->getEngine().countSoundingGrains(), 0);
}
