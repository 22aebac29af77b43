/*
 * Converts MIDI content between the Lua table of scripts, cMidiFile and the sequencer form, and
 * stores the sequencer form in the model. A script's edit travels from table to file to sequencer
 * data to model rows; the opposite direction builds a file from sequencer events and a table from
 * a file. File and table hold delta times in the file's own division, while sequencer data holds
 * absolute ticks, so crossing that border means summing or differencing as well as scaling. The
 * functions share no state and work only on their arguments.
 */
#include "PevrelMIDIUtils/MidiDataForms.h"

#include "BlockMidiProcessing/MidiValues.h"
#include "LogUtils/Trace.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

using Diluculum::LuaValue;
using Diluculum::LuaValueMap;
using PlugWrap::cMidiEvent;

namespace {

constexpr int32_t kDefaultTempo = 500000;
constexpr double kMicrosecondsPerMinute = 60000000.0;

/// Microseconds per quarter note of a tempo in beats per minute, rounded by
/// iRound (0 truncates); tempos that are not finite and positive give 500000.
int32_t tempoToMicroseconds(double iTempoBPM, double iRound)
{
    if (!Block::isPositiveFinite(iTempoBPM))
        return kDefaultTempo;
    // For 7 bpm the quotient is 8571428.57: an iRound of 0.0 gives 8571428, 0.5 gives 8571429.
    return Block::toIntSaturated(kMicrosecondsPerMinute / iTempoBPM + iRound);
}

/// Beats per minute of a file tempo; 0 or less counts as 500000.
double tempoToBPM(int32_t iMicroseconds)
{
    return kMicrosecondsPerMinute / (iMicroseconds > 0 ? iMicroseconds : kDefaultTempo);
}

int32_t integerOf(const LuaValue& iValue)
{
    return Block::toIntSaturated(iValue.asNumber());
}

/// Entries 1, 2, 3 ... up to the first missing one, as Lua's length counts.
int32_t listLength(const LuaValue& iList)
{
    const LuaValueMap& table = iList.asTable();
    int32_t count = 0;
    // With keys 1, 2 and 4 the loop stops at 3 and the result is 2, so entry 4 is not read.
    while (table.count(LuaValue(count + 1)) != 0)
        ++count;
    return count;
}

// Sizes the event list first and then fills it in place, so a throw at a bad entry leaves default
// events from there on.
void fillTrack(const LuaValue& iEntry, cMidiTrack& ioTrack)
{
    ioTrack.setName(iEntry["name"].asString().c_str());
    ioTrack.fEndPadding = integerOf(iEntry["endPadding"]);
    const LuaValue& events = iEntry["events"];
    ioTrack.fEvents.assign(static_cast<size_t>(listLength(events)), cMidiEvent());
    for (size_t j = 0; j < ioTrack.fEvents.size(); ++j)
    {
        // Lua lists count from 1, the vector from 0.
        const LuaValue& entry = events[LuaValue(static_cast<double>(j + 1))];
        cMidiEvent& event = ioTrack.fEvents[j];
        event.fTime = integerOf(entry["delta"]);
        // The kind sits in the high four bits and the channel in the low four: 144 | 3 gives 0x93.
        // MidiFileToLuaTable splits them again.
        event.fStatus = static_cast<uint8_t>(integerOf(entry["status"]) | integerOf(entry["channel"]));
        // Only the low eight bits are kept, so 300 becomes 44; a value such as 200 survives here
        // and is filtered out in toSequencerData.
        event.fData1 = static_cast<uint8_t>(integerOf(entry["data1"]));
        event.fData2 = static_cast<uint8_t>(integerOf(entry["data2"]));
    }
}

/// The sequencer's order: tick; at one tick a controller first, then smaller
/// kinds first; note-ons among themselves by velocity, then note.
bool playsBefore(const cMidiEvent& iA, const cMidiEvent& iB)
{
    if (iA.fTime != iB.fTime)
        return iA.fTime < iB.fTime;
    // The channel bits are masked off, so the channel has no say in the order.
    const int kindA = iA.fStatus & 0xF0;
    const int kindB = iB.fStatus & 0xF0;
    if (kindA == kindB)
    {
        // Returning false both ways makes the two equal, which lets the stable sort keep their
        // earlier order.
        if (kindA != 0x90)
            return false;
        // A note-on of velocity 0 acts as a note-off in MIDI, and this puts it ahead of the
        // sounding notes of its tick.
        if (iA.fData2 != iB.fData2)
            return iA.fData2 < iB.fData2;
        return iA.fData1 < iB.fData1;
    }
    // The kinds differ here, so at most one of them is a controller.
    if (kindA == 0xB0 || kindB == 0xB0)
        return kindA == 0xB0;
    // Note-off (0x80) sorts before note-on (0x90), so a note repeated at one tick ends before it
    // starts again.
    return kindA < kindB;
}

/// The length rounded to whole quarter bars (a cut below 0.05 units); a unit
/// below one tick leaves it as it is.
int32_t roundToQuarterBars(int32_t iLength, int32_t iNumerator, int32_t iPower)
{
    const double numerator = iNumerator != 0 ? iNumerator : 4;
    // A quarter of a bar in ticks: 4/4 (power 2) gives 1920, 6/8 (power 3) gives 1440. The clamp
    // keeps the power of two finite and above 0 whatever the file says.
    const int32_t unit =
        Block::toIntSaturated(numerator / std::ldexp(1.0, std::clamp(iPower, -64, 64)) * cKWSequencerData::kTicksPerQuarter);
    if (unit < 1)
        return iLength;
    // Adding 0.95 and truncating rounds up unless the overhang is tiny. With a unit of 1920, a
    // length of 3900 is 2.03 units and becomes 3840, while 4000 is 2.08 units and becomes 5760.
    const float units = static_cast<float>(iLength) / static_cast<float>(unit) + 0.95f;
    // Multiplied as double, so a large product saturates instead of overflowing int32_t.
    return Block::toIntSaturated(static_cast<double>(unit) * Block::toIntSaturated(units));
}

} // namespace

