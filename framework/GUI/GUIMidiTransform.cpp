// The MIDI functions that change MIDI already in the model: a filter map run
// over an event row, the groove transform from one player's rows into
// another's, and single events or key-trigger records appended to the rows
// the MIDI blocks read.
#include "GUI/GUIMidiFunctions.h"

#include "BlockMidiProcessing/MidiFilterMapWithModel.h"
#include "BlockMidiProcessing/MidiValues.h"
#include "GUI/GUIMidiFunctionsDetail.h"
#include "GUI/GUIScriptFunctions.h"
#include "GUI/LuaGGUIWindow.h"
#include "LogUtils/Trace.h"
#include "PevrelMIDIUtils/GrooveTransform.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

using Diluculum::LuaValue;
using Diluculum::LuaValueList;
using GUIMidiDetail::hasArgument;
using GUIMidiDetail::readEventRow;
using GUIMidiDetail::rowId;
using GUIMidiDetail::writeRecordRow;

// setKeyTrig checks its note count against kMaxKeyTrigNotes alone and then writes that many
// entries of fNotes, so the limit must equal the size of the record's array.
static_assert(cGUIMidiFunctions::kMaxKeyTrigNotes == Block::cKeyTrigRecord::kNoteCount);

namespace {

// Player "Drums" and slot 2 give "Drums_Events_2". Whether such a row exists is not checked here;
// rowId throws when it does not.
std::string eventsRowName(const std::string& iPlayer, int iSlot)
{
    char name[300];
    std::snprintf(name, sizeof(name), "%s_Events_%d", iPlayer.c_str(), iSlot);
    return name;
}

/// The 50 transform parameters: defaults, then the table's entries by exact
/// name. A name the transform lacks fails before anything is written.
tGrooveParams grooveParamsOf(const LuaValue& iTable)
{
    tGrooveParams params = grooveParamDefaults();
    for (const auto& [key, value] : iTable.asTable())
    {
        const std::string& name = key.asString();
        const float number = static_cast<float>(value.asNumber());
        int index = 0;
        // Compares whole names, case included. A search that finds nothing leaves index at
        // kGrooveParamCount, which the check below turns into a failure.
        while (index < kGrooveParamCount && name != kGrooveParamNames[index])
            ++index;
        if (index == kGrooveParamCount)
            PEVREL_THROW(std::runtime_error("processMidiFile paramparse Failed!"));
        params[static_cast<size_t>(index)] = number;
    }
    return params;
}

/// The index of a script number inside a list of iCount, or -1.
int64_t listIndex(double iNumber, size_t iCount)
{
    // Written as a negated range test so that NaN, which fails both comparisons, also gives -1. It
    // must come before the cast, since converting a double that int64_t cannot hold is undefined.
    if (!(iNumber > -1.0 && iNumber < static_cast<double>(iCount)))
        return -1;
    // The cast drops the fraction: in a list of 3, 2.9 gives 2 and -0.5 gives 0, while 3.0 was
    // already refused above.
    return static_cast<int64_t>(iNumber);
}

} // namespace

// Lookup shared by filterMapMidiFile and sendMidiEvent; iFunction serves the error text. The map
// stays owned by fFilterMaps, so the reference is for use within the call.
cMidiFilterMapWithModel& cGUIMidiFunctions::filterMap(const char* iFunction, const LuaValue& iIndex)
{
    const double number = iIndex.asNumber();
    const int64_t index = listIndex(number, fFilterMaps.size());
    if (index < 0)
    {
        char text[200];
        std::snprintf(text, sizeof(text), "%s: no filter map %g", iFunction, number);
        PEVREL_THROW(std::runtime_error(text));
    }
    cMidiFilterMapWithModel& map = *fFilterMaps[static_cast<size_t>(index)];
    // Both callers go straight on to getFilter(), so syncing here means neither can run a filter
    // without it.
    map.syncParameters();
    return map;
}

// The events are filtered in a local vector, so the source row changes only when the script also
// names it as destination or backup.
void cGUIMidiFunctions::filterMapMidiFile(const LuaValueList& iArgs, LuaValueList&)
{
    const LuaValue& mapIndex = scriptArgument(iArgs, 1);
    const std::string& sourceName = scriptArgument(iArgs, 2).asString();
    const std::string& destinationName = scriptArgument(iArgs, 3).asString();
    const std::string& player = scriptArgument(iArgs, 4).asString();
    const int direction = scriptArgument(iArgs, 5).asBoolean() ? 1 : 0;
    const std::string backupName = hasArgument(iArgs, 6) ? iArgs[6].asString() : std::string();
    // The map first: a bad index reads and writes nothing.
    cMidiFilterMapWithModel& map = filterMap("filterMapMidiFile", mapIndex);

    Model::iStore& model = *fWindow.getModel();
    const int32_t lengthId = rowId(model, player + "_LengthPPQ");
    const float length = model.getFloat(lengthId);
    std::vector<PlugWrap::cMidiEvent> events = readEventRow(model, rowId(model, sourceName));
    // The backup must be written before filterEvents, which works on this same vector. An omitted,
    // nil or empty name skips it.
    if (!backupName.empty())
        writeRecordRow(model, rowId(model, backupName), events);
    map.getFilter().filterEvents(Block::toIntSaturated(length), events, direction);
    model.setFloat(lengthId, length);
    writeRecordRow(model, rowId(model, destinationName), events);
}

