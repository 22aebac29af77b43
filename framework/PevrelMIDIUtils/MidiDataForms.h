#pragma once
// MIDI data in its forms besides the Standard MIDI File: the script table that
// scripts read and edit, the sequencer form the MIDI player plays (absolute
// ticks at 1920 per quarter note, sorted) and the player's model rows; and the
// conversions between them and cMidiFile.
//
// Message thread only: the editor's script functions and the beat analysis
// call these. Nothing here runs on the audio thread; a player reads the rows
// that MidiPlayerDataToModel writes through the model, lock-free.
//
// Script tables and files are outside input. Conversions never divide by 0:
// a file division of 0 gives no events and length 0, a tempo of 0 or less (or
// not finite, from scripts) counts as 500000 microseconds (120 bpm), a
// numerator of 0 as 4; double to integer conversions saturate.
#include "MidiFile/MidiFile.h"
#include "Model/MidiEvent.h"
#include "Model/Store.h"
#include "Scripting/Binding/LuaValue.h"

#include <cstdint>
#include <string>
#include <vector>

/// MIDI data as the player plays it.
class cKWSequencerData
{
public:
    static constexpr int32_t kTicksPerQuarter = 1920;
    /// Beats per minute.
    float fTempo = 120.0f;
    /// Sequence length in ticks.
    int32_t fLength = 0;
    /// Numerator, denominator power of two, clocks per click, 32nds per quarter.
    int32_t fTimeSig[4] = {4, 2, 24, 8};
    /// Events in use (the first fEventCount of fEvents).
    int32_t fEventCount = 0;
    /// Absolute ticks, sorted as toSequencerData sorts them.
    std::vector<PlugWrap::cMidiEvent> fEvents;
};

class cMidiPlayerData : public cKWSequencerData
{
public:
    virtual ~cMidiPlayerData() = default;
};

/// Fills the file from a script table ("tempo", "timeSignature",
/// "deltaTicksPerQuarterNote", "tracks"), in that order. Throws
/// std::runtime_error "LuaTableToMidiFile() Invalid Timesign Divisor" for a
/// denominator other than 1, 2, 4 ... 256, and the binding's
/// TypeMismatchError for a missing entry or one of the wrong kind; what was
/// filled before the throw stays.
void LuaTableToMidiFile(const Diluculum::LuaValue& iTable, cMidiFile& ioFile);
/// Sets "tempo", "timeSignature", "deltaTicksPerQuarterNote" and "tracks" of
/// ioTable (made a table when it is not one).
void MidiFileToLuaTable(const cMidiFile& iFile, Diluculum::LuaValue& ioTable);
/// The file's events at absolute ticks of 1920 per quarter note, sorted, with
/// the length rounded to quarter bars and events past it left out. Events
/// whose data bytes are not 7-bit (script-made files) are left out too.
void toSequencerData(const cMidiFile& iFile, cKWSequencerData& oData);
/// Appends one track holding the events up to iLength (1920 per quarter
/// note) converted to the file's division; a list of exactly four integers
/// becomes the file's time signature.
void sequencerEventsToMidiFile(const PlugWrap::cMidiEvent* iEvents, int32_t iCount, cMidiFile& ioFile,
                               double iTempoBPM, int32_t iLength, const std::vector<int32_t>& iTimeSig);
/// Writes the player rows iPlayerName + "_LengthPPQ", "_TempoBPM",
/// "_TimeSign" and "_Events_%d" (iSlot), in that order. Throws
/// std::runtime_error "MidiPlayerDataToModel: missing model parameter(s): "
/// + iPlayerName before writing anything when one is missing.
void MidiPlayerDataToModel(const cKWSequencerData& iData, Model::iStore& ioStore, const std::string& iPlayerName,
                           int iSlot);
