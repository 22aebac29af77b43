#pragma once
// Generated beats of the beat library's benchmarks: MIDI bars and records
// that differ per number, a database of 10,000 of them, and finder rows that
// switch every score term on.
#include "BeatLibrary/BeatDatabase.h"
#include "BlockSystem/ParamBinding.h"
#include "Model/Store.h"

#include "../../../tests/framework/BeatLibrary/BeatTestSupport.h"

#include <string>
#include <vector>

namespace BeatBench {

using namespace BeatTest;

/// A bar of kick, snare and hi-hat sixteenths that differs per n.
inline cMidiFile generatedBeat(int n)
{
    std::vector<sHit> hits;
    for (int step = 0; step < 16; ++step)
    {
        hits.push_back({step * 480 + (step % 2) * (n % 97), 42 + (n + step) % 3 * 4, 40 + (step * 7 + n) % 80});
        if ((step + n) % 4 == 0)
            hits.push_back({step * 480, 36, 100});
        if ((step + n / 3) % 8 == 4)
            hits.push_back({step * 480, 38, 110});
    }
    return drumFile(hits);
}

inline cBeatDBRecord generatedRecord(int n)
{
    cBeatDBRecord record = fullRecord("Group " + std::to_string(n / 4), "V" + std::to_string(n % 4));
    record.fFileName = std::to_string(n) + ".mid";
    record.fProductId = n % 3 == 0 ? "HXMP00" + std::to_string(n % 7) : "";
    record.fTempo = 80.0f + static_cast<float>(n % 90);
    record.fSwing = 0.5f + static_cast<float>(n % 40) / 100.0f;
    record.fComplexity = static_cast<float>(n % 100) / 100.0f;
    record.fIntensity = static_cast<float>((n * 7) % 100) / 100.0f;
    record.fHHVel = (n * 2654435761u) & 0xFFFFFF;
    record.fSNVel = (n * 40503u) & 0xFFFFFF;
    record.fKKVel = n % 5 == 0 ? 0 : (n * 69069u) & 0xFFFFFF;
    record.fHHType = n % 3;
    record.fSNType = n % 2;
    record.fIsBeat = n % 9 != 0;
    record.fIsFill = !record.fIsBeat;
    record.fMidi = generatedBeat(n);
    return record;
}

inline cBeatDB tenThousandRecords()
{
    cBeatDB db(true);
    for (int n = 0; n < 10000; ++n)
        db.addRecord(generatedRecord(n));
    return db;
}

/// Writes the finder rows under iPrefix that switch every score term on.
inline void setBusyQueryRows(Model::iStore& ioModel, const std::string& iPrefix)
{
    const auto text = [&](const char* iName, const char* iText) {
        ioModel.setString(Block::findOrCreateStringKey(ioModel, (iPrefix + iName).c_str(), ""), iText, -1);
    };
    const auto number = [&](const char* iName, float iValue) {
        ioModel.setFloat(Block::findOrCreateKey(ioModel, (iPrefix + iName).c_str(), iValue, false), iValue);
    };
    text("Wanted_Library", "All");
    text("Wanted_Category", "All");
    text("Wanted_TimeSign", "All");
    text("Wanted_Swing", "Swing");
    text("Wanted_GridSNType", "NoData");
    number("Wanted_Beats", 1.0f);
    number("Wanted_Fills", 1.0f);
    number("Wanted_NearHostTempo", 40.0f);
    number("Wanted_GridEnable", 1.0f);
    number("Wanted_GridKKEnable", 1.0f);
    number("Wanted_GridKKVel", 0x820820);
    number("Wanted_GridSNEnable", 1.0f);
    number("Wanted_GridSNVel", 0x020020);
    number("Wanted_ComplexityEnable", 1.0f);
    number("Wanted_IntensityEnable", 1.0f);
}

} // namespace BeatBench
