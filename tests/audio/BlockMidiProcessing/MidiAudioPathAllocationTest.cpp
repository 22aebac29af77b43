#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "AllocCounter.h"
#include "Audio/LuaMidiProcessor.h"
#include "BlockMidiProcessing/MidiRows.h"
#include "DrumStrokeTable.h"
#include "MidiTestSupport.h"

namespace {

using MidiTest::midi;

/// How each MIDI block class is made for the chain: arguments and prefix.
struct sMidiBlockSetup
{
    const char* fClass;
    std::string fArguments;
    const char* fPrefix;
    /// A sink emits nothing: it hangs off a source of its own, fed the same
    /// input, instead of sitting in the chain.
    bool fSink = false;
};

class MidiAudioPath : public MidiTest::MidiGraph
{
protected:
    void SetUp() override
    {
        MidiGraph::SetUp();
        Block::registerScriptedMidiBlocks(fFactory);
        useStoreOf(8000);
    }
};

} // namespace

// Every MIDI block class, made by its factory name, in one chain fed a full
// batch of events at the blocks' limits (full trigger lists, a moving hi-hat
// pedal filling the pedal history, chokes that double the output), with
// parameter changes between batches: after a warm-up no batch allocates.
TEST_F(MidiAudioPath, EveryMidiBlockProcessesAFullBatchWithoutAllocating)
{
    const std::string strokeTable = PevrelTest::sDrumStrokeTable::csv(72);
    const std::string drumMap = "MasterMapNoteNr,InternalId,KitPieceSlot\r\n-\r\n36,5,KPS_Kick\r\n38,7,KPS_Snare\r\n";
    const std::vector<sMidiBlockSetup> setups = {
        {"cMidiPlayer", "", "Pl_"},
        {"cMidiFilterMap", strokeTable, "Fm_"},
        {"cMidiTrig", "", "Kt_"},
        {"cMidiRecorder", "", ""},
        {"cMidiNoteCount", drumMap, "Nc_"},
        {"cMidiSustain", "", ""},
        // Transposing every other batch releases every sounding note at once.
        {"cMidiTool", "hasFullFeedback", "Mt_"},
        {"cMidiXMod", "", ""},
        {"cMidiChordTransform", "", "Ch_"},
        // Every event through the script, which keeps a table of notes and
        // builds strings (garbage for its collector) as it goes.
        {"cLuaMidiProcessor", R"(held = {}
            function process(t, s, d1, d2, x)
              held[d1] = s .. ":" .. d2
              cpp:proc("pushMidiEvent", t, s, d1, d2, x)
            end)", "Lm_"},
        {"cMidiToParam", "cc,4,Cp_Targets,Cp_Sources\nnote-on,200,Cp_Targets,Cp_Sources", "Cp_", true},
    };

    // Every MIDI class the factory knows (the scripted one too) must be in the chain.
    Block::cBlockFactory plain;
    std::set<std::string> covered;
    for (const sMidiBlockSetup& s : setups)
        covered.insert(s.fClass);
    for (const auto& entry : fFactory.getClasses())
    {
        if (!plain.hasClass(entry.first))
        {
            EXPECT_EQ(covered.count(entry.first), 1u) << entry.first << " is missing from the chain";
        }
    }

    set("SampleRate", 48000.0f);
    // The player passes its input on and adds a busy slot at a high tempo.
    set("HostTempo", 120.0f);
    set("Pl_HandlesMidiIn", 1.0f);
    set("Pl_LengthPPQ", 3840.0f);
    set("Pl_TempoBPM", 900.0f);
    for (int note = 0; note < 128; ++note)
        set("Fm_MAP_KeyMap_" + std::string(note < 10 ? "00" : (note < 100 ? "0" : "")) + std::to_string(note),
            static_cast<float>(note % 72));
    set("Fm_MAP_ChokeStyle_Cym1", 1.0f);
    set("Fm_MAP_CCHihat_ChickSensitivity", 1.0f);
    set("Fm_MAP_CCHihat_SplashSensitivity", 1.0f);
    // The copier's rows, read when it is made.
    set("Cp_Target", -1.0f);
    set("Cp_Source", 0.0f);
    for (const char* key : {"Cp_Targets", "Cp_Sources"})
    {
        const int32_t id = fStore->create(key, Model::kTypeString);
        const int32_t element = fStore->nameToId(key == std::string("Cp_Targets") ? "Cp_Target" : "Cp_Source");
        fStore->setString(id, reinterpret_cast<const char*>(&element), sizeof(element));
    }
    auto src = midiSource("src");
    std::vector<std::shared_ptr<BlockTest::cTestMidiSource>> sinkSources;
    std::string previous = "src";
    for (const sMidiBlockSetup& s : setups)
    {
        const std::string name = std::string(s.fClass).substr(1);
        fRoot->addBlock(name, fFactory.create(info(name, s.fClass, s.fArguments, s.fPrefix)));
        if (s.fSink)
        {
            sinkSources.push_back(midiSource("src" + name));
            sinkSources.back()->fEvents.reserve(Block::kReservedMidiEvents);
            fRoot->connect("src" + name + ".outMidi", name + ".inMidi");
            fRoot->connect(name + ".outMidi", "outMidi");
            continue;
        }
        fRoot->connect(previous + ".outMidi", name + ".inMidi");
        previous = name;
    }
    fRoot->connect(previous + ".outMidi", "outMidi");
    // The chord transform's chord input hears the same batch as a held chord.
    sinkSources.push_back(midiSource("srcChord"));
    sinkSources.back()->fEvents.reserve(Block::kReservedMidiEvents);
    fRoot->connect("srcChord.outMidi", "MidiChordTransform.inMidiChord");
    prepare(48000.0f);
    std::vector<PlugWrap::cMidiEvent> slot;
    for (int t = 0; t < 3840; t += 3)
        slot.push_back(midi(t, t % 2 ? 0x80 : 0x90, 36 + t % 12, 90));
    setRow("Pl_Events_1", slot.data(), static_cast<int>(slot.size() * sizeof(PlugWrap::cMidiEvent)));

    Block::cKeyTrigRecord full;
    for (int k = 0; k < Block::cKeyTrigRecord::kNoteCount; ++k)
        full.fNotes[k] = static_cast<uint8_t>(30 + k);
    for (int key = 0; key < 127; ++key)
    {
        full.fKey = static_cast<uint8_t>(key);
        setRow("Kt_KeyTrigInjected" + std::to_string(key), &full, sizeof(full));
    }

    std::vector<PlugWrap::cMidiEvent> input;
    auto fill = [&](int iBatch) {
        input.clear();
        for (int i = 0; i < Block::kReservedMidiEvents; ++i)
        {
            const int time = i / 2;
            switch (i % 4)
            {
            case 0: input.push_back(midi(time, 0x90, (i + iBatch) % 128, 1 + i % 127)); break;
            case 1: input.push_back(midi(time, 0xA0, 34, i % 128)); break; // a choke
            case 2: input.push_back(midi(time, 0xB0, 4, (i * 7 + iBatch * 13) % 128)); break;
            default: input.push_back(midi(time, 0x80, (i + iBatch) % 128, 0)); break;
            }
        }
    };
    auto change = [&](int iBatch) {
        set("Fm_MAP_Global_Vel_Lo", iBatch % 3 == 0 ? 0.2f : 0.0f);
        set("Fm_MAP_KPS02_TransformX1", static_cast<float>(iBatch % 5) * 0.1f);
        set("Fm_MAP_CCLearnActive", iBatch % 7 == 0 ? 1.0f : 0.0f);
        set("SampleRate", iBatch % 11 == 0 ? 44100.0f : 48000.0f);
        set("Pl_Play", iBatch % 13 == 12 ? 0.0f : 1.0f);
        set("RecordingMidi", iBatch % 17 < 12 ? 1.0f : 0.0f);
        set("Cp_Source", static_cast<float>(iBatch));
        set("Mt_Transpose", static_cast<float>(iBatch % 2));
        set("Mt_CCNumberToParam", 4.0f);
        set("Mt_ParamRef", static_cast<float>(fStore->nameToId("Cp_Source")) + static_cast<float>(iBatch % 3 == 0));
        set("Mt_ChannelMatrix01", iBatch % 5 == 0 ? 3.0f : 1.0f);
        set("SoftPedalDown", static_cast<float>(iBatch % 2));
        set("Ch_Mode_1", static_cast<float>(iBatch % 10));
        set("GlobalTime", static_cast<float>(iBatch) * 0.1f);
        set("GlobalVelocityResponseMax", iBatch % 3 == 0 ? 2.0f : 1.0f);
    };
    src->fEvents.reserve(Block::kReservedMidiEvents);
    Block::iProcessor& out = rootPort("outMidi");
    auto runOne = [&](int iBatch) {
        const int tick = iBatch * Block::kBatchFrames;
        src->send(input, tick); // before the registry ticks the player, which pulls it
        for (auto& sinkSource : sinkSources)
            sinkSource->send(input, tick);
        startBatch(tick);
        Block::cMidiEventBatch batch;
        batch.fTick = tick;
        out.processMidi(Block::kFirstOutputPortId, batch);
        return batch.fCount;
    };
    // Warm-up: the largest batch first (every event a choke: the filter map
    // doubles it, the key trigger fills its output), so the ports between the
    // blocks grow to it once; then every path once.
    input.assign(Block::kReservedMidiEvents, midi(0, 0xA0, 34, 9));
    EXPECT_GT(runOne(0), 0);
    for (int b = 1; b < 40; ++b)
    {
        change(b);
        fill(b);
        EXPECT_GT(runOne(b), 0);
    }
    uint64_t allocations = 0;
    for (int b = 40; b < 200; ++b)
    {
        change(b); // model writes belong to the writer's thread
        fill(b);
        PevrelTest::AllocationScope scope;
        runOne(b);
        allocations += scope.count();
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(get("Cp_Target"), 199.0f); // the sink saw its input
}