void LuaTableToMidiFile(const LuaValue& iTable, cMidiFile& ioFile)
{
    ioFile.fTempo = tempoToMicroseconds(iTable["tempo"].asNumber(), 0.0);

    const LuaValue& timeSig = iTable["timeSignature"];
    ioFile.fTimeSigNumerator = integerOf(timeSig[LuaValue(1)]);
    const int32_t divisor = integerOf(timeSig[LuaValue(2)]);
    int32_t power = 0;
    // Finds the exponent the file stores: 8 stops at 3. A divisor such as 0, 6 or -4 matches
    // nothing, runs to 9 and throws below.
    while (power <= 8 && (1 << power) != divisor)
        ++power;
    if (power > 8)
        PEVREL_THROW(std::runtime_error("LuaTableToMidiFile() Invalid Timesign Divisor"));
    ioFile.fTimeSigDenominator = power;
    ioFile.fClocksPerClick = integerOf(timeSig[LuaValue(3)]);
    ioFile.fThirtySecondsPerQuarter = integerOf(timeSig[LuaValue(4)]);

    ioFile.fDivision = integerOf(iTable["deltaTicksPerQuarterNote"]);

    const LuaValue& tracks = iTable["tracks"];
    // Replaces the tracks the file had, unlike sequencerEventsToMidiFile, which appends.
    ioFile.fTracks.assign(static_cast<size_t>(listLength(tracks)), cMidiTrack());
    for (size_t k = 0; k < ioFile.fTracks.size(); ++k)
        fillTrack(tracks[LuaValue(static_cast<double>(k + 1))], ioFile.fTracks[k]);
}

