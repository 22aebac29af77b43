// The basic sampler's MIDI handling and voice pool: slots that share a note,
// MIDI delays across batches and the pending copy, "BlockedBy", voice
// stealing, gates and controllers 120/123, the envelope in the output
// against the envelope model, the velocity law, row changes, the batch gain
// rule, and the safe forms of counts, times, delays and the pending list.
#include "BasicSamplerTestSupport.h"

#include "AllocCounter.h"
#include "DenormalsOn.h"
#include "EnvelopeModel.h"

namespace {

using namespace BasicSamplerTest;

class BasicSamplerMidi : public BasicSamplerGraph
{
protected:
    /// n slots on notes 60, 61, ... with a long DC sample each.
    void buildWithDc(int iSlots, int iVoices, int iFrames = 44100)
    {
        build(static_cast<float>(iSlots), static_cast<float>(iVoices));
        fRow = std::make_unique<cSampleRowWriter>(std::vector<std::vector<float>>{dc(iFrames), dc(iFrames)});
        for (int n = 1; n <= iSlots; ++n)
            loadSlot(n, 59 + n, *fRow);
    }
    /// First frame of the output that is not 0, -1 when none.
    int firstSound() const
    {
        // Frame numbers count over the batches run since the last restart. Comparing with exactly
        // 0 works because a DC sample sounds from its first frame.
        const tFrames all = frames();
        for (std::size_t k = 0; k < all.size(); ++k)
            if (all[k][0] != 0.0)
                return static_cast<int>(k);
        return -1;
    }
    // Owns the sample arrays that the slots refer to, so it must live while the sampler can still
    // play them; buildWithDc replaces it.
    std::unique_ptr<cSampleRowWriter> fRow;
};

TEST_F(BasicSamplerMidi, TwoSlotsOnOneNoteBothStart)
{
    buildWithDc(2, 4);
    setSlot(2, "NoteNumber", 60.0f);
    run({midi(0, 0x90, 60, 100)});
    EXPECT_EQ(activeVoices(), 2);
}

TEST_F(BasicSamplerMidi, ADelayedSlotStartsAtTheOffsetItsDelayPredicts)
{
    buildWithDc(1, 2);
    setSlot(1, "MidiDelay", 0.01f); // 441 frames at 44.1 kHz
    run({midi(10, 0x90, 60, 100)});
    EXPECT_EQ(fSampler->getPendingCount(), 1);
    // Batches 1 to 6 end at frame 447, before the note is due at 451; each must still report gain
    // 1 although nothing sounds yet.
    for (int b = 1; b < 7; ++b)
    {
        run();
        EXPECT_EQ(fOut.getGain(), 1.0f) << "a pending event keeps the block awake";
    }
    run();
    // 10 + 441 = 7 x 64 + 3.
    EXPECT_EQ(firstSound(), 7 * 64 + 3);
    EXPECT_EQ(fSampler->getPendingCount(), 0);
}

TEST_F(BasicSamplerMidi, ThePendingCopyRestartsEverySlotOfItsNote)
{
    buildWithDc(2, 8);
    setSlot(2, "NoteNumber", 60.0f);
    setSlot(2, "MidiDelay", 0.01f);
    run({midi(10, 0x90, 60, 100)});
    EXPECT_EQ(activeVoices(), 1) << "the undelayed slot starts at once";
    for (int b = 1; b < 8; ++b)
        run();
    // One voice from the immediate start plus two from the copy, due at frame 451 in batch 7. The
    // copy ignores the delay of slot 2; otherwise that slot would be queued again without end.
    EXPECT_EQ(activeVoices(), 3) << "the due copy starts both slots, without delay";
}

TEST_F(BasicSamplerMidi, ADelayedNoteOffWaitsForItsSlot)
{
    buildWithDc(1, 2);
    setSlot(1, "GateOnNoteOff", 1.0f);
    setSlot(1, "MidiDelay", 0.01f);
    // The note-on falls due at frame 441 and the note-off at 64 + 441 = 505, so their order is
    // kept.
    run({midi(0, 0x90, 60, 100)});
    run({midi(0, 0x80, 60, 0)});
    EXPECT_EQ(fSampler->getPendingCount(), 2);
    for (int b = 0; b < 8; ++b)
        run();
    // Ten batches are 640 frames. The release from 505 lasts about 238 frames, to 743, so the
    // voice still sounds with its gate already let go.
    ASSERT_EQ(activeVoices(), 1);
    EXPECT_FALSE(fSampler->getVoice(0).isGateHeld());
}

TEST_F(BasicSamplerMidi, BlockedByKeepsASlotQuietWhileItsNoteSounds)
{
    buildWithDc(2, 4);
    setSlot(1, "NoteNumber", 42.0f);
    setSlot(2, "BlockedBy", 42.0f);
    run({midi(0, 0x90, 61, 100)});
    EXPECT_EQ(activeVoices(), 1) << "nothing blocks it yet";
    run({midi(0, 0xB0, 120, 0)});
    // Note 42 comes 5 frames earlier in the same batch, so events have to take effect one after
    // another, not all at the end.
    run({midi(0, 0x90, 42, 100), midi(5, 0x90, 61, 100)});
    EXPECT_EQ(activeVoices(), 1);
    EXPECT_EQ(fSampler->getVoice(0).getNote(), 42);
}

TEST_F(BasicSamplerMidi, WhenEveryVoiceIsBusyVoiceZeroIsRestarted)
{
    buildWithDc(3, 2);
    run({midi(0, 0x90, 60, 100), midi(1, 0x90, 61, 100)});
    ASSERT_EQ(activeVoices(), 2);
    run({midi(0, 0x90, 62, 100)});
    EXPECT_EQ(activeVoices(), 2);
    EXPECT_EQ(fSampler->getVoice(0).getNote(), 62);
    // Position 64 shows that the voice began again at frame 0 of this batch; going on from the old
    // start it would stand at 128.
    EXPECT_EQ(fSampler->getVoice(0).getPosition(), 64);
    EXPECT_EQ(fSampler->getVoice(1).getNote(), 61);
}

struct sGateCase
{
    const char* fName;
    bool fGate;
    PlugWrap::cMidiEvent fEvent;
    // Stopped voices are gone within the event's own batch, released ones only a few batches
    // later; both false means the voice plays on.
    bool fStopsAtOnce;
    bool fReleases;
};

TEST_F(BasicSamplerMidi, GatesAndControllersEndVoicesAsTheirSlotsAsk)
{
    // One row sends 0xB3 although the note came on 0x90: the channel in the low four bits must
    // make no difference.
    const sGateCase cases[] = {
        {"note-off releases a gated voice", true, midi(0, 0x80, 60, 0), false, true},
        {"note-on with velocity 0 is a note-off", true, midi(0, 0x90, 60, 0), false, true},
        {"note-off leaves an ungated voice alone", false, midi(0, 0x80, 60, 0), false, false},
        {"note-off of another note leaves it alone", true, midi(0, 0x80, 61, 0), false, false},
        {"controller 120 stops any voice at once", false, midi(0, 0xB0, 120, 0), true, false},
        {"controller 123 releases a gated voice", true, midi(0, 0xB3, 123, 0), false, true},
        {"controller 123 leaves an ungated voice alone", false, midi(0, 0xB0, 123, 0), false, false},
        {"other controllers are ignored", true, midi(0, 0xB0, 7, 0), false, false},
    };
    for (const sGateCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        restart();
        buildWithDc(1, 2);
        setSlot(1, "GateOnNoteOff", c.fGate ? 1.0f : 0.0f);
        run({midi(0, 0x90, 60, 127)});
        run({c.fEvent});
        EXPECT_EQ(activeVoices(), c.fStopsAtOnce ? 0 : 1);
        // The DC sample lasts 44100 frames, so a voice that is gone after seven batches was ended
        // by the event and not by the sample's end.
        for (int b = 0; b < 5; ++b)
            run();
        // A release is 5.4 ms: about four batches at 44.1 kHz.
        EXPECT_EQ(activeVoices(), c.fStopsAtOnce || c.fReleases ? 0 : 1);
    }
}

struct sEnvelopeCase
{
    const char* fName;
    float fAttack, fDecay;
    bool fGate;
    int fReleaseBatch; ///< < 0: never released
    int fBatches;
};

TEST_F(BasicSamplerMidi, TheEnvelopeShapesTheOutputAsTheModelSays)
{
    const sEnvelopeCase cases[] = {
        {"no envelope: the velocity gain", 0.0f, 1.0f, false, -1, 20},
        {"attack", 0.4f, 1.0f, false, -1, 100},
        {"decay", 0.0f, 0.15f, false, -1, 400},
        {"gate: hold, then release", 0.0f, 1.0f, true, 10, 20},
        {"attack, decay and a release during the decay", 0.3f, 0.3f, true, 200, 210},
    };
    for (const sEnvelopeCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        restart();
        // The longest case runs 400 * 64 = 25600 frames, so the 100000-frame sample does not end
        // and cannot disturb the envelope.
        buildWithDc(1, 1, 100000);
        setSlot(1, "AmpEnvAttack", c.fAttack);
        setSlot(1, "AmpEnvDecay", c.fDecay);
        setSlot(1, "GateOnNoteOff", c.fGate ? 1.0f : 0.0f);
        setSlot(1, "SampleFadeOut", 0.0f);
        set("BS_VelToVolDynamic", 0.5f);
        run({midi(0, 0x90, 60, 90)});
        for (int b = 1; b < c.fBatches; ++b)
            run(b == c.fReleaseBatch ? std::vector<PlugWrap::cMidiEvent>{midi(0, 0x80, 60, 0)}
                                     : std::vector<PlugWrap::cMidiEvent>{});
        // Dynamic 0.5 keeps half the level fixed and scales the other half by the squared
        // velocity: 0.5 + 0.5 * 8100 / 16129 = 0.751.
        const double velocityGain = 0.5 + 0.5 * 90.0 * 90.0 / (127.0 * 127.0);
        const auto model = PevrelTest::sEnvelopeModel::forSlot(c.fAttack, c.fDecay, c.fGate, 44100.0);
        // The release lands at the start of its batch: after the steps before it.
        const double releaseAfter = c.fReleaseBatch * 64.0;
        auto expected = [&](double iN) {
            // The window below reaches 1.5 steps back, so iN can be negative at the first frame.
            iN = std::max(iN, 0.0);
            return velocityGain * (c.fReleaseBatch < 0 ? model.held(iN) : model.released(iN, releaseAfter));
        };
        const tFrames all = frames();
        int misses = 0;
        for (std::size_t k = 0; k < all.size() && misses < 5; ++k)
        {
            const double n = static_cast<double>(k) + 1.0;
            double low = expected(n), high = low;
            // The output may lie anywhere between the lowest and highest model values within 1.5
            // frames, so a corner that falls a frame early or late still passes.
            for (double t = n - 1.5; t <= n + 1.5; t += 0.25)
            {
                low = std::min(low, expected(t));
                high = std::max(high, expected(t));
            }
            // A voice stops once its gain is below 1e-6.
            if (all[k][0] < low - 1e-5 || all[k][0] > high + 1e-5)
            {
                ADD_FAILURE() << "frame " << k << ": " << all[k][0] << ", model " << expected(n);
                ++misses;
            }
        }
    }
}

struct sVelocityCase
{
    float fDynamic;
    int fVelocity;
    double fGain;
};

TEST_F(BasicSamplerMidi, VelocityScalesByTheDynamicLaw)
{
    // The gain is (1 - d) + d * (v / 127)^2: for d = 1 and v = 64 that is 4096 / 16129 = 0.254.
    // With a DC level of 1 the output is the gain itself.
    const sVelocityCase cases[] = {
        {1.0f, 64, 0.254}, {0.0f, 64, 1.0}, {0.0f, 1, 1.0}, {1.0f, 127, 1.0}, {0.5f, 32, 0.5 + 0.5 * 0.0635},
    };
    for (const sVelocityCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.fDynamic << " " << c.fVelocity);
        restart();
        buildWithDc(1, 1);
        setSlot(1, "SampleFadeOut", 0.0f);
        set("BS_VelToVolDynamic", c.fDynamic);
        run({midi(0, 0x90, 60, c.fVelocity)});
        EXPECT_NEAR(frames()[10][0], c.fGain, 0.001);
    }
}

