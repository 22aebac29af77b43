/*
 * Feeds synthetic drum hits to a block that turns transients into MIDI notes, then compares notes,
 * delayed audio and published keys with known values. A signal made from hit descriptions runs
 * through a source into the block, the graph is ticked in batches of 64 frames, and MIDI events
 * are gathered with the batch they came from. Notes leave a window of batches late, so a note's
 * frame is worked out from its batch, the window and its offset. Tests that loop over cases must
 * set up the graph again and reset the collected events and the batch counter, which otherwise
 * carry over.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "EffectChainSupport.h"
#include "Effects/TransientTrigBlock.h"
#include "Model/ModelVector.h"

namespace {

// The hit generator writes 44100 out in its sine, and expected batch counts such as 69 hold for
// this rate, so changing it here alone breaks the tests.
constexpr float kTrigRate = 44100.0f;

/// One drum-like hit: a decaying tone (iHz) with a noisy edge, iLength frames.
struct sHit
{
    // Absolute frame of the source at which the hit starts, not a distance from the previous hit.
    int fFrame;
    float fLevel;
    double fHz = 1000.0;
    int fLength = 3000;
};

// Returns a closure that computes any frame on demand, so hits may overlap and simply add up.
// iNoise is the level of a noise floor under the hits.
EffectTest::tSignal hitTrain(std::vector<sHit> iHits, float iNoise = 0.0f)
{
    const EffectTest::tSignal noise = EffectTest::noiseSignal(1.0f);
    // Captures by value: the hit list and the noise generator must outlive this call, since the
    // source evaluates the closure later.
    return [=](int iChannel, int iFrame) {
        float sum = iNoise * noise(iChannel, iFrame);
        for (const sHit& h : iHits)
        {
            // Frames since the onset. Outside 0 to fLength - 1 the hit adds nothing, which also
            // keeps the exponential from growing before the onset.
            const int n = iFrame - h.fFrame;
            if (n < 0 || n >= h.fLength)
                continue;
            // Falls to 1/e every 400 frames. At the default length of 3000 it is down to e^-7.5,
            // about 0.0006, so the cut at the end makes no new edge.
            const double env = std::exp(-n / 400.0);
            sum += static_cast<float>(h.fLevel * env *
                                      (0.8 * std::sin(6.283185307179586 * h.fHz * n / 44100.0) +
                                       0.2 * noise(iChannel + 3, iFrame)));
        }
        return sum;
    };
}

/// A hit's note as seen at the block's MIDI output.
struct sNote
{
    // The batch whose tick produced the event; fEvent.fTime is just the offset inside that batch,
    // so both are needed to place a note.
    int fBatch;
    PlugWrap::cMidiEvent fEvent;
};

class TransientTrig : public EffectTest::EffectChainGraph
{
protected:
    // Connects source, block and audio output before preparing the graph. The default length of
    // 2^18 frames is about 5.9 seconds, longer than the runs in these tests.
    std::shared_ptr<Block::cTransientTrigBlock> build(const EffectTest::tSignal& iSignal,
                                                      const std::string& iArguments = "wsize,4",
                                                      int iLength = 1 << 18)
    {
        fSource = signal("src", iSignal, iLength);
        fBlock = effect<Block::cTransientTrigBlock>("trig", "cTransientTrig", iArguments, "T_");
        fRoot->connect("src.out", "trig.in");
        fRoot->connect("trig.out", "outAudio");
        prepare(kTrigRate);
        return fBlock;
    }
    /// Runs batches through the engine's tick; the MIDI output is read by a
    /// placeholder consumer after the tick, the audio pulled when iPullAudio.
    void runBatches(int iBatches, bool iPullAudio = false)
    {
        // fBatch moves on with the loop and survives the call, so a later call continues at the
        // next tick instead of starting over.
        for (int b = 0; b < iBatches; ++b, ++fBatch)
        {
            const int tick = fBatch * 64;
            if (iPullAudio)
            {
                runBatch(tick, fOut);
                for (int k = 0; k < 64; ++k)
                    fAudio.push_back(at(fOut, 0, k));
            }
            else
                startBatch(tick);
            Block::cMidiEventBatch midi;
            midi.fTick = tick;
            fBlock->processMidi(Block::kFirstOutputPortId, midi);
            // The MIDI batch is local to this pass, so its events are copied out together with the
            // batch number.
            for (int i = 0; i < midi.fCount; ++i)
                fEvents.push_back({fBatch, midi.fEvents[i]});
        }
    }
    // Matches the status byte exactly: 0x90 is a note-on on the first MIDI channel, and the
    // note-offs (0x80) in the same list are left out.
    std::vector<sNote> noteOns() const
    {
        std::vector<sNote> result;
        for (const sNote& n : fEvents)
            if (n.fEvent.fStatus == 0x90)
                result.push_back(n);
        return result;
    }
    /// The sample position a note stands for, with the window taken off.
    int position(const sNote& iNote) const { return (iNote.fBatch - fBlock->getWindow()) * 64 + iNote.fEvent.fTime; }

    std::shared_ptr<RoutingTest::cSignalSource> fSource;
    std::shared_ptr<Block::cTransientTrigBlock> fBlock;
    std::vector<sNote> fEvents;
    std::vector<float> fAudio;
    // Number of the next batch to run; times 64 it is the tick and the first frame of that batch.
    int fBatch = 0;
};

} // namespace

TEST_F(TransientTrig, DefaultsSetTheWindowAndAudioDelayAt44100)
{
    build(hitTrain({}));
    runBatches(2);
    // A batch of 64 frames gives 32 points after decimation by 2, so 1024 points take 32 batches.
    EXPECT_EQ(fBlock->getMinWindow(), 32); // 1024 samples decimated by 2
    EXPECT_EQ(fBlock->getAudioDelayBatches(), 69);
    EXPECT_EQ(fBlock->getWindow(), 69);
    EXPECT_EQ(fBlock->getDriveId(), 80001);

    set("T_TimeOffset", 1.0f); // 24 ms earlier: 17 batches
    runBatches(1);
    // 24 ms are 1058.4 frames or 16.5 batches, taken as 17, and 69 - 17 = 52. The audio delay
    // stays at 69, so notes now come ahead of the audio.
    EXPECT_EQ(fBlock->getWindow(), 52);
    EXPECT_EQ(fBlock->getAudioDelayBatches(), 69);
}

TEST_F(TransientTrig, HitsBecomeNotesAtTheirSamplePositionWithLevelledVelocities)
{
    // Onsets at several phases of a batch, the third right before a batch end.
    const std::vector<sHit> list = {{20000, 0.3f}, {30030, 0.9f}, {40062, 0.6f}, {50001, 0.2f}};
    build(hitTrain(list));
    // 937 batches cover the hits, and the extra 100 leave room for the 69-batch window and the
    // last note-off.
    runBatches(60000 / 64 + 100);
    const std::vector<sNote> notes = noteOns();
    // Must stop the test on a mismatch, because the lines below index notes by hit.
    ASSERT_EQ(notes.size(), list.size());
    for (std::size_t i = 0; i < list.size(); ++i)
    {
        SCOPED_TRACE(i);
        // 12 frames are about 0.27 ms. For example, frame 20000 is offset 32 of batch 312, so its
        // note should appear around batch 312 + 69 = 381.
        EXPECT_NEAR(position(notes[i]), list[i].fFrame, 12);
        EXPECT_GE(notes[i].fEvent.fTime, 0);
        EXPECT_LT(notes[i].fEvent.fTime, 64);
        EXPECT_EQ(notes[i].fEvent.fData1, 38);
    }
    // Velocities must rank like the hit levels: 0.9 over 0.6 over 0.3 over 0.2.
    EXPECT_GT(notes[1].fEvent.fData2, notes[2].fEvent.fData2);
    EXPECT_GT(notes[2].fEvent.fData2, notes[0].fEvent.fData2);
    EXPECT_GT(notes[0].fEvent.fData2, notes[3].fEvent.fData2);
    // Each note-on is followed by its note-off after the note length.
    int offs = 0;
    // Looks at neighbouring events, which works because the hits lie about 10000 frames apart and
    // a note ends before the next one starts.
    for (std::size_t i = 0; i + 1 < fEvents.size(); ++i)
        if (fEvents[i].fEvent.fStatus == 0x90)
        {
            EXPECT_EQ(fEvents[i + 1].fEvent.fStatus, 0x80);
            EXPECT_EQ(fEvents[i + 1].fBatch - fEvents[i].fBatch, fBlock->getNoteLength());
            ++offs;
        }
    // A note-on at the very end of the list is skipped by the loop, so this count is what catches
    // a missing last note-off.
    EXPECT_EQ(offs, static_cast<int>(list.size()));
    EXPECT_NEAR(get("T_GuiFeedback"), notes.back().fEvent.fData2 / 127.0f, 1e-6);
}

TEST_F(TransientTrig, TheAudioLeavesDelayedByTheLatency)
{
    build(EffectTest::impulseSignal(5000, 0.7f));
    runBatches(200, true);
    int peak = 0;
    // The strict comparison keeps the first of equally large samples, so the earliest peak counts.
    for (std::size_t i = 0; i < fAudio.size(); ++i)
        if (std::fabs(fAudio[i]) > std::fabs(fAudio[static_cast<std::size_t>(peak)]))
            peak = static_cast<int>(i);
    // 69 batches are 4416 frames, which puts the impulse at frame 9416, inside the 12800 frames
    // pulled.
    EXPECT_EQ(peak, 5000 + 69 * 64);
    EXPECT_FLOAT_EQ(fAudio[static_cast<std::size_t>(peak)], 0.7f);

    set("T_Enable", 0.0f); // undelayed
    fAudio.clear();
    const int first = fBatch * 64;
    runBatches(10, true);
    EXPECT_FLOAT_EQ(fAudio[0], fSource->sample(0, first));
    // A note may exist from before the switch, but none may come from batch 200 on, the first one
    // run with the block disabled.
    EXPECT_TRUE(noteOns().empty() || noteOns().back().fBatch < first / 64);
}

TEST_F(TransientTrig, HoldCollapseAndSuppressionThinOutCloseHits)
{
    struct sCase
    {
        const char* fName;
        std::vector<std::pair<const char*, float>> fSettings;
        std::vector<sHit> fHits;
        std::size_t fNotes;
    };
    // 300 frames are 6.8 ms, 220 are 5 ms and 16 batches are 23 ms. The third and fourth cases
    // differ in the decay switch alone, so that switch explains one note against two. By the
    // second hit's onset the first has itself faded to 0.9 x e^-2.56, about 0.07, below the 0.25
    // of the newcomer. T_Hold is 0 there to keep the hold out of the result.
    const sCase cases[] = {
        {"a second hit inside the hold is not a new hit", {}, {{20000, 0.5f}, {20300, 0.5f}}, 1},
        {"collapse merges hits 5 ms apart", {{"T_AllowCollapseNotes", 1}, {"T_DisableEnvCurveDecaying", 1}},
         {{20000, 0.3f}, {20220, 0.6f}}, 1},
        {"a weak hit under a strong one's decay is suppressed", {{"T_Hold", 0}, {"T_Sense", 0.9f}},
         {{20000, 0.9f}, {20000 + 16 * 64, 0.25f}}, 1},
        {"without decaying both hits sound", {{"T_Hold", 0}, {"T_Sense", 0.9f}, {"T_DisableEnvCurveDecaying", 1}},
         {{20000, 0.9f}, {20000 + 16 * 64, 0.25f}}, 2},
        {"hits far apart both sound", {}, {{20000, 0.5f}, {30000, 0.5f}}, 2},
    };
    for (const sCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        // The framework has already run SetUp once before the body; running it again gives each
        // case a fresh graph. The fixture's own events and batch counter are not part of it and
        // are reset by hand.
        SetUp();
        fEvents.clear();
        fBatch = 0;
        for (const auto& s : c.fSettings)
            set(s.first, s.second);
        build(hitTrain(c.fHits));
        runBatches(40000 / 64 + 100);
        EXPECT_EQ(noteOns().size(), c.fNotes);
    }
}

TEST_F(TransientTrig, VelocitySplitAndNoteClampingChooseTheNote)
{
    struct sCase
    {
        float fDefault;
        float fSecondary;
        float fSplit;
        int fLoud;
        int fQuiet;
    };
    // With the split on, the hit of level 1.0 lies above the crossing of 0.6 and takes the
    // secondary note, while 0.2 takes the default. The last case shows the limits of the MIDI
    // range: -7 becomes 0 for the loud hit and 200 becomes 127 for the quiet one.
    const sCase cases[] = {{38, 40, 1, 40, 38}, {38, 40, 0, 38, 38}, {200, -7, 1, 0, 127}};
    for (const sCase& c : cases)
    {
        SCOPED_TRACE(c.fDefault);
        SetUp();
        fEvents.clear();
        fBatch = 0;
        set("T_DefaultTrigNote", c.fDefault);
        set("T_SecondaryTrigNote", c.fSecondary);
        set("T_SplitVelocityTrigEnable", c.fSplit);
        set("T_SplitVelocityTrigCrossing", 0.6f);
        build(hitTrain({{20000, 1.0f}, {40000, 0.2f}}));
        runBatches(42000 / 64 + 100);
        const std::vector<sNote> notes = noteOns();
        ASSERT_EQ(notes.size(), 2u);
        EXPECT_EQ(notes[0].fEvent.fData1, c.fLoud);
        EXPECT_EQ(notes[1].fEvent.fData1, c.fQuiet);
    }
}

TEST_F(TransientTrig, FingerprintTargetsMapRejectOrDropHits)
{
    // Low thumps and bright hits alternate; target 1 learns a thump.
    std::vector<sHit> list;
    // Thumps start at 20000, 36000 and 52000, bright hits at 28000, 44000 and 60000. After the
    // first thump that leaves two thumps and three bright hits, hence the lengths of the expected
    // lists.
    for (int i = 0; i < 6; ++i)
        list.push_back({20000 + i * 8000, 0.9f, i % 2 == 0 ? 90.0 : 5000.0, 3000});
    struct sCase
    {
        const char* fName;
        float fReject;
        float fNoteMapping;
        std::vector<int> fNotes; ///< the notes of the hits after the first
    };
    const sCase cases[] = {
        {"matching thumps take the target's note, bright hits are dropped", 0.0f, 1.0f, {36, 36}},
        {"without note mapping thumps keep the default note", 0.0f, 0.0f, {38, 38}},
        {"a reject target drops thumps and lets bright hits through", 1.0f, 0.0f, {38, 38, 38}},
    };
    for (const sCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        SetUp();
        fEvents.clear();
        fBatch = 0;
        set("T_fp1_FingerprintTrigNote", 36.0f);
        set("T_FingerprintEnableNoteMapping", c.fNoteMapping);
        build(hitTrain(list));
        // 359 batches end at frame 22976, before the bright hit at 28000 could replace the thump
        // as the last fingerprint.
        runBatches((20000 + 3000) / 64); // the first thump is fingerprinted
        ASSERT_TRUE(fBlock->getLastFingerprint().fValid);
        set("T_FingerprintSetTarget1", 1.0f);
        set("T_FingerprintEnableTarget1", 1.0f);
        set("T_FingerprintRejectTarget1", c.fReject);
        // One batch delivers the keys; target keys count from 1 while getTarget counts from 0.
        runBatches(1);
        ASSERT_TRUE(fBlock->getTarget(0).fValid);
        EXPECT_EQ(get("T_FingerprintIsValid1"), 1.0f);
        fEvents.clear();
        // Counts from the start of the source, so the batches already run are subtracted; the run
        // ends at batch 1100.
        runBatches((list.back().fFrame + 4000) / 64 - fBatch + 100);
        std::vector<int> notes;
        // The first thump's note is due near frame 20000 + 4416, after the events were cleared, so
        // it still turns up here. The limit of 25000 drops it by position.
        for (const sNote& n : noteOns())
            if (position(n) > 25000)
                notes.push_back(n.fEvent.fData1);
        EXPECT_EQ(notes, c.fNotes);
        EXPECT_GT(get("T_FingerprintLastValue"), -100.0f);
    }
}

TEST_F(TransientTrig, TargetsComeBackThroughTheirDisplayVectors)
{
    fSource = signal("src", hitTrain({}));
    Block::cBlockFactory factory;
    Block::registerEffectBlocks(factory);
    Block::cConstructInfo record = info("trig", "cTransientTrig", "wsize,4", "T_");
    // Both flags have to be in the record before the factory creates the block, which is why this
    // test builds it by hand instead of calling build.
    record.fInSet = record.fInState = true;
    fBlock = std::dynamic_pointer_cast<Block::cTransientTrigBlock>(factory.create(record));
    fRoot->addBlock("trig", fBlock);
    fRoot->connect("src.out", "trig.in");
    prepare(kTrigRate);
    const float values[9] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.4f, 0.3f, 0.2f, 0.1f};
    // The nine values are written before the counter key is raised, so they are complete when the
    // block sees the counter change.
    for (int i = 0; i < 9; ++i)
        set("T_FingerprintVizTarget3_" + std::to_string(i + 1), values[i]);
    set("T_FingerprintVizTarget3", get("T_FingerprintVizTarget3") + 1.0f); // as a state load does
    runBatches(1);
    const cSpectralFingerprint& target = fBlock->getTarget(2);
    ASSERT_TRUE(target.fValid);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(target.fValues[i], values[i]);
    EXPECT_EQ(get("T_FingerprintIsValid3"), 1.0f);

    // The display keys of targets are state; their id tables are not.
    std::vector<int32_t> state;
    // Set_State holds key ids, so the names are turned into ids before searching it.
    Model::readModelIntVector(*fStore, fStore->nameToId("Set_State"), state);
    const int32_t counter = fStore->nameToId("T_FingerprintVizTarget3");
    const int32_t conf = fStore->nameToId("T_FingerprintVizTarget3Conf");
    EXPECT_NE(std::find(state.begin(), state.end(), counter), state.end());
    EXPECT_EQ(std::find(state.begin(), state.end(), conf), state.end());

    set("T_FingerprintClearTarget3", 1.0f);
    runBatches(1);
    EXPECT_FALSE(fBlock->getTarget(2).fValid);
    EXPECT_EQ(get("T_FingerprintIsValid3"), 0.0f);
}

TEST_F(TransientTrig, AutoLearnFillsTargetOneAndMakesNoNotesMeanwhile)
{
    std::vector<sHit> list;
    // With 6000 frames between hits, five start inside the 64 x 512 = 32768 frames of the gain
    // phase and the other eleven are left for the fingerprint.
    for (int i = 0; i < 16; ++i)
        list.push_back({3000 + i * 6000, 0.5f});
    set("T_AutoLearnFingerprintAndGain", 1.0f);
    build(hitTrain(list), "wsize,64"); // the gain phase spans 64 points of 512 samples
    float lastProgress = 0.0f;
    bool sawGainPhase = false;
    // Ends as soon as the block clears its own learn key; the limit of 1562 batches stops the loop
    // if that never happens.
    for (int b = 0; b < 100000 / 64 && get("T_AutoLearnFingerprintAndGain") == 1.0f; ++b)
    {
        runBatches(1);
        const float p = get("T_AutoLearnProgress");
        EXPECT_GE(p, lastProgress);
        // The gain phase shows as progress above 0 and up to 0.2. One batch in that range is
        // enough.
        sawGainPhase = sawGainPhase || (p > 0.0f && p <= 0.2f);
        lastProgress = p;
    }
    EXPECT_TRUE(sawGainPhase);
    EXPECT_EQ(get("T_AutoLearnFingerprintAndGain"), 0.0f);
    EXPECT_EQ(get("T_AutoLearnProgress"), 1.0f);
    EXPECT_TRUE(fBlock->getTarget(0).fValid);
    EXPECT_GT(get("T_AutoLearnFingerprintGainNormQuote"), 0.0f);
    EXPECT_TRUE(noteOns().empty());
}

TEST_F(TransientTrig, ListenerKeysMapTheirValuesAndABadHistorySlotOnlyResets)
{
    build(hitTrain({}), "");
    set("T_SteerSigLevel", 1.0f);
    set("T_midiVsAudioBalance", 0.25f);
    set("T_AudioPeakVizTimeDivide", 1.0f);
    set("T_SetLastFingerprintFromHistory", 100.0f); // slot 98 of 1
    runBatches(1);
    // 7.943282 is 10^(18/20), a gain of 18 dB at the top of the level key.
    EXPECT_NEAR(get("T_InternalInputGain"), 7.943282f, 1e-4);
    EXPECT_FLOAT_EQ(get("T_outAudioGain"), 0.5f);
    EXPECT_FLOAT_EQ(get("T_SrcOutGain"), 1.0f);
    EXPECT_NEAR(get("T_AudioPeakBufMsPP"), 16.666668f, 1e-5);
    // The key goes back to -1 although the slot does not exist, and the last fingerprint stays
    // invalid.
    EXPECT_EQ(get("T_SetLastFingerprintFromHistory"), -1.0f);
    EXPECT_FALSE(fBlock->getLastFingerprint().fValid);
    EXPECT_TRUE(has("T_AudioPeakBufTrig_1")); // "wsize" missing: one slot
}

TEST_F(TransientTrig, GoesIdleAfterTheDelayedAudioAndTheNoteOff)
{
    build(hitTrain({{2000, 0.5f}}), "wsize,4", 8000);
    runBatches(4000 / 64, true);
    fSource->sound(0.0f, fBatch * 64);
    // The hit at frame 2000 lies in batch 31, so its note is due around batch 100, well after the
    // input went silent at batch 62. The block must stay awake until then and be idle by batch
    // 161.
    runBatches(69 + 30, true);
    EXPECT_TRUE(fBlock->isIdle());
    ASSERT_EQ(noteOns().size(), 1u);
    EXPECT_EQ(fEvents.back().fEvent.fStatus, 0x80);
}
