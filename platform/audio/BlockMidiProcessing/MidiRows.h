#pragma once
// Model rows of the MIDI blocks: string objects whose bytes are a packed,
// headerless, little-endian array of MIDI events (8 bytes) or key-trigger
// records (21 bytes). Integer rows are Model/ModelVector.h's.
//
// The GUI and scripts rewrite rows on their threads while the audio thread
// reads them; the readers settle on an element count that two size queries
// agree on and copy no more than that, so a row that shrinks in between gives
// fewer elements, never stale or foreign bytes. The audio thread passes a
// limit and a vector reserved to it: a longer row is refused, not allocated.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "Model/MidiEvent.h"
#include "Model/Store.h"

namespace Block {

/// One key's trigger list as scripts write it: the key, then up to 20 notes
/// (a 0 ends the list).
struct cKeyTrigRecord
{
    static constexpr int kNoteCount = 20;
    uint8_t fKey = 0;
    uint8_t fNotes[kNoteCount] = {};
};
static_assert(sizeof(cKeyTrigRecord) == 21, "key-trigger records are 21 packed bytes");

/// Reads the row as whole elements of tElement (the byte count, a stored NUL
/// included, divided by the element size, rounded down). Returns false and
/// leaves the vector empty when the row holds more than iMaxCount elements.
template <class tElement>
bool readModelRow(Model::iStore& ioStore, int32_t iId, std::vector<tElement>& oValues,
                  std::size_t iMaxCount = std::numeric_limits<std::size_t>::max())
{
    constexpr int32_t kSize = static_cast<int32_t>(sizeof(tElement));
    int32_t size = ioStore.getStringSize(iId);
    for (;;)
    {
        const std::size_t count = static_cast<std::size_t>(size > 0 ? size / kSize : 0);
        if (count > iMaxCount)
        {
            oValues.clear();
            return false;
        }
        oValues.resize(count);
        const int32_t again = ioStore.getStringSize(iId);
        if (again == size)
            break;
        size = again;
    }
    if (oValues.empty())
        return true;
    const int32_t copied =
        ioStore.copyString(iId, oValues.data(), static_cast<int32_t>(oValues.size()) * kSize);
    oValues.resize(static_cast<std::size_t>(copied > 0 ? copied / kSize : 0));
    return true;
}

/// The events of an event row ("Events_%d", "EventsInjected"), without those
/// whose data bytes are not 7-bit (PlugWrap::hasMidiDataBytes): scripts write
/// these rows, and such an event is no MIDI message.
inline bool readModelEventVector(Model::iStore& ioStore, int32_t iId, std::vector<PlugWrap::cMidiEvent>& oEvents,
                                 std::size_t iMaxCount = std::numeric_limits<std::size_t>::max())
{
    const bool read = readModelRow(ioStore, iId, oEvents, iMaxCount);
    PlugWrap::dropEventsWithoutMidiData(oEvents);
    return read;
}

/// The records of a key-trigger row ("KeyTrigInjected%d").
inline bool readModelKeyTrigVector(Model::iStore& ioStore, int32_t iId, std::vector<cKeyTrigRecord>& oRecords,
                                   std::size_t iMaxCount = std::numeric_limits<std::size_t>::max())
{
    return readModelRow(ioStore, iId, oRecords, iMaxCount);
}

} // namespace Block
