// The beat database's "MidiDb.csv" reader over arbitrary text: it must never
// crash or read outside the text, every row after the two header lines must
// become one record, and saving is stable: what a save of the loaded records
// reads back as saves to the same text again (the first save may blank line
// ends, round numbers and rewrite MIDI data; after that nothing changes).
// The group lookups answer for every record.
#include "BeatLibrary/BeatDatabase.h"
#include "StringUtils/TextTable.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

void check(bool iCondition)
{
    if (!iCondition)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    cBeatDB db(true);
    db.loadText(text);
    const cTextTable table(text.c_str(), static_cast<int>(text.size()), ',', '"', '\r', '\n');
    check(db.count() == std::max(table.getRowCount() - 2, 0));

    for (int32_t i = 0; i < db.count(); ++i)
    {
        const int32_t main = db.mainVariantOf(i);
        check(main >= 0 && main < db.count());
        check(db.record(main).fGroup == db.record(i).fGroup);
    }

    const std::string once = db.csvText(true);
    cBeatDB again(false);
    again.loadText(once);
    const std::string twice = again.csvText(true);
    cBeatDB third(false);
    third.loadText(twice);
    check(third.csvText(true) == twice);
    return 0;
}