TEST_F(BasicSamplerMidi, ANewRowStopsEveryVoiceAndMovesTheCounterOnce)
{
    buildWithDc(2, 4);
    run({midi(0, 0x90, 60, 100), midi(0, 0x90, 61, 100)});
    ASSERT_EQ(activeVoices(), 2);
    const float count = getSlot(1, "SampleSourcePtrCount");
    const cSampleRowWriter other({dc(500, 0.25f)});
    // Only the row of slot 1 changes, but the voice of slot 2 must stop as well.
    writeRow(1, other);
    run();
    EXPECT_EQ(activeVoices(), 0) << "the old arrays may go away";
    run({midi(0, 0x90, 60, 100)});
    // Compared after a second batch, so a counter that moved in every batch would show.
    EXPECT_EQ(getSlot(1, "SampleSourcePtrCount"), count + 1.0f);
    EXPECT_EQ(getSlot(1, "SampleLength"), 500.0f);
    // Offsets and ends are no new row: a writer watching the counter must
    // not free arrays still in use.
    setSlot(1, "SampleOffset", 10.0f);
    run({midi(0, 0x90, 60, 100)});
    EXPECT_EQ(getSlot(1, "SampleSourcePtrCount"), count + 1.0f);
}

TEST_F(BasicSamplerMidi, TheBatchIsSilentOnlyWithoutVoicesAndPendingEvents)
{
    buildWithDc(1, 1, 200);
    // 0.002 s is 88 frames, so the note starts in the batch after its event; the 200-frame sample
    // then ends near frame 288, in the fourth batch after the event's.
    setSlot(1, "MidiDelay", 0.002f);
    run();
    EXPECT_EQ(fOut.getGain(), 0.0f);
    run({midi(0, 0x90, 60, 100)});
    EXPECT_EQ(fOut.getGain(), 1.0f) << "pending";
    run();
    run();
    EXPECT_EQ(activeVoices(), 1);
    EXPECT_EQ(fOut.getGain(), 1.0f) << "sounding";
    for (int b = 0; b < 5; ++b)
        run();
    EXPECT_EQ(activeVoices(), 0);
    EXPECT_EQ(fOut.getGain(), 0.0f);
}

