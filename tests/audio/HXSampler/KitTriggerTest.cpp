// Kit-piece MIDI handling against stacks of our own served by a double of the
// sample services and a real voice pool: which triggers pedals and notes make, which
// entries are skipped, the layer and gain each entry asks for.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "AllocCounter.h"
#include "FakeSampleServices.h"
#include "HXSampler/KitTrigger.h"
#include "KitStackFakes.h"
#include "KitVoiceTestSupport.h"

namespace {

using namespace Block;
using PlugWrap::cMidiEvent;
using HXSamplerTest::cFakeStack;

/// A source that says its head is not resident and counts requests.
class cColdSource final : public iAESampleDataSupplier
{
public:
    const std::string& GetName() const override { return fName; }
    bool IsMono() const override { return false; }
    int32_t GetLength() const override { return 100000; }
    float GetSampleRate() const override { return 44100.0f; }
    int32_t AlignPosition(int32_t iPosition) const override { return iPosition; }
    // Stays not resident even after a request, so an attempt to play this source has to take the
    // requesting path.
    bool IsRangeLoaded(int32_t, int32_t) override { return false; }
    bool RequestRange(int32_t iPriority, int32_t iStart, int32_t iCount) override
    {
        fRequests.push_back({iPriority, iStart, iCount});
        return true;
    }
    int32_t ReadStereo(int32_t, int32_t iCount, float*, float*) override { return iCount; }
    float GetLevelAt(int32_t) const override { return 0.0f; }
    int32_t GetPeakPosition() const override { return 0; }
    int32_t AddUsers(int32_t iDelta) override { return iDelta; }
    int32_t RunLoadJob(const cAESampleLoadJob&, int32_t) override { return 0; }
    void Unload(uint32_t) override {}

    std::string fName = "cold";
    std::vector<std::array<int32_t, 3>> fRequests;
};

// Kit pieces of the fixture per kind and the stack key of stroke index i.
constexpr int32_t kMainId = 7;
constexpr int32_t kReleaseId = 9;
constexpr int32_t kPedalDownId = 8;
constexpr int32_t kNoisesId = 5;
constexpr int32_t kStrokes = 8;
// Stroke index 0 is key 20 and index 7 is key 27; the same numbers end the stack names, as in
// main20.
int32_t strokeKey(int32_t iIndex) { return 20 + iIndex; }

// The low four bits of the status carry the channel, so 0x90 is a note-on on the first channel and
// 0xB3 a controller on the fourth.
cMidiEvent kitEvent(uint8_t iStatus, uint8_t iData1, uint8_t iData2, int32_t iTime = 0)
{
    cMidiEvent event;
    event.fTime = iTime;
    event.fStatus = iStatus;
    event.fData1 = iData1;
    event.fData2 = iData2;
    return event;
}

// Runs a real trigger and voice pool over fake stacks. SetUp() makes the stacks and parameter rows
// once per test; restart() makes the configuration, slot, pool and trigger afresh. Events go in
// through send(), and results are read from the pool's voices with started() and lastStarted(), or
// from the fields of a stack found by name.
class KitTrigger : public ::testing::Test
{
protected:
    /// Slot "Kick" with strokes 20..27; notes 60 and 62 play strokes 0 and 1
    /// (groups 'A' and 'B'); pedal pseudo-notes 1..6 play strokes 2..7.
    void SetUp() override
    {
        const std::pair<int32_t, const char*> kinds[] = {
            {kMainId, "main"}, {kReleaseId, "rel"}, {kPedalDownId, "pd"}, {kNoisesId, "noise"}};
        for (const auto& [id, name] : kinds)
        {
            fSet.fKitPieceIds.insert(id);
            // Four kinds times eight strokes give 32 stacks, named from main20 to noise27, so the
            // name of a started voice's stack tells both kind and stroke.
            for (int32_t i = 0; i < kStrokes; ++i)
                addStack(id, strokeKey(i), std::string(name) + std::to_string(strokeKey(i)));
        }
        // Copies the filled set, so this has to follow the loop: a stack added to fSet later would
        // not be in the copy. The stacks themselves are shared, which lets a test change one
        // through fStacks.
        fServices->fStacks = std::make_shared<sKitPieceStackSet>(fSet);
        fModel.fInfo.fGlobals = fServices;
        fIds.fPitchBend = row("PitchBend");
        fIds.fTraceFilenames = row("HS_TraceFilenames");
        for (int n = 0; n < kKPNotes; ++n)
            fIds.fNoteTuning[n] = row("HS_NoteTuning_" + std::to_string(n));
        fClosedFader = row("ClosedFader");
        restart();
    }

