// The simple synthesiser: voices against a double-precision model of its
// three partials and level glide, removal order, the voice cap, "NumVoices"
// and the batch in which the last voice ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "SamplerBlockGraph.h"
#include "Samplers/SimpleSynthBlock.h"
#include "Samplers/SimpleSynthVoices.h"

namespace {

using SamplerTest::midi;
using SamplerTest::tEvents;

/// The synth in double precision, with its own sine polynomial.
class cSynthModel
{
public:
    explicit cSynthModel(double iRate) : fRate(iRate) {}

    // The fraction of iX becomes o in -1..1. Taking |o| folds both half periods onto one arch,
    // where the polynomial in u * u stands for a cosine over -pi/2..pi/2, and the sign of o makes
    // the second half negative. For iX = 0.75, o is 0.5, u is 0 and the result is -0.9988062.
    static double sine(double iX)
    {
        const double o = 2.0 * (iX - std::floor(iX)) - 1.0;
        const double u = (std::fabs(o) - 0.5) * M_PI;
        const double s = u * u * (u * u * 0.03679168 - 0.49558073) + 0.9988062;
        return o > 0.0 ? -s : s;
    }
    void noteOn(int iNote)
    {
        // At the cap of 127 a new note is dropped and the sounding ones stay. The level starts at
        // 0 and glides to 0.2; the step counts periods per frame, so note 69 at a rate of 44100
        // gives 440 / 44100.
        if (fVoices.size() < 127)
            fVoices.push_back({0.0, 0.0, 0.2, 440.0 * std::pow(2.0, (iNote - 69) / 12.0) / fRate, iNote});
    }
    void noteOff(int iNote)
    {
        // There is no break after a match, because one note-off releases every voice of that note.
        // It only aims them at level 0; batch() takes them out of the list.
        for (sVoice& v : fVoices)
            if (v.fNote == iNote)
                v.fTarget = 0.0;
    }
    std::vector<double> batch()
    {
        std::vector<double> out(64, 0.0);
        std::size_t i = 0;
        // The index moves on only past a voice that survived. When one ends, the former last voice
        // sits in its slot and still has to be rendered from frame 0, or it would miss this whole
        // batch.
        while (i < fVoices.size())
        {
            sVoice& v = fVoices[i];
            bool ended = false;
            for (int j = 0; j < 64 && !ended; ++j)
            {
                // The level moves before the end test, so a new voice stands at 0.2 * 0.007 =
                // 0.0014 in its first frame and is not taken for an ended one.
                v.fLevel += (v.fTarget - v.fLevel) * 0.007;
                v.fPhase += v.fStep;
                v.fPhase -= std::floor(v.fPhase);
                if (v.fLevel < 0.00001)
                {
                    // If v is itself the last voice, it refers to nothing after pop_back(), so the
                    // loop must end here without reading it again. Frames already added to out
                    // remain.
                    v = fVoices.back();
                    fVoices.pop_back();
                    ended = true;
                }
                else
                    out[static_cast<std::size_t>(j)] +=
                        (sine(v.fPhase) + sine(2.0 * v.fPhase) + 0.5 * sine(4.0 * v.fPhase)) * 0.333 * v.fLevel;
            }
            if (!ended)
                ++i;
        }
        return out;
    }
    std::size_t count() const { return fVoices.size(); }

private:
    struct sVoice
    {
        double fPhase, fLevel, fTarget, fStep;
        int fNote;
    };
    double fRate;
    std::vector<sVoice> fVoices;
};

class SimpleSynth : public SamplerTest::SamplerGraph
{
protected:
    void SetUp() override
    {
        SamplerGraph::SetUp();
        // "Syn_" is the prefix of the name that numVoices() reads back.
        fSynth = make<Block::cSimpleSynthBlock>("synth", "cSimpleSynth", "Syn_", true);
    }
    float numVoices() { return get("Syn_NumVoices"); }

    std::shared_ptr<Block::cSimpleSynthBlock> fSynth;
};

} // namespace

