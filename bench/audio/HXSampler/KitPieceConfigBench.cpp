// Parsing a full kit-piece configuration: 16 slots routing eight channel
// pairs each, and a keymap filling all 128 notes with 24 rows.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "HXSampler/KitPieceConfig.h"
#include "Model/Store.h"
#include "StringUtils/KWTable.h"

namespace {

// Times the whole path from tab-separated text to kit-piece globals. The text has three parts
// split by "---" lines (outputs, slots, keymap) and is built once, ahead of the timed loop. Each
// pass splits it into a new table and parses that into empty globals and names, while one store
// serves every pass.
std::string fullConfiguration()
{
    std::string text = "OutPortName\tChannels\nMain\t16";
    for (int c = 0; c < 16; ++c)
        text += "\tOut" + std::to_string(c);
    text += "\n---\nKPSlotName\tVoiceStealingGroup\tMonoMix";
    for (int p = 0; p < 8; ++p)
        text += "\tC" + std::to_string(p) + "_L\tC" + std::to_string(p) + "_R";
    text += "\n";
    for (int s = 0; s < 16; ++s)
    {
        text += "Slot" + std::to_string(s) + "\tG" + std::to_string(s % 4) + "\tOut0";
        // The routing is rotated by the slot index, so no two slots share a row: slot 3 sends C0_L
        // to Out3 and C7_R to Out2, as (15 + 3) % 16 = 2.
        for (int c = 0; c < 16; ++c)
            text += "\tOut" + std::to_string((c + s) % 16);
        text += "\n";
    }
    text += "---\nNote\tSlot\tStroke\tGroup\tChoke\tGain\tCC\n";
    // Slots repeat after 16 rows but strokes after 5, so a note's rows 0 and 16 share a slot yet
    // differ in stroke, a and b.
    for (int note = 0; note < 128; ++note)
        for (int row = 0; row < 24; ++row)
            text += std::to_string(note) + "\tSlot" + std::to_string((note + row) % 16) + "\t" +
                    std::string(1, char('a' + row % 5)) + "\tA\t<B\tGain" + std::to_string(row) + "\tCC7 INV GAMMA 0.5\n";
    return text;
}

void BM_ParseFullConfiguration(benchmark::State& ioState)
{
    const std::string text = fullConfiguration();
    std::shared_ptr<Model::iStore> store = Model::createStore(4000);
    for (auto _ : ioState)
    {
        cKWTable table;
        table.parseText(text);
        Block::scAEGlobals globals;
        std::vector<std::string> names;
        Block::parseKitPieceConfiguration(table, *store, [](const std::string&) { return 1; }, globals, names);
        benchmark::DoNotOptimize(globals.fKeyMap[127][23].fStrokeIndex);
    }
}
BENCHMARK(BM_ParseFullConfiguration)->Unit(benchmark::kMillisecond);

} // namespace