void MidiFileToLuaTable(const cMidiFile& iFile, LuaValue& ioTable)
{
    // A value that is already a table keeps its other keys.
    if (ioTable.type() != Diluculum::kLuaTable)
        ioTable = LuaValueMap();
    ioTable["tempo"] = tempoToBPM(iFile.fTempo);
    LuaValueMap timeSig;
    timeSig[1] = iFile.fTimeSigNumerator;
    // Turns the exponent back into the denominator, 3 into 8; unlike a shift, ldexp is also
    // defined for negative or large exponents.
    timeSig[2] = std::ldexp(1.0, iFile.fTimeSigDenominator);
    timeSig[3] = iFile.fClocksPerClick;
    timeSig[4] = iFile.fThirtySecondsPerQuarter;
    ioTable["timeSignature"] = std::move(timeSig);
    ioTable["deltaTicksPerQuarterNote"] = iFile.fDivision;

    LuaValueMap tracks;
    for (size_t k = 0; k < iFile.fTracks.size(); ++k)
    {
        const cMidiTrack& track = iFile.fTracks[k];
        LuaValueMap events;
        for (size_t j = 0; j < track.fEvents.size(); ++j)
        {
            const cMidiEvent& event = track.fEvents[j];
            LuaValueMap entry;
            entry["delta"] = event.fTime;
            entry["channel"] = event.fStatus & 0x0F;
            entry["status"] = event.fStatus & 0xF0;
            entry["data1"] = event.fData1;
            entry["data2"] = event.fData2;
            events[static_cast<double>(j + 1)] = std::move(entry);
        }
        LuaValueMap entry;
        // The length is bounded by the size of fName, so a name that fills it without a NUL is not
        // read past its end.
        entry["name"] = std::string(track.fName, strnlen(track.fName, sizeof(track.fName)));
        entry["endPadding"] = track.fEndPadding;
        entry["events"] = std::move(events);
        tracks[static_cast<double>(k + 1)] = std::move(entry);
    }
    ioTable["tracks"] = std::move(tracks);
}

void toSequencerData(const cMidiFile& iFile, cKWSequencerData& oData)
{
    oData.fTempo = static_cast<float>(tempoToBPM(iFile.fTempo));
    oData.fTimeSig[0] = iFile.fTimeSigNumerator;
    oData.fTimeSig[1] = iFile.fTimeSigDenominator;
    oData.fTimeSig[2] = iFile.fClocksPerClick;
    oData.fTimeSig[3] = iFile.fThirtySecondsPerQuarter;
    oData.fEvents.clear();
    oData.fEventCount = 0;
    oData.fLength = 0;
    // Only the low 16 bits count, so 65536 is 0 too. Tempo and time signature are already set by
    // then, and events and length are cleared.
    const uint16_t division = static_cast<uint16_t>(iFile.fDivision);
    if (division == 0)
        return;

    size_t total = 0;
    for (const cMidiTrack& track : iFile.fTracks)
        total += track.fEvents.size();
    oData.fEvents.reserve(total);
    // A division of 480 gives 4.0 sequencer ticks per file tick.
    const double ticksPerFileTick = static_cast<double>(cKWSequencerData::kTicksPerQuarter) / division;
    bool anyTrack = false;
    for (const cMidiTrack& track : iFile.fTracks)
    {
        // Each track starts at tick 0, and the running sum stays unrounded so that rounding errors
        // do not build up along the track.
        double sum = 0.0;
        for (const cMidiEvent& event : track.fEvents)
        {
            // The delta is read as unsigned, so time never runs backwards within a track.
            sum += static_cast<uint32_t>(event.fTime) * ticksPerFileTick;
            // A script-made file may hold data bytes that are not 7-bit; such
            // an event is no MIDI message, and its delta carries on.
            if (!PlugWrap::hasMidiDataBytes(event))
                continue;
            cMidiEvent out = event;
            out.fTime = Block::toIntSaturated(sum + 0.5);
            oData.fEvents.push_back(out);
        }
        // The end padding counts from the last event, including one that was left out above.
        const int32_t end = Block::toIntSaturated(track.fEndPadding * ticksPerFileTick + sum + 0.5);
        // The first track sets the length and later ones can only extend it.
        oData.fLength = anyTrack ? std::max(oData.fLength, end) : end;
        anyTrack = true;
    }
    std::stable_sort(oData.fEvents.begin(), oData.fEvents.end(), playsBefore);
    // The rounding must come before the trimming below, because it can shorten the length and so
    // decide which events are past it.
    oData.fLength = roundToQuarterBars(oData.fLength, iFile.fTimeSigNumerator, iFile.fTimeSigDenominator);
    // After the sort the latest events stand at the back, so popping there is enough; an event
    // exactly at the length stays.
    while (!oData.fEvents.empty() && oData.fEvents.back().fTime > oData.fLength)
        oData.fEvents.pop_back();
    oData.fEventCount = static_cast<int32_t>(oData.fEvents.size());
}