TEST(SynthSine, FollowsTheSinePolynomialOverSeveralPeriods)
{
    // The range runs from about -2.06 to 4.12 periods, so negative phases are wrapped too.
    for (int k = -200; k <= 400; ++k)
    {
        const float x = static_cast<float>(k) / 97.0f;
        SCOPED_TRACE(x);
        EXPECT_NEAR(Block::synthSine(x), cSynthModel::sine(x), 2e-6);
        // The looser bound is the polynomial's own error: its peak is 0.9988062 where the true
        // sine has 1, a gap of about 0.0012.
        EXPECT_NEAR(Block::synthSine(x), std::sin(2.0 * M_PI * x), 2e-3);
    }
}

// A release from the held level takes 1410 frames, so a voice let go in batch b ends in batch b +
// 22. Note 64 ends in batch 42, when the second voice of note 60 moves into its slot; both voices
// of note 60 end in batch 52 and note 67 in batch 92.
TEST_F(SimpleSynth, ChordWithReleasesMatchesTheModelFrameForFrame)
{
    prepare(48000.0f);
    cSynthModel model(48000.0);
    struct sStep
    {
        int fBatch;
        tEvents fEvents;
    };
    // Notes start and stop in different batches, one voice ends while others
    // sound (so the last voice moves into its place), and the same note
    // twice makes two voices released by one note-off.
    const sStep steps[] = {
        {0, {midi(3, 0x90, 60, 100), midi(3, 0x90, 64, 30)}},
        {5, {midi(0, 0x90, 67, 127), midi(0, 0x91, 60, 1)}},
        {20, {midi(0, 0x80, 64, 0)}},
        {30, {midi(0, 0x90, 60, 0)}},
        {70, {midi(0, 0x80, 67, 64)}},
    };
    double worst = 0.0;
    for (int b = 0; b < 120; ++b)
    {
        tEvents events;
        for (const sStep& s : steps)
            if (s.fBatch == b)
                events = s.fEvents;
        for (const PlugWrap::cMidiEvent& e : events)
        {
            // The mask drops the channel, so the 0x91 note is released by a message on 0x90, and a
            // note-on with velocity 0 counts as a note-off.
            if ((e.fStatus & 0xF0) == 0x90 && e.fData2 > 0)
                model.noteOn(e.fData1);
            else
                model.noteOff(e.fData1);
        }
        run(events);
        // The model must render before its count is compared, since voices leave its list during
        // batch().
        const std::vector<double> expected = model.batch();
        SCOPED_TRACE(b);
        ASSERT_EQ(numVoices(), static_cast<float>(model.count()));
        // Both channels are held against the same expected samples, as the synth is mono.
        for (int c = 0; c < 2; ++c)
        {
            const std::vector<float> got = samples(c);
            for (int k = 0; k < 64; ++k)
                worst = std::max(worst, std::fabs(got[static_cast<std::size_t>(k)] - expected[static_cast<std::size_t>(k)]));
        }
    }
    // The float phase drifts from the double one by rounding only.
    EXPECT_LT(worst, 2e-4);
    EXPECT_EQ(numVoices(), 0.0f);
}

TEST_F(SimpleSynth, GlideRisesTowardsItsHeldLevelAndPhaseStepFollowsTheNote)
{
    prepare(44100.0f);
    run({midi(0, 0x90, 69, 100)});
    ASSERT_EQ(fSynth->getVoices().getCount(), 1);
    const Block::cSynthVoice& v = fSynth->getVoices().getVoice(0);
    EXPECT_FLOAT_EQ(v.fPhaseStep, 440.0f / 44100.0f);
    // After n frames the level is 0.2 * (1 - 0.993^n), which for 64 frames is about 0.072.
    EXPECT_NEAR(v.fLevel, 0.2 * (1.0 - std::pow(0.993, 64)), 1e-6);
    // 64 steps add up to about 0.639 of a period, so the phase has not wrapped yet and can be
    // compared directly.
    EXPECT_NEAR(v.fPhase, 64.0 * 440.0 / 44100.0, 1e-5);
}