// ---------------------------------------------------------------------------
// Safe forms.

struct sCountCase
{
    const char* fName;
    float fSlots, fVoices;
    int fExpectedSlots, fExpectedVoices;
};

TEST_F(BasicSamplerMidi, SlotAndVoiceCountsAreCapped)
{
    const sCountCase cases[] = {
        {"no voices still gives one", 1, 0, 1, 1},
        {"negative counts", -3, -5, 0, 1},
        {"NaN counts", std::nanf(""), std::nanf(""), 0, 1},
        {"huge counts", 1e9f, 1e9f, Block::cBasicSamplerBlock::kMaxSlots, Block::cBasicSamplerBlock::kMaxVoices},
    };
    for (const sCountCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        restart();
        useLargeStore();
        build(c.fSlots, c.fVoices);
        EXPECT_EQ(fSampler->getSlotCount(), c.fExpectedSlots);
        EXPECT_EQ(fSampler->getVoiceCount(), c.fExpectedVoices);
        run({midi(0, 0x90, 60, 100), midi(0, 0x80, 60, 0), midi(0, 0xB0, 123, 0)});
    }
}

TEST_F(BasicSamplerMidi, TimesAndDelaysBeforeTheBatchStartAtFrameZero)
{
    // Negative and NaN delays count as none, so nothing may be left pending.
    const float delays[] = {0.0f, -0.5f, std::nanf("")};
    for (float delay : delays)
    {
        SCOPED_TRACE(delay);
        restart();
        buildWithDc(1, 1);
        setSlot(1, "MidiDelay", delay);
        run({midi(-1, 0x90, 60, 100)});
        EXPECT_EQ(firstSound(), 0);
        EXPECT_EQ(fSampler->getPendingCount(), 0);
    }
    restart();
    buildWithDc(1, 1);
    run({midi(-40, 0x90, 60, 100)});
    EXPECT_EQ(firstSound(), 0);
}