void sequencerEventsToMidiFile(const cMidiEvent* iEvents, int32_t iCount, cMidiFile& ioFile, double iTempoBPM,
                               int32_t iLength, const std::vector<int32_t>& iTimeSig)
{
    ioFile.fTempo = tempoToMicroseconds(iTempoBPM, 0.5);
    ioFile.fTracks.emplace_back();
    cMidiTrack& track = ioFile.fTracks.back();
    // The second entry is the power of two, as in fTimeSig, not the denominator itself.
    if (iTimeSig.size() == 4)
    {
        ioFile.fTimeSigNumerator = iTimeSig[0];
        ioFile.fTimeSigDenominator = iTimeSig[1];
        ioFile.fClocksPerClick = iTimeSig[2];
        ioFile.fThirtySecondsPerQuarter = iTimeSig[3];
    }
    const double factor = static_cast<uint16_t>(ioFile.fDivision) / static_cast<double>(cKWSequencerData::kTicksPerQuarter);
    int32_t last = 0;
    // With null events or a count of 0 the new track holds just its end padding.
    for (int32_t i = 0; i < iCount && iEvents; ++i)
    {
        const cMidiEvent& event = iEvents[i];
        // Stopping at the first late event relies on the input being sorted by tick.
        if (event.fTime > iLength)
            break;
        // Absolute times are rounded and deltas taken between the rounded ticks, so errors do not
        // add up. At division 480, events at 3, 6 and 9 land on 1, 2 and 2; rounding each delta
        // alone would reach 3.
        const int32_t tick = Block::toIntSaturated(event.fTime * factor + 0.5);
        cMidiEvent out = event;
        out.fTime = Block::toIntSaturated(static_cast<double>(tick) - last);
        out.fFourth = 0;
        track.fEvents.push_back(out);
        last = tick;
    }
    const int32_t end = Block::toIntSaturated(iLength * factor + 0.5);
    // No padding is left when the last event already lies on the rounded end.
    track.fEndPadding = end > last ? Block::toIntSaturated(static_cast<double>(end) - last) : 0;
}

void MidiPlayerDataToModel(const cKWSequencerData& iData, Model::iStore& ioStore, const std::string& iPlayerName,
                           int iSlot)
{
    const std::string events = iPlayerName + "_Events_" + std::to_string(iSlot);
    const int32_t eventsId = ioStore.nameToId(events.c_str());
    const int32_t lengthId = ioStore.nameToId((iPlayerName + "_LengthPPQ").c_str());
    const int32_t tempoId = ioStore.nameToId((iPlayerName + "_TempoBPM").c_str());
    const int32_t timeSigId = ioStore.nameToId((iPlayerName + "_TimeSign").c_str());
    if (eventsId < 0 || lengthId < 0 || tempoId < 0 || timeSigId < 0)
        PEVREL_THROW(std::runtime_error("MidiPlayerDataToModel: missing model parameter(s): " + iPlayerName));
    // Keeps the byte count below within the vector, even when fEventCount disagrees with its size.
    const int32_t count = std::clamp<int32_t>(iData.fEventCount, 0, static_cast<int32_t>(iData.fEvents.size()));
    ioStore.setFloat(lengthId, static_cast<float>(iData.fLength));
    ioStore.setFloat(tempoId, iData.fTempo);
    // Raw bytes of four integers, which contain zeros, so the size is passed along; whoever reads
    // the row needs the same layout.
    ioStore.setString(timeSigId, reinterpret_cast<const char*>(iData.fTimeSig), static_cast<int32_t>(sizeof(iData.fTimeSig)));
    ioStore.setString(eventsId, reinterpret_cast<const char*>(iData.fEvents.data()),
                      count * static_cast<int32_t>(sizeof(cMidiEvent)));
}