// Tempo and time signature go across unchanged, while the length and the events pass through
// FilterAndUpdate. The table is parsed first, so a bad parameter name throws with the model
// untouched.
void cGUIMidiFunctions::processMidiFile(const LuaValueList& iArgs, LuaValueList&)
{
    const tGrooveParams params = grooveParamsOf(scriptArgument(iArgs, 1));
    const std::string& source = scriptArgument(iArgs, 2).asString();
    const int sourceSlot = scriptArgument(iArgs, 3).asInteger();
    const std::string& destination = scriptArgument(iArgs, 4).asString();
    const int destinationSlot = scriptArgument(iArgs, 5).asInteger();

    Model::iStore& model = *fWindow.getModel();
    // These six ids are resolved before the first write: if one of the rows is missing, the call
    // ends with the destination player unchanged.
    const int32_t sourceLengthId = rowId(model, source + "_LengthPPQ");
    const int32_t destinationLengthId = rowId(model, destination + "_LengthPPQ");
    const int32_t sourceTempoId = rowId(model, source + "_TempoBPM");
    const int32_t destinationTempoId = rowId(model, destination + "_TempoBPM");
    const int32_t sourceTimeSignId = rowId(model, source + "_TimeSign");
    const int32_t destinationTimeSignId = rowId(model, destination + "_TimeSign");

    model.setFloat(destinationTempoId, model.getFloat(sourceTempoId));
    std::vector<int32_t> timeSign;
    Block::readModelRow(model, sourceTimeSignId, timeSign);
    writeRecordRow(model, destinationTimeSignId, timeSign);

    float length = model.getFloat(sourceLengthId);
    std::vector<PlugWrap::cMidiEvent> events = readEventRow(model, rowId(model, eventsRowName(source, sourceSlot)));
    int32_t numerator = 4;
    int32_t denominator = 4;
    if (timeSign.size() >= 2)
    {
        // The row holds the numerator, then the denominator as a power of two: {6, 3} means 6 over
        // 1 << 3, that is 6/8. The mask keeps the shift within 32 bits, so 33 shifts by 1.
        numerator = timeSign[0];
        // 2^31 wraps to a negative note value; the transform finds no bar in
        // it and leaves the bar count alone.
        denominator = static_cast<int32_t>(uint32_t{1} << (static_cast<uint32_t>(timeSign[1]) & 31u));
    }
    FilterAndUpdate(length, events, params, numerator, denominator);

    model.setFloat(destinationLengthId, length);
    writeRecordRow(model, rowId(model, eventsRowName(destination, destinationSlot)), events);
}

// Reads the whole row, adds one event at the end and writes the row back. Nothing is sorted here,
// so a new event goes last whatever its time.
void cGUIMidiFunctions::sendMidiEvent(const LuaValueList& iArgs, LuaValueList&)
{
    const std::string& rowName = scriptArgument(iArgs, 1).asString();
    const int32_t time = scriptArgument(iArgs, 2).asInteger();
    const int32_t status = scriptArgument(iArgs, 3).asInteger();
    const int32_t data1 = scriptArgument(iArgs, 4).asInteger();
    const int32_t data2 = scriptArgument(iArgs, 5).asInteger();
    PlugWrap::cMidiEvent event;
    // Data bytes that are not 7-bit make no MIDI message: the row stays as it is.
    if (!PlugWrap::packScriptMidiEvent(time, status, data1, data2, 0, event))
        return;

    Model::iStore& model = *fWindow.getModel();
    const int32_t id = rowId(model, rowName);
    std::vector<PlugWrap::cMidiEvent> events = readEventRow(model, id);
    // Indices outside the list leave the event as it is.
    if (hasArgument(iArgs, 6) && listIndex(iArgs[6].asNumber(), fFilterMaps.size()) >= 0)
    {
        // listIndex has accepted the number, so filterMap does not throw for it. An event the map
        // fails to unfilter is still added, with the low four status bits set: 0x93 becomes 0x9F,
        // MIDI channel 16.
        cMidiFilterMapWithModel& map = filterMap("sendMidiEvent", iArgs[6]);
        if (!map.getFilter().unfilterEvent(event))
            event.fStatus |= 0x0F;
    }
    events.push_back(event);
    writeRecordRow(model, id, events);
}

void cGUIMidiFunctions::setKeyTrig(const LuaValueList& iArgs, LuaValueList&)
{
    const std::string& rowName = scriptArgument(iArgs, 1).asString();
    Block::cKeyTrigRecord record;
    // The cast keeps the low 8 bits: 300 is stored as 44.
    record.fKey = static_cast<uint8_t>(scriptArgument(iArgs, 2).asInteger());
    // Position 0 is the function name, 1 the row and 2 the key, so six arguments carry three
    // notes. The test keeps the unsigned subtraction from wrapping when there are fewer than
    // three.
    const size_t noteCount = iArgs.size() > 3 ? iArgs.size() - 3 : 0;
    if (noteCount > kMaxKeyTrigNotes)
        PEVREL_THROW(std::runtime_error("setKeyTrig: at most 20 notes, not " + std::to_string(noteCount)));
    for (size_t k = 0; k < noteCount; ++k)
        record.fNotes[k] = static_cast<uint8_t>(iArgs[3 + k].asInteger());

    Model::iStore& model = *fWindow.getModel();
    const int32_t id = rowId(model, rowName);
    std::vector<Block::cKeyTrigRecord> records;
    Block::readModelKeyTrigVector(model, id, records);
    records.push_back(record);
    writeRecordRow(model, id, records);
}