TEST_F(BasicSamplerMidi, AFullPendingListDropsTheExcessWithoutAllocating)
{
    buildWithDc(1, 4);
    setSlot(1, "MidiDelay", 1.0f);
    std::vector<PlugWrap::cMidiEvent> burst(60, midi(0, 0x90, 60, 100));
    fMidi->fEvents.reserve(burst.size());
    // The reserve and a first batch come before the scope opens, so their one-time growth is not
    // counted.
    runQuiet();
    PevrelTest::AllocationScope scope;
    // One second is 44100 frames and 220 batches are only 14080, so no event comes due: of the
    // 13200 sent, the list keeps its capacity and counts the rest as dropped.
    for (int b = 0; b < 220; ++b)
        runQuiet(burst);
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_EQ(fSampler->getPendingCount(), Block::cBasicSamplerBlock::kPendingCapacity);
    EXPECT_EQ(fSampler->getDroppedEvents(), 220 * 60 - Block::cBasicSamplerBlock::kPendingCapacity);
}

// ---------------------------------------------------------------------------
// Real time: no allocation per batch after prepare, and long runs of dense
// MIDI and silence at worst-case settings stay finite and free of denormals.

bool isDenormal(double iValue)
{
    // The value is judged as a float, the type the block outputs; 0 itself is not denormal.
    const float f = static_cast<float>(iValue);
    return f != 0.0f && std::fabs(f) < std::numeric_limits<float>::min();
}