TEST_F(SimpleSynth, VelocityPlaysNoPart)
{
    prepare(44100.0f);
    run({midi(0, 0x90, 50, 1)});
    const std::vector<float> soft = samples(0);
    cSynthModel model(44100.0);
    model.noteOn(50);
    const std::vector<double> expected = model.batch();
    for (int k = 0; k < 64; ++k)
        EXPECT_NEAR(soft[static_cast<std::size_t>(k)], expected[static_cast<std::size_t>(k)], 1e-6);
    Block::cSimpleSynthVoices a, b;
    a.handleMidiEvent(0x90, 50, 1);
    b.handleMidiEvent(0x90, 50, 127);
    std::vector<float> outA(64, 0.0f), outB(64, 0.0f);
    a.render(outA.data());
    b.render(outB.data());
    // Exact equality is meant: with velocity ignored, both objects do the same float operations.
    EXPECT_EQ(outA, outB);
}

TEST_F(SimpleSynth, The128thNoteIsIgnored)
{
    prepare(44100.0f);
    tEvents chord;
    for (int n = 0; n < 128; ++n)
        chord.push_back(midi(0, 0x90, n, 100));
    // A second try at the full synth: 129 note-ons in all, of which the last two find no room.
    chord.push_back(midi(0, 0x90, 127, 100));
    run(chord);
    EXPECT_EQ(numVoices(), 127.0f);
    EXPECT_EQ(fSynth->getVoices().getCount(), 127);
    // Notes 0..126 sound; the later ones found no room.
    int note127 = 0;
    for (int i = 0; i < 127; ++i)
        note127 += fSynth->getVoices().getVoice(i).fNoteNumber == 127 ? 1 : 0;
    EXPECT_EQ(note127, 0);
}

TEST_F(SimpleSynth, RemovalMovesTheLastVoiceIntoTheGap)
{
    Block::cSimpleSynthVoices voices;
    voices.setSampleRate(44100.0f);
    for (int note : {40, 50, 60, 70})
        voices.noteOn(static_cast<uint8_t>(note));
    std::vector<float> out(64, 0.0f);
    // 40 batches are 2560 frames, which bring the level to within about 3e-9 of 0.2, so the
    // release length below can be computed from 0.2.
    for (int b = 0; b < 40; ++b)
        voices.render(out.data());
    voices.noteOff(50);
    int batches = 0;
    // The limit of 100 batches keeps a voice that never ends from hanging the test; the count
    // check afterwards then fails.
    while (voices.getCount() == 4 && batches < 100)
    {
        std::fill(out.begin(), out.end(), 0.0f);
        voices.render(out.data());
        ++batches;
    }
    ASSERT_EQ(voices.getCount(), 3);
    EXPECT_EQ(voices.getVoice(0).fNoteNumber, 40);
    EXPECT_EQ(voices.getVoice(1).fNoteNumber, 70);
    EXPECT_EQ(voices.getVoice(2).fNoteNumber, 60);
    // About 1410 frames after a release from the held level.
    EXPECT_GE(batches * 64, 1410);
    // 0.2 * 0.993^n falls below 0.00001 at n = 1410. The end is seen only at batch borders, so 23
    // batches or 1472 frames pass, less than one batch more.
    EXPECT_LE(batches * 64, 1410 + 64);
}

TEST_F(SimpleSynth, TheBatchOfTheLastVoicesEndStillSoundsThenTheOutputSleeps)
{
    prepare(44100.0f);
    run({midi(0, 0x90, 60, 100)});
    for (int b = 0; b < 30; ++b)
        run();
    run({midi(0, 0x80, 60, 0)});
    int batches = 0;
    while (numVoices() > 0.0f && batches < 100)
    {
        // While a voice is still fading, the output must not be put to sleep.
        EXPECT_EQ(fOut.getGain(), 1.0f);
        run();
        ++batches;
    }
    // The count is already 0 here, yet the gain is still 1, because this batch holds the voice's
    // last frames. Only the next run, without any voice, may be silent.
    EXPECT_EQ(numVoices(), 0.0f);
    EXPECT_EQ(fOut.getGain(), 1.0f);
    run();
    EXPECT_TRUE(fOut.isSilent());
    // A new note wakes the sleeping output again.
    run({midi(0, 0x90, 60, 100)});
    EXPECT_EQ(fOut.getGain(), 1.0f);
}