    /// Slot "Kick" with strokes 20..27 and the main, release, pedal-down and
    /// noise kit pieces selected; notes 60 and 62 play strokes 0 and 1
    /// (groups 'A' and 'B'); pedal pseudo-notes 1..6 play strokes 2..7. A
    /// fresh pool and MIDI state. Table cases start again from here.
    void restart()
    {
        // The trigger was built on the pool and the slots, so it goes first, then the pool, and
        // only then the slots and the configuration.
        fTrigger.reset();
        fPool.reset();
        fSlots.clear();
        fConfig = scAEGlobals{};
        std::vector<int> keys;
        for (int32_t i = 0; i < kStrokes; ++i)
            keys.push_back(strokeKey(i));
        auto slot = HXSamplerTest::makeSlot("Kick", keys);
        fConfig.fSlots.push_back(slot);
        fConfig.fGroupNames = {"all"};
        entry(60, 0) = plain(0, 'A');
        entry(62, 0) = plain(1, 'B');
        // Pseudo-note 1 gets stroke 2, key 22, and pseudo-note 6 gets stroke 7, key 27, the last
        // one in the slot's list.
        for (int pseudo = 1; pseudo <= 6; ++pseudo)
            entry(pseudo, 0) = plain(1 + pseudo, 0);
        // The stacks outlive a restart, so alternatives and commit counts left by an earlier case
        // must be cleared here.
        for (auto& [name, made] : fStacks)
            made->reset();

        fSlots.push_back(std::shared_ptr<cAEKPSlotParams>(fModel.make(slot).release()));
        const int32_t ids[] = {kMainId, kReleaseId, kPedalDownId, kNoisesId};
        for (int32_t kind = 0; kind < kKPKinds; ++kind)
        {
            // Selecting a kit piece takes two steps, the id and then the stack pointer for it.
            // After the first step alone the kind is still switching and its notes are skipped,
            // which one of the skip cases relies on.
            params().UpdateKitPieceId(kind, float(ids[kind]));
            params().UpdateStacksPointer(kind);
        }
        fPool = std::make_unique<cAEKPVoicePool>(fConfig);
        fPool->SetSampleRate(44100.0f);
        // All three limits are the full pool size, so the allocation test can expect every voice
        // of the pool to be in use.
        fPool->fTotalVoices = kKPPoolVoices;
        fPool->fMinActiveVoices = kKPPoolVoices;
        fPool->fMaxActiveVoices = kKPPoolVoices;
        fTrigger = std::make_unique<cAEKPTrigger>(fConfig, fSlots, *fPool, fServices, *fModel.fStore, fIds);
    }

    static cAEKPKeyMapEntry plain(int32_t iStroke, int32_t iGroup)
    {
        cAEKPKeyMapEntry made;
        made.fSlot = 0;
        made.fStrokeIndex = iStroke;
        made.fGroup = iGroup;
        made.fVoiceStealingGroup = 0;
        return made;
    }
    // Refers into the configuration the trigger already works on, so a change made after restart()
    // counts for the next event.
    cAEKPKeyMapEntry& entry(int iNote, int iIndex) { return fConfig.fKeyMap[iNote][iIndex]; }
    cAEKPSlotParams& params() { return *fSlots[0]; }
    /// A float row, found or made, at 0.
    int32_t row(const std::string& iName)
    {
        // A negative id means the name is not known yet. The value is set to 0 in both cases, so a
        // row the model already had loses its former value.
        int32_t id = fModel.fStore->nameToId(iName.c_str());
        if (id < 0)
            id = fModel.fStore->create(iName.c_str(), Model::kTypeFloat);
        fModel.fStore->setFloat(id, 0.0f);
        return id;
    }

    cFakeStack& addStack(int32_t iId, int32_t iKey, const std::string& iName)
    {
        auto stack = std::make_shared<cFakeStack>(iName, std::vector<PevrelTest::cRawSource*>{&fSource, &fSecond});
        fSet.fStacks[iId][iKey] = stack;
        // A plain pointer for lookup by name; fSet shares ownership and keeps the stack alive.
        fStacks[iName] = stack.get();
        return *stack;
    }
    cFakeStack& stack(const std::string& iName) { return *fStacks.at(iName); }

