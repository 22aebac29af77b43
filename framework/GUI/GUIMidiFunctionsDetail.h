#pragma once
// Row and argument helpers shared by the MIDI script functions
// (GUIMidiFiles.cpp, GUIMidiTransform.cpp). Message thread.
#include "BlockMidiProcessing/MidiRows.h"
#include "LogUtils/Trace.h"
#include "Model/Store.h"
#include "Scripting/Binding/LuaValue.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace GUIMidiDetail {

/// True when the script passed argument iPosition (1 = the first after the
/// name) and it is not nil: optional arguments left out or given as nil
/// take their defaults alike.
inline bool hasArgument(const Diluculum::LuaValueList& iArgs, size_t iPosition)
{
    return iPosition < iArgs.size() && !iArgs[iPosition].isNil();
}

/// The row's id; "No such model param: " + name when it is missing.
inline int32_t rowId(Model::iStore& ioModel, const std::string& iName)
{
    return Model::nameToIdOrThrow(ioModel, iName.c_str());
}

/// A 64-bit tick count kept in a row's 32 bits.
inline int32_t saturateTicks(int64_t iTicks)
{
    return static_cast<int32_t>(std::clamp<int64_t>(iTicks, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

/// The events of an event row (re-sized until the size is stable).
inline std::vector<PlugWrap::cMidiEvent> readEventRow(Model::iStore& ioModel, int32_t iId)
{
    std::vector<PlugWrap::cMidiEvent> events;
    Block::readModelEventVector(ioModel, iId, events);
    return events;
}

/// Replaces the row's bytes with the records (no bytes when there are none).
/// A row holds at most INT32_MAX bytes: more fails before anything is written.
template <class tRecord>
void writeRecordRow(Model::iStore& ioModel, int32_t iId, const std::vector<tRecord>& iRecords)
{
    if (iRecords.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()) / sizeof(tRecord))
        PEVREL_THROW(std::runtime_error(std::string("Row too long: ") + ioModel.getName(iId)));
    ioModel.setString(iId, reinterpret_cast<const char*>(iRecords.data()),
                      static_cast<int32_t>(iRecords.size() * sizeof(tRecord)));
}

} // namespace GUIMidiDetail
