/*
 * Checks which voice a kit-piece pool starts, culls, steals or drops for a note, and how the
 * choke, release and velocity calls pick out the voices of one group. A note passes from play()
 * through a key map entry and a set of start arguments into AllocateVoice, which returns the
 * started voice or null. The tests then read flags, scores and counts straight from the pool and
 * its voices. Only the last test renders; in the others the voices stay exactly as the calls left
 * them, so a released voice is still active when it is counted.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <memory>
#include <vector>

#include "AllocCounter.h"
#include "HXSampler/VoicePool.h"
#include "KitVoiceTestSupport.h"

namespace {

using namespace Block;
using PevrelTest::cRawSource;
using PevrelTest::cVoiceBench;

// A pool over the bench's one slot (three strokes, two stealing groups) and
// a source per voice whose level the test chooses.
class cPoolBench : public cVoiceBench
{
public:
    cPoolBench()
    {
        fConfig.fGroupNames = {"Kit", "Cymbals"};
        // Index 0 of this list is the slot that the key map entries refer to with fSlot.
        fConfig.fSlots.push_back(HXSamplerTest::makeSlot());
        fPool = std::make_unique<cAEKPVoicePool>(fConfig);
        fPool->SetSampleRate(44100.0f);
    }

    /// Starts a note whose source has the given linear level.
    cAEKPVoice* play(float iLevel, int32_t iStroke = 0, int32_t iGroup = 0, int32_t iMode = 0, int32_t iStealGroup = 0)
    {
        cRawSource& source = fSources.emplace_back(std::vector<float>(50000, 0.1f), std::vector<float>(50000, 0.1f));
        source.fLevel = iLevel;
        // The new array is value-initialised, so the stack channels after 0 have no source.
        fSourceSets.emplace_back();
        fSourceSets.back()[0] = &source;
        cAEKPKeyMapEntry entry;
        entry.fSlot = 0;
        entry.fStrokeIndex = iStroke;
        entry.fGroup = iGroup;
        entry.fVoiceStealingGroup = iStealGroup;
        sAEKPVoiceStart s = start(fSourceSets.back().data(), 0);
        s.fMode = iMode;
        return fPool->AllocateVoice(entry, s, fEngine);
    }

    // Counts voices that are released but still active, which is how a cull shows before any batch
    // has been rendered.
    int released() const
    {
        int count = 0;
        for (int v = 0; v < fPool->fTotalVoices; ++v)
            count += fPool->voice(v).fActive && fPool->voice(v).fReleased;
        return count;
    }

    scAEGlobals fConfig;
    std::unique_ptr<cAEKPVoicePool> fPool;
    // Deques, because growing one at its end leaves the earlier elements where they are; voices of
    // earlier notes still refer to their sources.
    std::deque<cRawSource> fSources;
    std::deque<std::array<iAESampleDataSupplier*, kKPVoiceStackChannels>> fSourceSets;
};

float dbToLevel(float iDb)
{
    return std::pow(10.0f, iDb / 20.0f);
}

TEST(KitVoicePool, CullingAllowsLessSpreadAsMoreVoicesSound)
{
    struct sCullCase
    {
        const char* fName;
        int32_t fMin, fMax;
        int fLoud;           // voices at 0 dB
        float fQuietDb;      // one more voice at this level, when not 0
        int fExpectReleased; // after one more note
    };
    // In the last row five loud voices meet a limit of 4: the next note releases two, so three old
    // voices and the new one remain unreleased.
    const sCullCase cases[] = {
        {"at 10 voices 45 dB of spread is too much", 4, 16, 9, -45.0f, 1},
        {"at 10 voices 35 dB of spread is allowed", 4, 16, 9, -35.0f, 0},
        {"at 16 voices the quietest always goes", 4, 16, 16, 0.0f, 1},
        {"below the minimum nothing is culled", 4, 16, 2, -200.0f, 0},
        {"a maximum at the minimum culls down below it", 4, 4, 5, 0.0f, 2},
    };
    for (const sCullCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        cPoolBench bench;
        bench.fPool->fMinActiveVoices = c.fMin;
        bench.fPool->fMaxActiveVoices = c.fMax;
        // Room for the largest case, 16 voices and the new note, so no note is stolen or dropped
        // for want of a voice. The minimum of 100 set next lies above this total, which keeps
        // culling off during the set-up.
        bench.fPool->fTotalVoices = 40;
        // Set up without culling, then count from the next note.
        bench.fPool->fMinActiveVoices = 100;
        for (int v = 0; v < c.fLoud; ++v)
            ASSERT_NE(bench.play(1.0f), nullptr);
        cAEKPVoice* quiet = c.fQuietDb != 0.0f ? bench.play(dbToLevel(c.fQuietDb)) : nullptr;
        bench.fPool->fMinActiveVoices = c.fMin;
        // A release during the set-up would otherwise be counted as the work of the next note.
        ASSERT_EQ(bench.released(), 0);
        bench.play(1.0f);
        EXPECT_EQ(bench.released(), c.fExpectReleased);
        if (quiet != nullptr && c.fExpectReleased > 0)
        {
            EXPECT_TRUE(quiet->fReleased);
        }
    }
}

TEST(KitVoicePool, FreeVoicesGoFirstThenReleasedOnesAndOtherwiseTheNoteIsDropped)
{
    cPoolBench bench;
    bench.fPool->fTotalVoices = 3;
    cAEKPVoice* a = bench.play(1.0f);
    cAEKPVoice* b = bench.play(1.0f);
    cAEKPVoice* c = bench.play(1.0f);
    EXPECT_EQ(a, &bench.fPool->voice(0));
    EXPECT_EQ(b, &bench.fPool->voice(1));
    EXPECT_EQ(c, &bench.fPool->voice(2));
    // Three active voices fill the pool and none is released, so there is nothing to take.
    EXPECT_EQ(bench.play(1.0f), nullptr);
    b->Release();
    // The released voice is reused before it has faded out, and the start has to clear its
    // released flag.
    EXPECT_EQ(bench.play(1.0f), b);
    EXPECT_FALSE(b->fReleased);
    EXPECT_EQ(bench.fPool->CountVoices(true), 3);
}

TEST(KitVoicePool, StealScoresWeighCrowdingOfSlotStrokeAndGroup)
{
    cPoolBench bench;
    cAEKPVoice* sameStroke = bench.play(1.0f, 0, 0, 0, 0);
    cAEKPVoice* otherStroke = bench.play(1.0f, 1, 0, 0, 0);
    cAEKPVoice* otherGroup = bench.play(1.0f, 2, 0, 0, 1);
    // The search with true looks among released voices. With all three released, the search with
    // false finds none and returns index -1 with the score 1e11.
    for (cAEKPVoice* v : {sameStroke, otherStroke, otherGroup})
        v->Release();
    const float level = sameStroke->VoiceLevelDb();
    EXPECT_NEAR(level, 20.0f * std::log10(bench.fParams->fLevel), 1e-4);
    // The new note counts once for slot 0 and stroke 0.
    const sAEKPStealCandidate candidate = bench.fPool->FindStealCandidate(true, 0, 0);
    EXPECT_EQ(candidate.fIndex, 0);
    // slot count 4 for all; group 0 has two voices; stroke 0 has the new note too.
    EXPECT_NEAR(candidate.fLowest, level - 3 * 2 - 3 * 4 - 6 * 2, 1e-4);
    // The highest score belongs to otherGroup, alone in its stealing group and on its stroke: it
    // loses 3 + 12 + 6 = 21 dB, against 24 dB for otherStroke and 30 dB for sameStroke.
    EXPECT_NEAR(candidate.fHighest, level - 3 * 1 - 3 * 4 - 6 * 1, 1e-4);
    EXPECT_EQ(bench.fPool->FindStealCandidate(false, 0, 0).fIndex, -1);
    EXPECT_EQ(bench.fPool->FindStealCandidate(false, 0, 0).fLowest, 1e11f);
}

TEST(KitVoicePool, GroupOperationsTouchOnlyTheirGroup)
{
    cPoolBench bench;
    bench.set("EnvFiltersEnable", 1.0f);
    bench.set("AmpEnv_Enable", 1.0f);
    cAEKPVoice* hat = bench.play(1.0f, 0, 'H');
    cAEKPVoice* hat2 = bench.play(1.0f, 1, 'H');
    cAEKPVoice* snare = bench.play(1.0f, 2, 'S');
    // Mode 2 files the voice under group key -10 in place of 'H', so the calls for 'H' below pass
    // it by.
    cAEKPVoice* pedal = bench.play(1.0f, 0, 'H', 2);
    EXPECT_EQ(pedal->fGroupKey, -10);

    bench.fPool->ChokeGroup('H', true, 3.0f);
    EXPECT_TRUE(hat->fChoking && hat2->fChoking);
    EXPECT_EQ(hat->fChokeSpeed, 3.0f);
    EXPECT_FALSE(snare->fChoking || pedal->fChoking);

    // This sends the amplitude envelope into its release segment and lets go of the gate, but does
    // not set the voice's own released flag.
    bench.fPool->ReleaseGroupEnvelopes('S');
    EXPECT_FALSE(snare->fReleased);
    EXPECT_EQ(snare->fAmpEnvState.getSegment(), bench.fParams->fAmpEnv.fReleaseIndex);
    EXPECT_FALSE(snare->fAmpEnvState.isGateHeld());

    float level = 0.0f;
    EXPECT_EQ(bench.fPool->FindLoudestVoice('H', level), nullptr); // both choking
    EXPECT_EQ(bench.fPool->FindLoudestVoice('S', level), snare);

    // With false the same call releases instead of choking, and it reaches voices that are already
    // choking.
    bench.fPool->ChokeGroup('H', false, 1.0f);
    EXPECT_TRUE(hat->fReleased && hat2->fReleased);
    bench.fPool->ReleaseAllVoices();
    EXPECT_TRUE(snare->fReleased && pedal->fReleased);
    EXPECT_EQ(bench.fPool->CountVoices(false), 0);
    EXPECT_EQ(bench.fPool->CountVoices(true), 4);
}

TEST(KitVoicePool, GroupVelocityFollowsTheLoudestVoice)
{
    struct sVelocityCase
    {
        float fDb;
        int32_t fVelocity;
    };
    // A voice that is nearly inaudible still gives 1, since 0 is the answer for a group without
    // voices.
    const sVelocityCase cases[] = {{0.0f, 127}, {-40.0f, 85}, {-80.0f, 1}, {-200.0f, 1}};
    for (const sVelocityCase& c : cases)
    {
        SCOPED_TRACE(c.fDb);
        cPoolBench bench;
        bench.play(dbToLevel(c.fDb), 0, 'T');
        cAEKPVoice* voice = nullptr;
        EXPECT_EQ(bench.fPool->EstimateGroupVelocity('T', voice), c.fVelocity);
        EXPECT_EQ(voice, &bench.fPool->voice(0));
        // The pointer still holds the voice from the call before, so this also shows that a miss
        // resets it to null.
        EXPECT_EQ(bench.fPool->EstimateGroupVelocity('U', voice), 0);
        EXPECT_EQ(voice, nullptr);
    }
}

TEST(KitVoicePool, KeyTrackingScalesTheGainAroundNote60)
{
    cPoolBench bench;
    // At this setting the exponent for stroke 0 is 0.5 * 0.05 * -60 = -1.5, a gain of about 0.032.
    bench.set("Key2Volume", 1.0f);
    cAEKPVoice* low = bench.play(1.0f, 0);
    // The stroke index stands in for the note: 0 is 60 notes below 60.
    EXPECT_NEAR(low->fGain, std::pow(10.0f, 0.5f * 0.05f * -60.0f), 1e-6);
}

TEST(KitVoicePool, TwoHundredVoicesRenderWithoutAllocating)
{
    cPoolBench bench;
    bench.set("EnvFiltersEnable", 1.0f);
    bench.set("Filter_Enable", 1.0f);
    bench.set("FilterHiLo_Enable", 1.0f);
    bench.fPool->fTotalVoices = kKPPoolVoices;
    // With both limits at the pool size, filling the pool culls nothing.
    bench.fPool->fMinActiveVoices = kKPPoolVoices;
    bench.fPool->fMaxActiveVoices = kKPPoolVoices;
    std::vector<cRawSource> raw;
    // The sources are passed on by address, so the vector must not reallocate while it fills.
    raw.reserve(kKPVoiceStackChannels);
    iAESampleDataSupplier* sources[kKPVoiceStackChannels];
    for (int c = 0; c < kKPVoiceStackChannels; ++c)
    {
        raw.push_back(cRawSource::ramp(100000, float(c), 44100.0f, -0.5f));
        sources[c] = &raw.back();
    }
    cAEKPKeyMapEntry entry;
    entry.fSlot = 0;
    entry.fStrokeIndex = 1;
    for (int v = 0; v < kKPPoolVoices; ++v)
        ASSERT_NE(bench.fPool->AllocateVoice(entry, bench.start(sources, v % 64, 1.0 + v * 0.001), bench.fEngine),
                  nullptr);
    // The first batch runs before the allocation count begins.
    bench.fPool->RenderAllVoices(bench.fEngine, bench.fSilent, cVoiceBench::kOutputs, bench.fOutputPtrs);
    PevrelTest::AllocationScope scope;
    for (int batch = 0; batch < 3; ++batch)
        bench.fPool->RenderAllVoices(bench.fEngine, bench.fSilent, cVoiceBench::kOutputs, bench.fOutputPtrs);
    // The pool is full, so the next note needs a released voice to take; releasing, stealing and
    // restarting all fall inside the allocation count.
    bench.fPool->ReleaseAllVoices();
    bench.fPool->AllocateVoice(entry, bench.start(sources, 3), bench.fEngine);
    bench.fPool->RenderAllVoices(bench.fEngine, bench.fSilent, cVoiceBench::kOutputs, bench.fOutputPtrs);
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_EQ(bench.fSilent[0] & 0x1Fu, 0u);
    // The stolen voice gave up its use of the source and took a new one, and the other released
    // voices are still fading, so there is one user per voice.
    EXPECT_EQ(raw[0].fUsers, kKPPoolVoices);
    bench.fPool->SetSampleRate(48000.0f);
    EXPECT_EQ(raw[0].fUsers, 0);
    EXPECT_EQ(bench.fPool->CountVoices(true), 0);
}

} // namespace