    void send(const cMidiEvent& iEvent) { fTrigger->HandleMidiEvent(iEvent, fEngine); }

    /// The voices started so far, in start order, as "<stack>/<mode>".
    std::vector<std::string> started()
    {
        std::vector<std::string> out;
        // Stops at the first inactive voice, so it relies on the pool filling its voices from 0
        // upwards and on none having ended in between. The cast below holds because addStack()
        // makes nothing but cFakeStack.
        for (int v = 0; v < kKPPoolVoices && fPool->voice(v).fActive; ++v)
        {
            const cAEKPVoice& voice = fPool->voice(v);
            out.push_back(static_cast<cFakeStack*>(voice.fStack.get())->fName + "/" + std::to_string(voice.fMode));
        }
        return out;
    }
    const cAEKPVoice& lastStarted()
    {
        int v = 0;
        // Walks to the last voice of the unbroken active run. With nothing started it still
        // returns voice 0, so a test that may have no voice must check started() first.
        while (v + 1 < kKPPoolVoices && fPool->voice(v + 1).fActive)
            ++v;
        return fPool->voice(v);
    }

    // Members are destroyed in reverse order, so the trigger goes before the pool, and the pool
    // before the slots, the configuration and the raw sources its voices play.
    std::shared_ptr<PevrelTest::cFakeSampleServices> fServices = std::make_shared<PevrelTest::cFakeSampleServices>();
    sKitPieceStackSet fSet;
    std::map<std::string, cFakeStack*> fStacks;
    PevrelTest::cRawSource fSource = PevrelTest::cRawSource::ramp(100000, 0.25f);
    PevrelTest::cRawSource fSecond = PevrelTest::cRawSource::ramp(100000, 0.5f);
    HXSamplerTest::cSlotModel fModel;
    scAEGlobals fConfig;
    std::vector<std::shared_ptr<cAEKPSlotParams>> fSlots;
    std::unique_ptr<cAEKPVoicePool> fPool;
    sAEKPTriggerIds fIds;
    sAEKPEngineFrame fEngine;
    std::unique_ptr<cAEKPTrigger> fTrigger;
    int32_t fClosedFader = -1;
};

struct sPedalCase
{
    const char* fName;
    std::vector<cMidiEvent> fEvents;
    std::vector<std::string> fStarted;
};

// The expected lists show which pseudo-notes a pedal plays: sustain 1 and 2 (noise22, noise23),
// sostenuto 3 and 4, soft 5 and 6, in reverse order when it goes up. A note struck under sustain
// starts its pedal-down layer before its main voice, and a held release sounds before the noises
// of the rising pedal.
TEST_F(KitTrigger, NotesAndPedalsTriggerTheirKindsInOrder)
{
    const uint8_t on = 0x90, off = 0x80, cc = 0xB0;
    // The pedals switch between 63 and 64: 100 followed by 127 is one press, and 10 followed by 0
    // one release.
    const sPedalCase cases[] = {
        {"note on then off", {kitEvent(on, 60, 100), kitEvent(off, 60, 0)}, {"main20/0", "rel20/0"}},
        {"velocity 0 is a note-off", {kitEvent(on, 60, 100), kitEvent(on, 60, 0)}, {"main20/0", "rel20/0"}},
        {"sustain holds the release until the pedal goes up",
         {kitEvent(cc, 64, 127), kitEvent(on, 60, 100), kitEvent(off, 60, 0), kitEvent(cc, 64, 0)},
         {"noise22/3", "noise23/3", "pd20/2", "main20/0", "rel20/0", "noise23/3", "noise22/3"}},
        {"a pedal message on the same side triggers nothing",
         {kitEvent(cc, 64, 100), kitEvent(cc, 64, 127), kitEvent(cc, 64, 10), kitEvent(cc, 64, 0)},
         {"noise22/3", "noise23/3", "noise23/3", "noise22/3"}},
        {"a key held at the pedal's release is not released",
         {kitEvent(cc, 64, 127), kitEvent(on, 60, 100), kitEvent(off, 60, 0), kitEvent(on, 60, 90), kitEvent(cc, 64, 0)},
         {"noise22/3", "noise23/3", "pd20/2", "main20/0", "pd20/2", "main20/0", "noise23/3", "noise22/3"}},
        {"sostenuto keeps only keys down when pressed",
         {kitEvent(on, 60, 100), kitEvent(cc, 66, 127), kitEvent(on, 62, 100), kitEvent(off, 60, 0), kitEvent(off, 62, 0),
          kitEvent(cc, 66, 0)},
         {"main20/0", "noise24/3", "noise25/3", "main21/0", "rel21/0", "rel20/0", "noise25/3", "noise24/3"}},
        {"soft pedal", {kitEvent(cc, 67, 64), kitEvent(cc, 67, 63)}, {"noise26/3", "noise27/3", "noise27/3", "noise26/3"}},
        {"a data byte above 127 is ignored",
         {kitEvent(on, 60, 200), kitEvent(cc, 64, 200), kitEvent(on, 200, 100), kitEvent(cc, 200, 100)},
         {}},
        {"other channels keep their own pedals",
         {kitEvent(cc | 1, 64, 127), kitEvent(on, 60, 100), kitEvent(off, 60, 0)},
         {"noise22/3", "noise23/3", "main20/0", "rel20/0"}},
    };
    for (const sPedalCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        restart();
        for (const cMidiEvent& event : c.fEvents)
            send(event);
        EXPECT_EQ(started(), c.fStarted);
    }
}

TEST_F(KitTrigger, SustainUpReleasesThePedalDownLayer)
{
    send(kitEvent(0xB0, 64, 127));
    send(kitEvent(0x90, 60, 100));
    // Voices 0 and 1 are the two noises of the pedal going down, voice 2 is the pedal-down layer
    // and voice 3 the main voice. The check of the group key stops the test if that order changes.
    const cAEKPVoice& layer = fPool->voice(2);
    ASSERT_EQ(layer.fGroupKey, -10);
    EXPECT_FALSE(layer.fReleased);
    send(kitEvent(0xB0, 64, 0));
    EXPECT_TRUE(layer.fReleased);
    EXPECT_FALSE(fPool->voice(3).fReleased) << "the plain voice of the held note goes on";
}

TEST_F(KitTrigger, ResetAllControllersKeepsVolumeAndPanAndCentresTheBend)
{
    fModel.fStore->setFloat(fIds.fPitchBend, 0.9f);
    send(kitEvent(0xB3, 1, 90));
    send(kitEvent(0xB3, 7, 20));
    send(kitEvent(0xB3, 121, 5));
    // Controller 1 drops from 90 to 0. Controller 7 was sent 20 but reads 100 afterwards, and
    // controller 10, never sent, reads 64. Controller 121 keeps its own data byte, 5, so it is
    // stored after the reset and not wiped by it.
    EXPECT_EQ(fTrigger->fControllers[3][1], 0);
    EXPECT_EQ(fTrigger->fControllers[3][7], 100);
    EXPECT_EQ(fTrigger->fControllers[3][10], 64);
    EXPECT_EQ(fTrigger->fControllers[3][121], 5);
    EXPECT_EQ(fModel.fStore->getFloat(fIds.fPitchBend), 0.5f);
    // With no note sounding, neither message may start a voice, not even a release layer.
    send(kitEvent(0xB0, 123, 0));
    send(kitEvent(0xB0, 120, 0));
    EXPECT_EQ(started(), std::vector<std::string>{});
}

TEST_F(KitTrigger, AllSoundOffReleasesEveryVoice)
{
    send(kitEvent(0x90, 60, 100));
    send(kitEvent(0x90, 62, 100));
    // No note-off is sent before this, so the controller alone must have released both voices.
    send(kitEvent(0xB0, 120, 0));
    EXPECT_TRUE(fPool->voice(0).fReleased);
    EXPECT_TRUE(fPool->voice(1).fReleased);
}

struct sSkipCase
{
    const char* fName;
    // A plain function pointer, so the lambdas cannot capture; whatever a case changes reaches it
    // as an argument, the last one being the id of a fader at 0.
    void (*fArrange)(cAEKPSlotParams&, cAEKPKeyMapEntry&, cAEKPTrigger&, int32_t);
};

TEST_F(KitTrigger, EntriesThatCannotSoundAreSkipped)
{
    // Note 60 plays stroke 0, key 20, and each case breaks one condition for that. A top of range
    // of 19 leaves key 20 out, a transposition of 120 gives 140, above 127, and one of -3 gives
    // 17, where no stack exists.
    const sSkipCase cases[] = {
        {"another MIDI channel", [](cAEKPSlotParams&, cAEKPKeyMapEntry& e, cAEKPTrigger&, int32_t) { e.fChannel = 2; }},
        {"muted", [](cAEKPSlotParams& s, cAEKPKeyMapEntry&, cAEKPTrigger&, int32_t) { s.fMute = true; }},
        {"another slot soloed", [](cAEKPSlotParams&, cAEKPKeyMapEntry&, cAEKPTrigger& t, int32_t) { t.fAnySolo = true; }},
        {"no channel used", [](cAEKPSlotParams& s, cAEKPKeyMapEntry&, cAEKPTrigger&, int32_t) { s.fAnyChannelUsed = false; }},
        {"kit piece still switching",
         [](cAEKPSlotParams& s, cAEKPKeyMapEntry&, cAEKPTrigger&, int32_t) { s.UpdateKitPieceId(kKPKindMain, 5.0f); }},
        {"above the note range",
         [](cAEKPSlotParams& s, cAEKPKeyMapEntry&, cAEKPTrigger&, int32_t) { s.fNoteRangeHigh = strokeKey(0) - 1; }},
        {"transposed past 127", [](cAEKPSlotParams& s, cAEKPKeyMapEntry&, cAEKPTrigger&, int32_t) { s.fNoteTranspose = 120; }},
        {"transposed onto a key without stack",
         [](cAEKPSlotParams& s, cAEKPKeyMapEntry&, cAEKPTrigger&, int32_t) { s.fNoteTranspose = -3; }},
        {"unknown stroke type", [](cAEKPSlotParams& s, cAEKPKeyMapEntry&, cAEKPTrigger&, int32_t) {
             // The transposition is 22, so -1 + 22 lands on key 21, which has a stack. The note is
             // therefore skipped only if the key is tested for -1 before it is transposed.
             const_cast<cAEKPSlot&>(s.getSlot()).fStrokeKeys[0] = -1;
             s.fNoteTranspose = strokeKey(1) + 1;
         }},
        {"stroke index past the slot's list",
         [](cAEKPSlotParams&, cAEKPKeyMapEntry& e, cAEKPTrigger&, int32_t) { e.fStrokeIndex = kStrokes; }},
        {"gain fader at 0", [](cAEKPSlotParams&, cAEKPKeyMapEntry& e, cAEKPTrigger&, int32_t iClosed) { e.fGainParamId = iClosed; }},
        {"gain not finite", [](cAEKPSlotParams&, cAEKPKeyMapEntry& e, cAEKPTrigger&, int32_t) {
             // Controller 7 stands at 100 unless sent. Whether 100/127 or its inverse 27/127 is
             // raised to the power -1000, the result is too large for a float.
             e.fCCNumber = 7;
             e.fCCGamma = -1000.0f;
             e.fCCInvert = true;
         }},
    };
    for (const sSkipCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        restart();
        // Must follow restart(), which would otherwise undo the arrangement.
        c.fArrange(params(), entry(60, 0), *fTrigger, fClosedFader);
        send(kitEvent(0x90, 60, 100));
        EXPECT_EQ(started(), std::vector<std::string>{});
    }
}

TEST_F(KitTrigger, ANoteWhoseSampleHeadIsNotResidentRequestsItAndStartsNothing)
{
    cColdSource cold;
    // Both alternatives are replaced, so no resident source is left to fall back on, whichever one
    // is chosen.
    stack("main20").fLayer.fAlternatives[0][0] = &cold;
    stack("main20").fLayer.fAlternatives[1][0] = &cold;
    send(kitEvent(0x90, 60, 100));
    EXPECT_EQ(started(), std::vector<std::string>{});
    ASSERT_EQ(cold.fRequests.size(), 1u);
    // The numbers are priority, start and count: 32768 frames from the very beginning of the
    // sample.
    EXPECT_EQ(cold.fRequests[0], (std::array<int32_t, 3>{2, 0, 32768}));
    // The flag is raised by a voice that starts, as the softest-note test shows, so it has to stay
    // down here.
    EXPECT_FALSE(fTrigger->fPitchDirty);
}

TEST_F(KitTrigger, ALinkedEntrySoundsOnlyAfterItsPlainEntryAndSharesItsGain)
{
    const int32_t fader = fModel.fStore->create("Fader", Model::kTypeFloat);
    entry(60, 0).fGainParamId = fader;
    entry(60, 1) = plain(1, 'C');
    entry(60, 1).fLinkedToPrevious = true;
    // The controller is never sent in this test, so its initial value counts.
    entry(60, 1).fCCNumber = 7; // 100 of 127
    fModel.fStore->setFloat(fader, 0.0f);
    send(kitEvent(0x90, 60, 127));
    EXPECT_EQ(started(), std::vector<std::string>{}) << "the plain entry's fader is closed";

    fModel.fStore->setFloat(fader, 1.0f);
    send(kitEvent(0x90, 60, 127));
    ASSERT_EQ(started(), (std::vector<std::string>{"main20/0", "main21/0"}));
    // Both voices share velocity and fader, so these cancel in the quotient and leave the linked
    // entry's own factor, 100/127 or about 0.787.
    EXPECT_NEAR(fPool->voice(1).fGain / fPool->voice(0).fGain, 100.0f / 127.0f, 1e-5f);
}

TEST_F(KitTrigger, TheSoftestNotePicksItsLayerAboveZeroAndGetsTheCurvedAmplitude)
{
    params().fTrigStyle = 0;
    params().fLayerByVelMin = 0.0f;
    params().fLayerByVelMax = 1.0f;
    params().fAmpByVelMin = 0.2f;
    params().fAmpByVelMax = 0.9f;
    params().fAmpByVelCurve = 0.3f;
    // The offset is in decibels and is taken back by the gain: -6 gives a factor of 10^(6/20),
    // about 1.995.
    stack("main20").fTopOffset = -6.0f;
    send(kitEvent(0x90, 60, 1));
    ASSERT_EQ(started().size(), 1u);
    EXPECT_FLOAT_EQ(stack("main20").fPickedLevel, 1.0f / 127.0f);
    // The curve gives about 0.202 here; squared that is 0.041, and with the offset's factor the
    // voice's gain is about 0.082.
    const float a = KPVelocityCurve(1.0f / 127.0f, 0.2f, 0.9f, 0.3f);
    EXPECT_NEAR(lastStarted().fGain, a * a * std::pow(10.0f, 6.0f / 20.0f), 1e-6f);
    EXPECT_TRUE(fTrigger->fPitchDirty);
}

TEST_F(KitTrigger, OtherTrigStylesPickByVelocityAndTheRateTakesTuningAndShift)
{
    params().fTrigStyle = 2;
    stack("main20").fVelocityGain = 0.25f;
    stack("main20").fPitch = 1.5;
    // Twelve semitones double the rate, so the stack's pitch of 1.5 becomes 3.0 before the slot's
    // shift. The tuning row belongs to the played note 60, not to stroke key 20.
    fModel.fStore->setFloat(fIds.fNoteTuning[60], 12.0f);
    send(kitEvent(0x90, 60, 77));
    EXPECT_EQ(stack("main20").fPickedVelocity, 77);
    EXPECT_FLOAT_EQ(lastStarted().fGain, 0.25f);
    EXPECT_DOUBLE_EQ(lastStarted().fBaseRate, 3.0 * params().fRateShiftFactor);
}

TEST_F(KitTrigger, AlternativesFollowUseAltsAndTheLayerVelocityRange)
{
    // Makes the second source current, so playing it can be told from falling back to alternative
    // 0.
    stack("main20").fLayer.fCurrent = 1;
    params().fUseAlts = true;
    send(kitEvent(0x90, 60, 100));
    EXPECT_EQ(lastStarted().fMain.fStream.fSource, &fSecond);
    EXPECT_EQ(stack("main20").fLayer.fCommits, 1);

    // Without alternatives the voice takes alternative 0 although the current one is still 1, and
    // the commit count stays at 1 because nothing is committed.
    params().fUseAlts = false;
    params().fLayerByVelMin = 1.0f;
    params().fLayerByVelMax = 1.0f;
    send(kitEvent(0x90, 60, 100));
    EXPECT_EQ(lastStarted().fMain.fStream.fSource, &fSource) << "alternative 0";
    EXPECT_EQ(stack("main20").fLayer.fCommits, 1);
}

TEST_F(KitTrigger, AReleaseWithNoSoundingVoiceStartsAtGainZeroAndChokesTheNote)
{
    // Nothing precedes this note-off, so the release layer has no voice to take its level from; it
    // starts all the same, at gain 0, and takes up voice 0.
    send(kitEvent(0x80, 60, 64));
    ASSERT_EQ(started(), std::vector<std::string>{"rel20/0"});
    EXPECT_EQ(lastStarted().fGain, 0.0f);

    send(kitEvent(0x90, 62, 100));
    send(kitEvent(0x80, 62, 64));
    // Voice 1 is the main voice of note 62 and voice 2 its release, which is audible this time
    // because the note was still sounding.
    EXPECT_TRUE(fPool->voice(1).fChoking) << "the release chokes the note it ends";
    EXPECT_GT(fPool->voice(2).fGain, 0.0f);
}

struct sCurveCase
{
    float fX, fLo, fHi, fCurve, fExpected;
};

TEST(KitTriggerCurves, VelocityCurveHasNoHoleAtItsEnds)
{
    // The last case spells the curve out as c*x / ((2c - 1)*x + 1 - c), here 0.5. That is 0/0 at x
    // = 0 with c = 1 and at x = 1 with c = 0, and the first two cases want the low and the high
    // end there. Curves of 7 and -3 act as 1 and 0, an x below 0 as 0.
    const sCurveCase cases[] = {
        {0.0f, 0.2f, 0.8f, 1.0f, 0.2f},  {1.0f, 0.2f, 0.8f, 0.0f, 0.8f}, {0.5f, 0.2f, 0.8f, 0.5f, 0.5f},
        {0.3f, 0.4f, 0.4f, 0.9f, 0.4f},  {0.5f, 0.0f, 1.0f, 7.0f, 1.0f}, {0.5f, 0.0f, 1.0f, -3.0f, 0.0f},
        {-0.1f, 0.1f, 0.9f, 0.5f, 0.1f}, {0.25f, 0.0f, 1.0f, 0.75f, 0.75f * 0.25f / (0.5f * 0.25f + 0.25f)},
    };
    for (const sCurveCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.fX << " " << c.fCurve);
        EXPECT_NEAR(KPVelocityCurve(c.fX, c.fLo, c.fHi, c.fCurve), c.fExpected, 1e-6f);
    }
    // The blend response is held to the same two corners: 1 stays 1 against a second argument of
    // 0, and 0 stays 0 against 1.
    EXPECT_FLOAT_EQ(KPBlendResponse(1.0f, 0.0f), 1.0f);
    EXPECT_FLOAT_EQ(KPBlendResponse(0.0f, 1.0f), 0.0f);
}

