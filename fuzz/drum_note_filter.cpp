// The drum note-mapping filter fed an arbitrary stroke-type table, parameter
// writes (any index, any float bits) and events (any bytes, any times): it
// must never crash or read outside its tables, and what it lets through keeps
// its promises: mapped events leave on channel 16, made notes are note-ons on
// channel 16, velocities of notes it shaped stay 1..127, notes it maps back
// stay below 128, and the pedal history's sums never go negative.
//
// Input: two bytes of table length, the table text, then 7-byte commands:
// an operation byte and six argument bytes.
#include "DrumMapping/DrumNoteFilter.h"
#include "Model/Store.h"
#include "StringUtils/TextTable.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using PlugWrap::cMidiEvent;

cMidiEvent eventOf(const uint8_t* iArgs)
{
    cMidiEvent e;
    e.fTime = static_cast<int8_t>(iArgs[0]); // -128..127: before, in and after a block
    e.fStatus = iArgs[1];
    e.fData1 = iArgs[2];
    e.fData2 = iArgs[3];
    return e;
}

void checkHistory(const cKWMidiFilterEdrummingandCustomMapping& iFilter)
{
    const DrumMap::cPedalHistory& history = iFilter.getPedalHistory();
    if (history.getRiseSum() < 0 || history.getFallSum() < 0 ||
        history.getEntryCount() > DrumMap::cPedalHistory::kEntryLimit || history.getWindow() > 49920)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 65536)
        return 0;
    static const Model::tStorePtr store = Model::createStore(1000);
    const std::size_t tableLength = std::min<std::size_t>(size - 2, data[0] | (data[1] << 8));
    // Exactly the table's bytes, no terminator: an over-read is caught by ASan.
    const std::vector<char> text(data + 2, data + 2 + tableLength);
    pKWMidiFilterEdrummingandCustomMapping holder(store, "Fz_");
    cKWMidiFilterEdrummingandCustomMapping& filter = holder.get();
    filter.configureFromTable(cTextTable(text.data(), static_cast<int>(text.size()), ',', '"', '\r', '\n'));
    if (filter.getNumMapParams() != 246 + filter.getStrokeTypeCount() || filter.getStrokeTypeCount() > 128)
        __builtin_trap();

    bool noProcessing = false;
    std::vector<cMidiEvent> list;
    char name[64];
    for (std::size_t at = 2 + tableLength; at + 7 <= size; at += 7)
    {
        const uint8_t op = data[at];
        const uint8_t* args = data + at + 1;
        switch (op % 8)
        {
        case 0:
        {
            const int index = static_cast<int16_t>(args[0] | (args[1] << 8)) % 400;
            float value;
            std::memcpy(&value, args + 2, sizeof(value));
            filter.setMapParam(index, value);
            if (index == cKWMidiFilterEdrummingandCustomMapping::kParamNoProcessing)
                noProcessing = value != 0.0f && !std::isnan(value);
            break;
        }
        case 1:
        {
            cMidiEvent e = eventOf(args);
            const cMidiEvent in = e;
            bool generated = false;
            const bool passes = filter.filterEvent(e, generated, (args[4] & 1) != 0);
            if (passes && !noProcessing && in.fStatus >= 0x80 && in.fStatus < 0xF0 && (e.fStatus & 0x0F) != 0x0F)
                __builtin_trap();
            if (generated && e.fStatus != 0x9F)
                __builtin_trap();
            const bool shapedNote = (in.fStatus & 0xF0) == 0x90 && (in.fStatus & 0x0F) != 0x0F && in.fData2 != 0;
            if (passes && !noProcessing && shapedNote && (e.fData2 < 1 || e.fData2 > 127 || e.fData1 > 127))
                __builtin_trap();
            break;
        }
        case 2:
        {
            cMidiEvent e = eventOf(args);
            const uint8_t kind = e.fStatus & 0xF0;
            if (filter.unfilterEvent(e) && !noProcessing && (kind == 0x80 || kind == 0x90) && e.fData1 > 127)
                __builtin_trap();
            break;
        }
        case 3:
            if (args[0] & 1)
                filter.endBlock();
            else
                filter.beginBlock(static_cast<int16_t>(args[1] | (args[2] << 8)));
            break;
        case 4:
            if (list.size() < 256)
                list.push_back(eventOf(args));
            break;
        case 5:
        {
            const std::size_t before = list.size();
            filter.filterEvents(args[0], list, args[1] & 1);
            if (list.size() > 2 * before)
                __builtin_trap(); // at most one note-off per event
            if (list.size() > 256)
                list.resize(256);
            break;
        }
        case 6:
        {
            sDrumMonitorItem items[16];
            const int max = args[0] % 20 - 2;
            const int count = filter.popMonitorEvents(max <= 16 ? items : nullptr, max <= 16 ? max : 0);
            if (count < 0 || count > 16)
                __builtin_trap();
            break;
        }
        default:
        {
            filter.addStrokeType(static_cast<int8_t>(args[0]) * 3, static_cast<int8_t>(args[1]),
                                 static_cast<int8_t>(args[2]) * 3);
            const int index = static_cast<int16_t>(args[3] | (args[4] << 8));
            if (filter.getMapParamName(index, name, args[5] % 70) && std::strlen(name) >= 64)
                __builtin_trap();
            break;
        }
        }
        checkHistory(filter);
    }
    return 0;
}
