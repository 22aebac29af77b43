#pragma once
// The editor scripts' MIDI functions: MIDI file resources, MIDI hex text in
// model rows and script variables, the script MIDI table and a MIDI player's
// model rows, moved into one another; a beat given as hex text analysed; a
// trigger preset loaded; the window's recorded MIDI replaced; the window's
// note-mapping filter maps made and run over event rows; the offline groove
// transform from one player's rows into another's; single events and
// key-trigger records appended to the rows the MIDI blocks read.
//
// Threads: the message thread, inside a script call, like every script
// function. The rows written here are read by MIDI blocks on the audio
// thread through the model's lock-free values; each row is replaced as a
// whole by one store operation. A filter map's parameter rows may change on
// any thread; their changes reach the map when this side drains its handle
// just before filtering.
//
// Owned by the window, which keeps it (and so every filter map) for its whole
// life; filter maps are never removed, so an index stays valid.
//
// Script input is checked before it is used: resource addresses go through
// the script-address check (no "raw" or empty domain, no absolute or ".."
// names), filter-map indices outside the list fail with a std::runtime_error
// naming the function (sendMidiEvent alone, whose map is optional, sends
// the event unmapped), a key-trigger record takes at most 20 notes, missing
// rows fail with the model's "No such model param: " error, and running sums
// of delta times are kept in 64 bits and saturated into the rows' 32 bits.
// Every failure travels to the window's proc, nothing having been written
// unless the function's comment says otherwise.
#include "Scripting/Binding/LuaValue.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class cLuaGGUIWindow;
class cMidiFilterMapWithModel;

class cGUIMidiFunctions
{
public:
    /// The most notes one key-trigger record holds.
    static constexpr size_t kMaxKeyTrigNotes = 20;

    explicit cGUIMidiFunctions(cLuaGGUIWindow& ioWindow) : fWindow(ioWindow) {}

    // ---- MIDI files (GUIMidiFiles.cpp) ----------------------------------------
    /// Hex text -> Swing, Complexity, Intensity, HH_Type, SN_Type, HH_Vel,
    /// SN_Vel, KK_Vel; 0.5, 1, 0.5, "HH", "Snare", 1536, 1536, 1536 for an
    /// empty or unreadable text or a beat without events.
    void analyzeTextMidi(const Diluculum::LuaValueList& iArgs, Diluculum::LuaValueList& oResults);
    /// (prefix, configuration) -> the new map's index.
    void createMidiFilterMap(const Diluculum::LuaValueList& iArgs, Diluculum::LuaValueList& oResults);
    /// (domain, path, flat) -> script MIDI table, or with iMode "toHex" hex
    /// text; nil for a file without tracks. With a fourth argument (player
    /// name, optional slot 1) the file goes to the player rows instead.
    void loadMidiFile(const Diluculum::LuaValueList& iArgs, Diluculum::LuaValueList& oResults,
                      const std::string& iMode);
    /// (domain, path, script MIDI table): "SaveMidiFile Failed!" when nothing
    /// was written.
    void saveMidiFile(const Diluculum::LuaValueList& iArgs, Diluculum::LuaValueList& oResults);
    /// (player, slot, path in "user", track name, optional bare flag):
    /// "Save Midi file from events Failed" when nothing was written.
    void saveMidiFileFromEvents(const Diluculum::LuaValueList& iArgs, Diluculum::LuaValueList& oResults);
    /// iMode "": (model object, player, optional slot 1) -> time signature
    /// text, tempo, first track's name. iMode "fromHex": (model object, path
    /// in "user", optional track name, optional bare flag, optional filter
    /// map index, -1 for none).
    void setTextMidiFile(const Diluculum::LuaValueList& iArgs, Diluculum::LuaValueList& oResults,
                         const std::string& iMode);
    /// (script MIDI table, player, optional slot 1).
    void setMidiFile(const Diluculum::LuaValueList& iArgs, Diluculum::LuaValueList& oResults);
    /// (hex text): the window's recorded event list and "RecordedMidiEvents"
    /// become the first track's events at absolute times (empty for an
    /// unreadable text).
    void setRecordedMidiEventsFromMidiText(const Diluculum::LuaValueList& iArgs, Diluculum::LuaValueList& oResults);
    /// (path, domain, flat, player, events row suffix, note, accent note,
    /// accent velocity). Times stay in the file's own ticks.
    void setTrigPresetMidi(const Diluculum::LuaValueList& iArgs, Diluculum::LuaValueList& oResults);

    // ---- Transforms and events (GUIMidiTransform.cpp) ---------------------------
    /// (map index, source row, destination row, player, mode flag: false
    /// filters, true unfilters, optional backup row).
    void filterMapMidiFile(const Diluculum::LuaValueList& iArgs, Diluculum::LuaValueList& oResults);
    /// (parameter table, source player, slot, destination player, slot):
    /// "processMidiFile paramparse Failed!" for a name the transform lacks,
    /// before anything is written.
    void processMidiFile(const Diluculum::LuaValueList& iArgs, Diluculum::LuaValueList& oResults);
    /// (event row, time, status, data1, data2, optional map index): appends
    /// one event, mapped back through the map when the index is one of the
    /// list (a rejected event goes to channel 16).
    void sendMidiEvent(const Diluculum::LuaValueList& iArgs, Diluculum::LuaValueList& oResults);
    /// (key-trigger row, key, up to 20 notes): appends one 21-byte record.
    void setKeyTrig(const Diluculum::LuaValueList& iArgs, Diluculum::LuaValueList& oResults);

    /// The filter maps in creation order.
    const std::vector<std::shared_ptr<cMidiFilterMapWithModel>>& getFilterMaps() const { return fFilterMaps; }

private:
    /// The map at the script's index, its pending parameter changes
    /// delivered; "<iFunction>: no filter map <index>" outside the list.
    cMidiFilterMapWithModel& filterMap(const char* iFunction, const Diluculum::LuaValue& iIndex);

    cLuaGGUIWindow& fWindow;
    std::vector<std::shared_ptr<cMidiFilterMapWithModel>> fFilterMaps;
};

/// Registers the functions above under their names in the window's table.
void registerMidiFunctions(cLuaGGUIWindow& ioWindow);