TEST_F(KitTrigger, FullKeyListsOnAFullPoolAllocateNothing)
{
    // Every entry of the note is used, so one key press asks for kKPKeyMapEntries voices; the
    // modulo keeps each stroke within the slot's eight.
    for (int i = 0; i < kKPKeyMapEntries; ++i)
        entry(60, i) = plain(i % kStrokes, 'A');
    // These rounds fill the pool and get first-time allocations over with before the counting
    // scope opens.
    for (int i = 0; i < 20; ++i)
    {
        send(kitEvent(0x90, 60, 100));
        send(kitEvent(0x80, 60, 100));
    }
    PevrelTest::AllocationScope scope;
    for (int i = 0; i < 20; ++i)
    {
        send(kitEvent(0xB0, 64, 127));
        // Velocities run from 1 to 115 and never reach 0, which would turn the message into a
        // note-off. With the pedal around it, each round passes through noise, pedal-down, main
        // and release layers.
        send(kitEvent(0x90, 60, uint8_t(1 + i * 6)));
        send(kitEvent(0x80, 60, 64));
        send(kitEvent(0xB0, 64, 0));
    }
    EXPECT_EQ(scope.count(), 0u);
    // Shows that the counted rounds did run against a pool with no free voice, the case in which
    // room for new voices has to be made.
    EXPECT_EQ(fPool->CountVoices(true), kKPPoolVoices);
}

} // namespace
