// The basic sampler's voices against the double-precision voice model: play
// modes on a ramp, the slot's offset, end, fades and level matrix, loop
// extension and seam fades, rates that are not whole, and the safe forms of
// the edges (short loops, ping-pong at the last frame, a loop run backwards,
// short samples, unequal channels).
#include "BasicSamplerTestSupport.h"

namespace {

using namespace BasicSamplerTest;

// The two leading terms cancel, leaving 127 * 127 * 0.0000620012, which is about 1.000017 and not
// exactly 1. The model takes this value so that its frames carry the same small excess.
constexpr float kVelocityGain127 = 1.0f - 1.0f + 1.0f * 127.0f * 127.0f * 0.0000620012f;

// Pairs the raw values written to the slot with the ones the voice must use after clamping. The
// table, not the model, states what the clamps have to give.
struct sPlayCase
{
    const char* fName;
    float fMode;      ///< as written to "PlayMode"
    int fModelMode;   ///< after the clamp
    float fSampleRate;
    float fLoopPos;
    int fModelLoopStart;
};

// With 1000 frames, a loop start of -1 becomes 1000 / 2 = 500, and 999 or 5000 becomes 1000 - 4 =
// 996. Modes outside 0 to 3 go to the nearer bound: 7 to 3 and -2 to 0.
const sPlayCase kPlayCases[] = {
    {"forward once", 0.0f, 0, 44100.0f, 600.0f, 600},
    {"reverse once", 1.0f, 1, 44100.0f, 600.0f, 600},
    {"forward loop", 2.0f, 2, 44100.0f, 600.0f, 600},
    {"ping-pong loop", 3.0f, 3, 44100.0f, 600.0f, 600},
    {"mode 7 plays as ping-pong", 7.0f, 3, 44100.0f, 600.0f, 600},
    {"mode -2 plays forward once", -2.0f, 0, 44100.0f, 600.0f, 600},
    {"forward loop, 48 kHz data at 44.1 kHz", 2.0f, 2, 48000.0f, 600.0f, 600},
    {"reverse at a rate below one", 1.0f, 1, 30000.0f, 600.0f, 600},
    {"loop position -1 is half the length", 2.0f, 2, 44100.0f, -1.0f, 500},
    {"a loop start at the end is clamped to length - 4", 2.0f, 2, 44100.0f, 999.0f, 996},
    {"ping-pong with the loop start at the end", 3.0f, 3, 44100.0f, 5000.0f, 996},
};

TEST_F(BasicSamplerGraph, PlayModesFollowTheModelOnARamp)
{
    for (const sPlayCase& c : kPlayCases)
    {
        SCOPED_TRACE(c.fName);
        restart();
        build(1, 4);
        // The two ramps differ, so exchanged or merged channels would not match the model.
        const cSampleRowWriter row({ramp(1000), ramp(1000, -0.0005f, 0.5f)});
        loadSlot(1, 60, row, c.fMode);
        setSlot(1, "SampleRate", c.fSampleRate);
        setSlot(1, "SampleLoopPos", c.fLoopPos);
        setSlot(1, "SampleFadeOut", 0.0f);
        setSlot(1, "SampleFadeLoopMs", 0.0f);
        run({midi(5, 0x90, 60, 127)});
        // With the first batch this makes 41 * 64 = 2624 frames, enough for the slowest one-shot:
        // 1000 frames at 30000 / 44100, or 0.68, last about 1470 output frames.
        for (int b = 0; b < 40; ++b)
            run();

        sVoiceModel model;
        model.fLeft = row.channel(0);
        model.fRight = row.channel(1);
        model.fLength = 1000;
        model.fLoopStart = c.fModelLoopStart;
        model.fFadeOut = 0;
        // The division is done in float and only its rounded result is widened, so the model steps
        // at a float-precision rate and not at the exact quotient.
        model.fRate = static_cast<double>(c.fSampleRate / 44100.0f);
        model.fMode = c.fModelMode;
        model.fVelocityGain = kVelocityGain127;
        // The note starts at frame 5, which leaves 2619 frames to model. A one-shot returns fewer,
        // and that size then marks where the voice must have ended.
        const tFrames expected = model.render(41 * 64 - 5);
        expectModel(expected, 5);
        const tFrames all = frames();
        // After a one-shot's end the output has to be exactly zero, with no tolerance.
        for (std::size_t k = 5 + expected.size(); k < all.size(); ++k)
            ASSERT_EQ(all[k][0], 0.0) << k;
        // No note-off is sent, so modes 2 and 3 are still looping after the last batch, while 0
        // and 1 have run out.
        EXPECT_EQ(activeVoices(), c.fModelMode >= 2 ? 1 : 0);
    }
}

struct sSlotCase
{
    const char* fName;
    float fOffset, fEnd, fFadeIn, fFadeOut;
    // The first frame is the offset, and the length is the end minus the offset, with an end of -1
    // or beyond the row taken as 1000. For example, 900 - 300 gives 600.
    int fFirst, fLength;
};

TEST_F(BasicSamplerGraph, OffsetEndAndFadesShapeTheSlot)
{
    const sSlotCase cases[] = {
        {"end 600 and offset 100 play 500 frames from frame 100", 100, 600, 0, 0, 100, 500},
        {"end -1 plays to the row's end", 0, -1, 0, 0, 0, 1000},
        {"an end beyond the length is the row's end", 0, 5000, 0, 0, 0, 1000},
        {"fade in over 50 frames, out over 200", 0, -1, 50, 200, 0, 1000},
        {"fades within an offset slot", 300, 900, 20, 100, 300, 600},
    };
    for (const sSlotCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        restart();
        build(1, 2);
        const cSampleRowWriter row({ramp(1000), ramp(1000, 0.0002f, -0.1f)});
        setSlot(1, "SampleOffset", c.fOffset);
        setSlot(1, "SampleEndPos", c.fEnd);
        setSlot(1, "SampleFadeIn", c.fFadeIn);
        setSlot(1, "SampleFadeOut", c.fFadeOut);
        loadSlot(1, 60, row);
        // Four different levels make a swapped pair of matrix terms show up.
        setSlot(1, "LevelLL", 0.5f);
        setSlot(1, "LevelLR", 0.25f);
        setSlot(1, "LevelRL", 0.3f);
        setSlot(1, "LevelRR", 0.8f);
        run({midi(0, 0x90, 60, 127)});
        for (int b = 0; b < 20; ++b)
            run();
        // The reported length is the whole row's, however little the offset and end leave to play.
        EXPECT_EQ(getSlot(1, "SampleLength"), 1000.0f);

        sVoiceModel model;
        // Cutting the front off makes the model's frame 0 the row's frame fFirst. Frames beyond
        // the slot's end stay in the vectors, so fLength has to stop the model: the first case
        // holds 900 frames and plays 500.
        model.fLeft.assign(row.channel(0).begin() + c.fFirst, row.channel(0).end());
        model.fRight.assign(row.channel(1).begin() + c.fFirst, row.channel(1).end());
        model.fLength = c.fLength;
        model.fFadeIn = static_cast<int>(c.fFadeIn);
        model.fFadeOut = static_cast<int>(c.fFadeOut);
        model.fLL = 0.5;
        model.fLR = 0.25;
        model.fRL = 0.3;
        model.fRR = 0.8;
        model.fVelocityGain = kVelocityGain127;
        const tFrames expected = model.render(21 * 64);
        // Each output frame reads a window of four sample frames, so the last three frames cannot
        // start one: 500 frames give 497 at a rate of one.
        EXPECT_EQ(static_cast<int>(expected.size()), c.fLength - 3);
        expectModel(expected, 0);
        EXPECT_EQ(frames()[expected.size()][0], 0.0);
    }
}

struct sLoopCase
{
    const char* fName;
    float fMode;
    // At 0 the loop keeps its own level, whatever fExtend holds.
    int fHalfAmpPos;
    float fExtend;
    float fSeamFadeMs; ///< mapped milliseconds (the key holds ms / 20)
};

TEST_F(BasicSamplerGraph, LoopExtensionAndSeamFadesFollowTheModel)
{
    const sLoopCase cases[] = {
        {"no extension: the loop keeps its own level", 2.0f, 0, 1.0f, 0.0f},
        {"extension decays the loop like the sample would", 2.0f, 400, 1.0f, 0.0f},
        {"half extension", 2.0f, 300, 0.5f, 0.0f},
        {"seam fade of 1 ms", 2.0f, 0, 1.0f, 1.0f},
        {"ping-pong with extension and seam fade", 3.0f, 500, 0.8f, 0.5f},
    };
    for (const sLoopCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        restart();
        build(1, 2);
        // The row has a single channel, which plays on both sides, so the model below gets channel
        // 0 twice.
        const cSampleRowWriter row({sine(800, 7.0)});
        setSlot(1, "SampleLoopPos", 200.0f);
        setSlot(1, "SampleFadeOut", 0.0f);
        setSlot(1, "SampleHalfAmpPos", static_cast<float>(c.fHalfAmpPos));
        setSlot(1, "SampleExtendFactor", c.fExtend);
        setSlot(1, "SampleFadeLoopMs", c.fSeamFadeMs / 20.0f);
        loadSlot(1, 61, row, c.fMode);
        run({midi(0, 0x90, 61, 127)});
        // 61 batches are 3904 frames. In the forward cases that is the first 800 and then about
        // five passes of the 600-frame loop, so a decay carried from pass to pass has time to
        // show.
        for (int b = 0; b < 60; ++b)
            run();

        sVoiceModel model;
        model.fLeft = row.channel(0);
        model.fRight = row.channel(0);
        model.fLength = 800;
        model.fLoopStart = 200;
        model.fFadeOut = 0;
        model.fMode = static_cast<int>(c.fMode);
        model.fHalfAmpPos = c.fHalfAmpPos;
        model.fExtend = c.fExtend;
        // Dividing by 20 and multiplying back in float repeats the rounding that the stored key
        // goes through. One millisecond becomes about 44.1 frames, and the fraction is kept.
        model.fSeamFade = static_cast<double>(c.fSeamFadeMs / 20.0f * 20.0f * 44100.0f * 0.001f);
        model.fVelocityGain = kVelocityGain127;
        expectModel(model.render(61 * 64), 0, 2e-4);
    }
}

TEST_F(BasicSamplerGraph, ExtensionWithoutHalfAmpPosPlaysLoopPassesAtTheirOwnLevel)
{
    build(1, 1);
    const cSampleRowWriter row({dc(300, 0.5f)});
    setSlot(1, "SampleLoopPos", 100.0f);
    setSlot(1, "SampleFadeOut", 0.0f);
    setSlot(1, "SampleFadeLoopMs", 0.0f);
    loadSlot(1, 62, row, 2.0f);
    set("BS_VelToVolDynamic", 0.0f);
    // With the dynamic at 0 velocity has no effect, so even velocity 10 must give the row's
    // constant 0.5. A pass that decayed or a dip at the seam would break the equality below.
    run({midi(0, 0x90, 62, 10)});
    for (int b = 0; b < 30; ++b)
        run();
    for (const auto& frame : frames())
        ASSERT_FLOAT_EQ(static_cast<float>(frame[0]), 0.5f);
}

// ---------------------------------------------------------------------------
// Safe forms at the edges of the sample.

TEST_F(BasicSamplerGraph, SamplesShorterThanTheWindowStartNoVoice)
{
    for (int frameCount = 1; frameCount <= 3; ++frameCount)
    {
        SCOPED_TRACE(frameCount);
        restart();
        build(1, 2);
        const cSampleRowWriter row({dc(frameCount), dc(frameCount)});
        // A looping voice does not run out by itself, so a count of 0 after one batch means that
        // none began, not that a very short one has already ended.
        loadSlot(1, 60, row, 3.0f);
        run({midi(0, 0x90, 60, 100)});
        EXPECT_EQ(activeVoices(), 0);
        EXPECT_EQ(fOut.getGain(), 0.0f);
        EXPECT_EQ(getSlot(1, "SampleLength"), static_cast<float>(frameCount));
    }
}

TEST_F(BasicSamplerGraph, AFourFrameSampleLoopsWithinItself)
{
    // Loop start clamps to 0; the loop span is 1 frame; every read of the
    // window stays in the four frames (the row is exactly their size).
    build(1, 1);
    const cSampleRowWriter row({ramp(4, 0.25f), ramp(4, 0.25f)});
    setSlot(1, "SampleFadeOut", 0.0f);
    setSlot(1, "SampleFadeLoopMs", 0.0f);
    // Both modes use the same graph and its single voice, without a restart in between.
    for (float mode : {2.0f, 3.0f})
    {
        SCOPED_TRACE(mode);
        loadSlot(1, 60, row, mode);
        run({midi(0, 0x90, 60, 127)});
        for (int b = 0; b < 4; ++b)
            run();
        EXPECT_EQ(activeVoices(), 1);
        for (const auto& frame : frames())
            ASSERT_TRUE(std::isfinite(frame[0]) && std::fabs(frame[0]) <= 1.0);
        // Controller 120 is MIDI's All Sound Off. It ends the looping voice, which would otherwise
        // still be sounding when the next mode's note arrives.
        run({midi(0, 0xB0, 120, 0)});
    }
}

TEST_F(BasicSamplerGraph, UnequalChannelsPlayTheShorterLengthAndReportTheFirst)
{
    build(1, 1);
    // The left channel is 600 frames longer, so playing on to its end would read past the right
    // channel's data.
    const cSampleRowWriter row({ramp(1000), ramp(400)});
    setSlot(1, "SampleFadeOut", 0.0f);
    loadSlot(1, 60, row);
    run({midi(0, 0x90, 60, 127)});
    for (int b = 0; b < 20; ++b)
        run();
    EXPECT_EQ(getSlot(1, "SampleLength"), 1000.0f);
    sVoiceModel model;
    model.fLeft = row.channel(0);
    model.fRight = row.channel(1);
    model.fLength = 400;
    model.fFadeOut = 0;
    model.fVelocityGain = kVelocityGain127;
    // The request is longer than the sample, so the model ends by itself after 400 - 3 = 397
    // frames.
    const tFrames expected = model.render(2000);
    EXPECT_EQ(expected.size(), 397u);
    expectModel(expected, 0);
    // The left channel still has data at this point, so silence here shows that the shorter
    // channel ended both.
    EXPECT_EQ(frames()[397][0], 0.0);
}

struct sRateCase
{
    const char* fName;
    float fMode;
    float fSampleRate;
    bool fStarts;
};

TEST_F(BasicSamplerGraph, RatesThatWouldLeaveTheSampleStopOrNeverStart)
{
    const float nan = std::nanf("");
    // Over 44100 these rates are -1, -2 and, for 4e12, about 9e7 sample frames per output frame.
    // That last step passes the 500-frame row many times over, so the position has to be folded
    // back and not just reduced by one loop length.
    const sRateCase cases[] = {
        {"a looping voice run backwards stops at frame 0", 2.0f, -44100.0f, true},
        {"a ping-pong voice run backwards stops at frame 0", 3.0f, -88200.0f, true},
        {"a forward one-shot run backwards stops", 0.0f, -44100.0f, true},
        {"a reverse one-shot run backwards reaches the end and stops", 1.0f, -44100.0f, true},
        {"a NaN rate starts no voice", 2.0f, nan, false},
        {"an infinite rate starts no voice", 2.0f, std::numeric_limits<float>::infinity(), false},
        {"a huge rate folds into the loop", 3.0f, 4e12f, true},
    };
    for (const sRateCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        restart();
        build(1, 1);
        const cSampleRowWriter row({sine(500, 3.0), sine(500, 2.0)});
        loadSlot(1, 60, row, c.fMode);
        setSlot(1, "SampleRate", c.fSampleRate);
        run({midi(0, 0x90, 60, 127)});
        for (int b = 0; b < 30; ++b)
            run();
        // NaN fails the comparison with zero by itself, but infinity passes it, so fStarts is
        // needed to rule that case out. A negative rate ends even a looping voice.
        const bool keepsLooping = c.fStarts && c.fSampleRate > 0.0f && c.fMode >= 2.0f;
        EXPECT_EQ(activeVoices(), keepsLooping ? 1 : 0);
        for (const auto& frame : frames())
            ASSERT_TRUE(std::isfinite(frame[0]) && std::isfinite(frame[1]));
        if (!c.fStarts)
        {
            EXPECT_EQ(fBatches.front()[0][0], 0.0);
        }
    }
}

TEST_F(BasicSamplerGraph, ForgedOrEmptyRowsAreNoSample)
{
    build(1, 1);
    const cSampleRowWriter live({dc(100)});
    // This memory is readable but was not handed to a cSampleRowWriter, so its row must be refused
    // for where it points, not for its shape.
    std::vector<float> unregistered(100, 1.0f);
    const uint64_t begin = cSampleRowWriter::address(unregistered.data());
    // A channel takes a begin and an end address, here 100 floats or 400 bytes apart. The cases
    // are no words, a begin without an end, a well-formed pair for unregistered memory, and live's
    // own pair reversed.
    const std::vector<std::vector<uint64_t>> rows = {
        {},
        {live.words()[0]},
        {begin, begin + 400},
        {live.words()[1], live.words()[0]},
    };
    // The words are written without loadSlot(), so the note is assigned by hand. Otherwise silence
    // could merely mean that the slot does not answer to note 60.
    setSlot(1, "NoteNumber", 60.0f);
    for (const auto& words : rows)
    {
        SCOPED_TRACE(words.size());
        cSampleRowWriter::writeWords(*fStore, fStore->nameToId(slotKey(1, "SampleSourcePtr").c_str()), words);
        run({midi(0, 0x90, 60, 127)});
        EXPECT_EQ(activeVoices(), 0);
    }
}

} // namespace
