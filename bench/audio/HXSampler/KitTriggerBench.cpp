// The kit-piece trigger: one note whose keymap list is full (24 entries, each
// starting a voice on a 200-voice pool that steals once it is full), over
// stacks of our own served by the framework globals.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "../../support/BenchProductTree.h"
#include "HXSampler/KitTrigger.h"
#include "KitStackFakes.h"
#include "Resources/Catalog/ScanForResources.h"
#include "Resources/Globals/PevrelGlobals.h"

namespace {

using namespace Block;

// Times the trigger's handling of a note-on, on a rig built once before the loop. The rig hands a
// set of fake stacks to the framework globals, points one slot at them, then builds the pool and
// trigger on top. This id files the stacks in the set and is later given to the slot, so both must
// use the same one.
constexpr int32_t kKitPiece = 7;

class cTriggerRig
{
public:
    cTriggerRig()
    {
        fTree.start();
        fGlobals = getPevrelGlobals();
        std::vector<int> keys;
        sKitPieceStackSet set;
        set.fKitPieceIds.insert(kKitPiece);
        for (int i = 0; i < kKPKeyMapEntries; ++i)
        {
            // The slot's keys and the stack map use the same numbers: position 5 in keys holds 25,
            // and the map holds stack s5 at 25.
            keys.push_back(20 + i);
            auto stack = std::make_shared<HXSamplerTest::cFakeStack>(
                "s" + std::to_string(i), std::vector<PevrelTest::cRawSource*>{&fSource, &fSource});
            set.fStacks[kKitPiece][20 + i] = stack;
        }
        auto shared = std::make_shared<sKitPieceStackSet>(set);
        fGlobals->runKitPieceLoad([shared] { return shared; });
        fModel.fInfo.fGlobals = fGlobals;

        auto slot = HXSamplerTest::makeSlot("Kick", keys);
        fConfig.fSlots.push_back(slot);
        fConfig.fGroupNames = {"all"};
        for (int i = 0; i < kKPKeyMapEntries; ++i)
        {
            cAEKPKeyMapEntry& entry = fConfig.fKeyMap[60][i];
            entry.fSlot = 0;
            entry.fStrokeIndex = i;
            // With 24 entries the groups run from A to X, one each, while all entries share voice
            // stealing group 0, the only index in fGroupNames.
            entry.fGroup = 'A' + i;
            entry.fVoiceStealingGroup = 0;
        }
        fSlots.push_back(std::shared_ptr<cAEKPSlotParams>(fModel.make(slot).release()));
        fSlots[0]->UpdateKitPieceId(kKPKindMain, float(kKitPiece));
        fSlots[0]->UpdateStacksPointer(kKPKindMain);
        fPool = std::make_unique<cAEKPVoicePool>(fConfig);
        fPool->SetSampleRate(48000.0f);
        fPool->fTotalVoices = kKPPoolVoices;
        fPool->fMinActiveVoices = 64;
        fPool->fMaxActiveVoices = 128;
        fTrigger = std::make_unique<cAEKPTrigger>(fConfig, fSlots, *fPool, fGlobals, *fModel.fStore, fIds);
        fEngine.fSampleRate = 48000.0f;
    }
    // Users go before what they were built on: the trigger took references to the pool and the
    // slots. fTree is declared first, so it is destroyed last.
    ~cTriggerRig()
    {
        fTrigger.reset();
        fPool.reset();
        fSlots.clear();
        fGlobals.reset();
    }

    PevrelBench::cProductTree fTree;
    std::shared_ptr<iPevrelGlobals> fGlobals;
    PevrelTest::cRawSource fSource = PevrelTest::cRawSource::ramp(200000, 0.1f);
    HXSamplerTest::cSlotModel fModel;
    scAEGlobals fConfig;
    std::vector<std::shared_ptr<cAEKPSlotParams>> fSlots;
    std::unique_ptr<cAEKPVoicePool> fPool;
    sAEKPTriggerIds fIds;
    sAEKPEngineFrame fEngine;
    std::unique_ptr<cAEKPTrigger> fTrigger;
};

void BM_KitTrigger_NoteOn24Entries(benchmark::State& ioState)
{
    cTriggerRig rig;
    PlugWrap::cMidiEvent on;
    on.fStatus = 0x90;
    on.fData1 = 60;
    int velocity = 1;
    // No note-off is sent and nothing is rendered between notes, so by the ninth note 9 x 24 = 216
    // starts have been asked of 200 voices.
    for (auto _ : ioState)
    {
        // Runs 2 to 127, then 1, as 127 % 127 + 1 = 1. It never gives 0, which MIDI reads as a
        // note-off.
        velocity = velocity % 127 + 1;
        on.fData2 = uint8_t(velocity);
        rig.fTrigger->HandleMidiEvent(on, rig.fEngine);
    }
    benchmark::DoNotOptimize(rig.fPool->voice(0).fGain);
}
BENCHMARK(BM_KitTrigger_NoteOn24Entries);

} // namespace