TEST_F(BasicSamplerMidi, DenseMidiAtWorstCaseSettingsAllocatesNothingAndStaysClean)
{
    // Must stay in scope for the whole run: if the processor flushed denormals to zero, the check
    // below could not find one.
    PevrelTest::DenormalsOn denormals;
    buildWithDc(4, 16, 3000);
    const cSampleRowWriter sineRow({sine(3000, 40.0), sine(2000, 13.0)});
    // Each slot gets its own mix: play modes 0 to 3, the gate on for slots 2 and 4, delays of 44
    // to 176 frames, and rates of 40000 to 70000, none equal to the output's 44100.
    for (int n = 1; n <= 4; ++n)
    {
        setSlot(n, "PlayMode", static_cast<float>(n - 1));
        setSlot(n, "AmpEnvAttack", 0.05f * n);
        setSlot(n, "AmpEnvDecay", 0.2f * n);
        setSlot(n, "GateOnNoteOff", n % 2 == 0 ? 1.0f : 0.0f);
        setSlot(n, "SampleHalfAmpPos", 300.0f);
        setSlot(n, "SampleExtendFactor", 0.7f);
        setSlot(n, "SampleFadeLoopMs", 0.1f);
        setSlot(n, "SampleLoopPos", 100.0f * n);
        setSlot(n, "MidiDelay", 0.001f * n);
        setSlot(n, "SampleRate", 30000.0f + 10000.0f * n);
        writeRow(n, sineRow);
    }
    std::vector<PlugWrap::cMidiEvent> dense;
    // Times 0 to 62 fit one batch. Each third event is a note-off, and as 3 and 4 share no factor,
    // each of the four notes gets both kinds. Velocities stay in 1 to 127, so no note-on turns
    // into a note-off.
    for (int k = 0; k < 32; ++k)
        dense.push_back(midi(2 * k, k % 3 == 2 ? 0x80 : 0x90, 60 + k % 4, 1 + (k * 37) % 127));
    fMidi->fEvents.reserve(64);
    runQuiet(dense);

    const std::vector<PlugWrap::cMidiEvent> none;
    int64_t allocations = 0;
    int bad = 0;
    // About 6 s of dense MIDI, then well over a minute of silence.
    for (int b = 0; b < 60000 && bad < 5; ++b)
    {
        // Both choices are lvalues, so this binds a reference and copies no vector. 4000 batches
        // are 5.8 s of MIDI; the 56000 after them, 81 s, let the tails sink to tiny values where
        // denormals would appear.
        const std::vector<PlugWrap::cMidiEvent>& events = b < 4000 && b % 3 == 0 ? dense : none;
        PevrelTest::AllocationScope scope;
        runQuiet(events);
        // Read right after the batch, so failure messages made below are not counted.
        allocations += static_cast<int64_t>(scope.count());
        if (fOut.isSilent())
            continue;
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < Block::kBatchFrames; ++k)
            {
                const float v = fOut.channel(c)[k];
                if (!std::isfinite(v) || isDenormal(v))
                {
                    ADD_FAILURE() << "batch " << b << " frame " << k << ": " << v;
                    ++bad;
                }
            }
    }
    EXPECT_EQ(allocations, 0);
    // Slots 1 and 3 do not gate on note-off, so their voices must have ended by themselves.
    EXPECT_EQ(activeVoices(), 0);
}

} // namespace
