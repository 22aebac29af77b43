// The MIDI file functions of the editor's scripts: files, hex text, script
// tables and player rows into one another, the beat analysis of a hex text,
// trigger presets, the recorded MIDI and the filter maps' creation; and the
// registration of every MIDI function.
#include "GUI/GUIMidiFunctions.h"

#include "BlockMidiProcessing/MidiFilterMapWithModel.h"
#include "BeatLibrary/BeatAnalysis.h"
#include "BeatLibrary/BeatBuild.h"
#include "BeatLibrary/BeatDatabase.h"
#include "BlockMidiProcessing/MidiValues.h"
#include "GUI/GUIIdle.h"
#include "GUI/GUIMidiFunctionsDetail.h"
#include "GUI/GUIScriptFunctions.h"
#include "GUI/LuaGGUIWindow.h"
#include "LogUtils/Trace.h"
#include "MidiFile/MidiFile.h"
#include "MidiFile/MidiStreams.h"
#include "PevrelMIDIUtils/MidiDataForms.h"
#include "PevrelMIDIUtils/MidiResourceSource.h"
#include "Resources/Domains/IOResourceInstance.h"
#include "Resources/Globals/PevrelGlobals.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

using Diluculum::LuaValue;
using Diluculum::LuaValueList;
using GUIMidiDetail::hasArgument;
using GUIMidiDetail::rowId;

namespace {

// Moves MIDI data between resources, hex text, script tables and player rows, with a cMidiFile as
// the form in the middle. loadScriptResource and readHex bring a file in; fileBytes with
// saveBytes, or toPlayerRows, send it out, and the script functions mostly join one of each.
// Arguments are read by position, the script's first at index 1, and addresses and rows are
// checked early so that a refused call leaves its target untouched. Filter maps collect in
// fFilterMaps and are later picked by index, which works because the window builds one
// cGUIMidiFunctions on first use and keeps it.
constexpr const char* kSaveFailed = "SaveMidiFile Failed!";

/// The resource at a script's address, tracks merged (cMidiFile's resource
/// constructor); the address is refused first when it leaves the domains.
cMidiFile loadScriptResource(const std::string& iDomain, const std::string& iPath, bool iFlat)
{
    checkScriptAddress(iDomain, iPath);
    // Held in a local so that the globals stay alive until the file has been built from them.
    const std::shared_ptr<iPevrelGlobals> globals = getPevrelGlobals();
    cPevrelMidiResources resources(*globals);
    return cMidiFile(resources, iDomain, iPath, iFlat);
}

/// The file of a hex text; an unreadable text keeps what was read. Returns
/// readMidiFile's result (kMidiReadOk for an empty text, which gives the
/// default file).
int32_t readHex(const std::string& iText, cMidiFile& oFile)
{
    if (iText.empty())
        return kMidiReadOk;
    cMidiParserReadTextMem source(iText.c_str());
    return readMidiFile(oFile, source);
}

/// The file's bytes; "iFailure" (traced) when the writer gave none.
std::vector<uint8_t> fileBytes(const cMidiFile& iFile, int32_t iFlags, const char* iTrackName,
                               const char* iFailure)
{
    std::vector<uint8_t> bytes;
    cMidiParserWriteStreamMem sink(bytes);
    writeMidiFile(iFile, &sink, iFlags, iTrackName);
    // An empty buffer is the sign of failure here. Throwing before the return means a caller that
    // nests this call inside saveBytes never reaches the save.
    if (bytes.empty())
        PEVREL_THROW(std::runtime_error(iFailure));
    return bytes;
}

void saveBytes(const std::string& iDomain, const std::string& iPath, const std::vector<uint8_t>& iBytes)
{
    getPevrelGlobals()->saveRawResource(iDomain, iPath, false, iBytes.data(), static_cast<int32_t>(iBytes.size()));
}

/// Writes the file to the player rows of iPlayer, slot iSlot (1 when the
/// script left it out).
void toPlayerRows(Model::iStore& ioModel, const cMidiFile& iFile, const LuaValueList& iArgs, size_t iPlayerPosition)
{
    const std::string& player = scriptArgument(iArgs, iPlayerPosition).asString();
    // The slot always sits right after the player name: with the player at 4, as in loadMidiFile,
    // it is argument 5.
    const int slot = hasArgument(iArgs, iPlayerPosition + 1) ? iArgs[iPlayerPosition + 1].asInteger() : 1;
    cMidiPlayerData data;
    toSequencerData(iFile, data);
    MidiPlayerDataToModel(data, ioModel, player, slot);
}

} // namespace

// ---- Analysis and filter maps ------------------------------------------------------

void cGUIMidiFunctions::analyzeTextMidi(const LuaValueList& iArgs, LuaValueList& oResults)
{
    const std::string& text = scriptArgument(iArgs, 1).asString();
    cMidiFile file;
    cBeatAnalysis analysis;
    // An empty or unreadable text skips the analysis and leaves the default result for the fValid
    // test below.
    if (!text.empty() && readHex(text, file) == kMidiReadOk)
        analysis = analyzeMidiBeat(file, 16, 2);
    if (!analysis.fValid)
    {
        // The fallback has the same eight values in the same order as the real answer, so a script
        // can unpack either one without a test.
        oResults.insert(oResults.end(), {LuaValue(0.5), LuaValue(1.0), LuaValue(0.5), LuaValue("HH"),
                                         LuaValue("Snare"), LuaValue(1536), LuaValue(1536), LuaValue(1536)});
        return;
    }
    // The hi-hat pattern comes from grid row 1 when the beat is played on the ride and from row 3
    // for the other types; rows 4 and 5 below give the snare and the kick.
    const int hiHatRow = analysis.fHiHatType == kHiHatRide ? 1 : 3;
    oResults.insert(oResults.end(),
                    {LuaValue(analysis.fSwing), LuaValue(analysis.fComplexity), LuaValue(analysis.fIntensity),
                     LuaValue(hiHatTypeText(analysis.fHiHatType)), LuaValue(snareTypeText(analysis.fSnareType)),
                     LuaValue(gridPatternCode(analysis.fGrid[hiHatRow])), LuaValue(gridPatternCode(analysis.fGrid[4])),
                     LuaValue(gridPatternCode(analysis.fGrid[5]))});
}

void cGUIMidiFunctions::createMidiFilterMap(const LuaValueList& iArgs, LuaValueList& oResults)
{
    const std::string& prefix = scriptArgument(iArgs, 1).asString();
    const std::string& configuration = scriptArgument(iArgs, 2).asString();
    // Taken before the push, so the first map gets index 0. It is the position that filterMap
    // later looks up.
    const auto index = static_cast<double>(fFilterMaps.size());
    // The map is built before the list grows, so a constructor that throws leaves the existing
    // indices as they were. A prefix "Drums" reaches the map as "Drums_".
    fFilterMaps.push_back(std::make_shared<cMidiFilterMapWithModel>(fWindow.getModel(), prefix + "_", configuration));
    oResults.emplace_back(index);
}

// ---- Files, hex text and tables --------------------------------------------------------

void cGUIMidiFunctions::loadMidiFile(const LuaValueList& iArgs, LuaValueList& oResults, const std::string& iMode)
{
    const cMidiFile file = loadScriptResource(scriptArgument(iArgs, 1).asString(),
                                              scriptArgument(iArgs, 2).asString(), scriptArgument(iArgs, 3).asBoolean());
    // Positions start at 1, so a size above 4 means a fourth script argument is present. In
    // "toHex" mode that argument is ignored and the text is returned.
    if (iMode != "toHex" && iArgs.size() > 4)
    {
        toPlayerRows(*fWindow.getModel(), file, iArgs, 4);
        return;
    }
    // Nil stands for a file without tracks in both returning forms; the player-row branch above
    // does not make this test.
    if (file.fTracks.empty())
        oResults.emplace_back(Diluculum::Nil);
    else if (iMode == "toHex")
        oResults.emplace_back(midiHexText(file));
    else
    {
        LuaValue table;
        MidiFileToLuaTable(file, table);
        oResults.push_back(std::move(table));
    }
}

void cGUIMidiFunctions::saveMidiFile(const LuaValueList& iArgs, LuaValueList&)
{
    const std::string& domain = scriptArgument(iArgs, 1).asString();
    const std::string& path = scriptArgument(iArgs, 2).asString();
    // Checked before the table is converted, so a refused address fails without further work.
    checkScriptAddress(domain, path);
    cMidiFile file;
    LuaTableToMidiFile(scriptArgument(iArgs, 3), file);
    // fileBytes runs first, as an argument of saveBytes, so a writer that gives nothing throws
    // before the resource is touched.
    saveBytes(domain, path, fileBytes(file, 0, nullptr, kSaveFailed));
}

void cGUIMidiFunctions::saveMidiFileFromEvents(const LuaValueList& iArgs, LuaValueList&)
{
    const std::string& player = scriptArgument(iArgs, 1).asString();
    const int slot = scriptArgument(iArgs, 2).asInteger();
    const std::string& path = scriptArgument(iArgs, 3).asString();
    const std::string& trackName = scriptArgument(iArgs, 4).asString();
    const bool bare = hasArgument(iArgs, 5) && iArgs[5].asBoolean();
    // The domain is fixed to "user" here; the script chooses only the path inside it.
    checkScriptAddress("user", path);

    Model::iStore& model = *fWindow.getModel();
    // All four rows are looked up before any is read, so a missing one ends the call before a file
    // is built.
    const int32_t lengthId = rowId(model, player + "_LengthPPQ");
    const int32_t timeSignId = rowId(model, player + "_TimeSign");
    const int32_t tempoId = rowId(model, player + "_TempoBPM");
    char eventsName[300];
    // Player "Drums" with slot 2 gives "Drums_Events_2". snprintf keeps the name within the
    // buffer, terminator included.
    std::snprintf(eventsName, sizeof(eventsName), "%s_Events_%d", player.c_str(), slot);
    const int32_t eventsId = rowId(model, eventsName);

    const float length = model.getFloat(lengthId);
    const float tempo = model.getFloat(tempoId);
    std::vector<int32_t> timeSign;
    Block::readModelRow(model, timeSignId, timeSign);
    const std::vector<PlugWrap::cMidiEvent> events = GUIMidiDetail::readEventRow(model, eventsId);

    cMidiFile file;
    // The length row holds a float, so it is saturated to an integer on the way in rather than
    // cast, which would be undefined for a value out of range.
    sequencerEventsToMidiFile(events.data(), static_cast<int32_t>(events.size()), file, tempo,
                              Block::toIntSaturated(length),
                              timeSign);
    // The track name flag is set in either case, and a bare file adds the two flags that drop
    // tempo and time signature. Both values still go into the conversion above; the flags act only
    // in the writer.
    const int32_t flags = kMidiWriteFirstTrackName | (bare ? kMidiWriteNoTempo | kMidiWriteNoTimeSignature : 0);
    saveBytes("user", path, fileBytes(file, flags, trackName.c_str(), "Save Midi file from events Failed"));
}

void cGUIMidiFunctions::setTextMidiFile(const LuaValueList& iArgs, LuaValueList& oResults, const std::string& iMode)
{
    Model::iStore& model = *fWindow.getModel();
    // The two modes share the reading of the text but not the meaning of the later arguments: the
    // second is a path in "fromHex" mode and a player name otherwise, and the third is a track
    // name or a slot.
    const bool toFile = iMode == "fromHex";
    const std::string& objectName = scriptArgument(iArgs, 1).asString();
    // Every argument is read and checked before anything is read or written.
    const std::string& target = scriptArgument(iArgs, 2).asString();
    if (toFile)
        checkScriptAddress("user", target);
    const int32_t objectId = rowId(model, objectName);
    std::string text;
    model.getString(objectId, text);
    cMidiFile file;
    // The result is deliberately unused: a damaged text goes on with the events read before the
    // fault, and an empty one with the default file.
    readHex(text, file);

    if (!toFile)
    {
        toPlayerRows(model, file, iArgs, 2);
        // fTempo counts microseconds per quarter note, so 500000 gives 60000000 / 500000 = 120
        // BPM. Zero is replaced by 1 to keep the division below defined.
        const float micros = static_cast<float>(file.fTempo == 0 ? 1 : file.fTempo);
        oResults.emplace_back(timeSignText(file));
        oResults.emplace_back(60000000.0f / micros);
        // A file without tracks gives an empty name, so the script gets three results either way.
        oResults.emplace_back(file.fTracks.empty() ? std::string() : std::string(file.fTracks[0].fName));
        return;
    }

    const std::string trackName = hasArgument(iArgs, 3) ? iArgs[3].asString() : std::string();
    // An empty name counts as no name: the flag stays off and the writer gets a null pointer
    // below.
    int32_t flags = trackName.empty() ? 0 : kMidiWriteFirstTrackName;
    if (hasArgument(iArgs, 4) && iArgs[4].asBoolean())
        flags |= kMidiWriteNoTempo | kMidiWriteNoTimeSignature;
    // Compared as a number before it is used as an index, so -1 means no map instead of failing
    // the lookup.
    if (hasArgument(iArgs, 5) && iArgs[5].asNumber() != -1.0)
    {
        // Back to the input layout, event by event (no note-offs added).
        cMidiFilterMapWithModel& map = filterMap("saveMidiFileFromHex", iArgs[5]);
        // The map was looked up before this test, so a wrong index fails even for a file without
        // tracks, and before anything is saved. Only the first track is filtered; others are
        // written as they were read.
        if (!file.fTracks.empty())
            map.getFilter().filterEvents(0, file.fTracks[0].fEvents, 1);
    }
    saveBytes("user", target, fileBytes(file, flags, trackName.empty() ? nullptr : trackName.c_str(), kSaveFailed));
}

void cGUIMidiFunctions::setMidiFile(const LuaValueList& iArgs, LuaValueList&)
{
    cMidiFile file;
    // The whole table is converted before toPlayerRows runs, so a table that fails to convert
    // leaves the player's rows alone.
    LuaTableToMidiFile(scriptArgument(iArgs, 1), file);
    toPlayerRows(*fWindow.getModel(), file, iArgs, 2);
}

// ---- Recorded MIDI and trigger presets ---------------------------------------------------

void cGUIMidiFunctions::setRecordedMidiEventsFromMidiText(const LuaValueList& iArgs, LuaValueList&)
{
    const std::string& text = scriptArgument(iArgs, 1).asString();
    cGUIIdle* idle = fWindow.getIdle();
    // Tested before the text is parsed, since without the idle object there is no event list to
    // replace.
    if (idle == nullptr)
        PEVREL_THROW(std::runtime_error("setRecordedMidiEventsFromMidiText: the window has no recording"));
    cMidiFile file;
    std::vector<PlugWrap::cMidiEvent> events;
    // The order matters: the text is parsed only when there is one, and the first track is touched
    // only when it exists. If a test fails the list stays empty, and that empty list still
    // replaces the earlier recording below.
    if (!text.empty() && readHex(text, file) == kMidiReadOk && !file.fTracks.empty())
    {
        int64_t time = 0;
        // Each event is copied, so the file keeps its delta times while the copy receives the
        // absolute one.
        for (PlugWrap::cMidiEvent event : file.fTracks[0].fEvents)
        {
            // Deltas of 0, 480 and 480 become times 0, 480 and 960. The sum stays in 64 bits and
            // only the stored time is saturated, so a clipped event does not shift the sum for
            // those after it.
            time += event.fTime;
            event.fTime = GUIMidiDetail::saturateTicks(time);
            events.push_back(event);
        }
    }
    idle->setRecordedEvents(std::move(events));
}

void cGUIMidiFunctions::setTrigPresetMidi(const LuaValueList& iArgs, LuaValueList&)
{
    const std::string& path = scriptArgument(iArgs, 1).asString();
    const std::string& domain = scriptArgument(iArgs, 2).asString();
    const bool flat = scriptArgument(iArgs, 3).asBoolean();
    const std::string& player = scriptArgument(iArgs, 4).asString();
    const std::string& suffix = scriptArgument(iArgs, 5).asString();
    const auto note = static_cast<uint8_t>(scriptArgument(iArgs, 6).asInteger());
    const int32_t accentNote = scriptArgument(iArgs, 7).asInteger();
    const int32_t accentVelocity = scriptArgument(iArgs, 8).asInteger();

    cMidiFile file = loadScriptResource(domain, path, flat);
    // Leaves before the rows are looked up, so a file without tracks changes nothing and does not
    // report a missing row either.
    if (file.fTracks.empty())
        return;
    // Every row is found before the first is written.
    Model::iStore& model = *fWindow.getModel();
    const int32_t lengthId = rowId(model, player + "_LengthPPQ");
    const int32_t tempoId = rowId(model, player + "_TempoBPM");
    const int32_t eventsId = rowId(model, player + "_" + suffix);

    // A reference, so the loop rewrites the loaded file's own events, and these are what the
    // events row receives.
    std::vector<PlugWrap::cMidiEvent>& events = file.fTracks[0].fEvents;
    int64_t time = 0;
    for (PlugWrap::cMidiEvent& event : events)
    {
        // An accent note of 0 turns accents off. With note 36, accent note 38 and accent velocity
        // 100, velocity 99 gives 36 and velocity 100 gives 38.
        event.fData1 = accentNote != 0 && event.fData2 >= accentVelocity ? static_cast<uint8_t>(accentNote) : note;
        time += event.fTime;
        event.fTime = GUIMidiDetail::saturateTicks(time);
    }
    // The next whole 1920 ticks above the last event; a full 1920 more when
    // it already ends on one. Times stay in the file's own ticks.
    const int64_t length = (time / 1920 + 1) * 1920;
    // A last event at 1900 gives a length of 1920, one at exactly 1920 gives 3840, and a track
    // without events gives 1920.
    model.setFloat(lengthId, static_cast<float>(length));
    // A fixed tempo, whatever the file itself says.
    model.setFloat(tempoId, 60.0f);
    GUIMidiDetail::writeRecordRow(model, eventsId, events);
}

// ---- Window members and registration -----------------------------------------------------

cGUIMidiFunctions& cLuaGGUIWindow::getMidiFunctions()
{
    // Built on first use and then kept, because the filter maps live inside it and scripts hold
    // their indices from one call to the next.
    if (!fMidiFunctions)
        fMidiFunctions = std::make_unique<cGUIMidiFunctions>(*this);
    return *fMidiFunctions;
}

void cLuaGGUIWindow::loadMidiFile(const LuaValueList& iArgs, LuaValueList& oResults, std::string iMode)
{
    getMidiFunctions().loadMidiFile(iArgs, oResults, iMode);
}

void cLuaGGUIWindow::setTextMidiFile(const LuaValueList& iArgs, LuaValueList& oResults, std::string iMode)
{
    getMidiFunctions().setTextMidiFile(iArgs, oResults, iMode);
}

void registerMidiFunctions(cLuaGGUIWindow& ioWindow)
{
    using tMember = void (cGUIMidiFunctions::*)(const LuaValueList&, LuaValueList&);
    // Only functions of the plain two-argument form fit this table; those that also take a mode
    // are bound separately below.
    const struct
    {
        const char* fName;
        tMember fMember;
    } kFunctions[] = {
        {"analyzeTextMidi", &cGUIMidiFunctions::analyzeTextMidi},
        {"createMidiFilterMap", &cGUIMidiFunctions::createMidiFilterMap},
        {"saveMidiFile", &cGUIMidiFunctions::saveMidiFile},
        {"saveMidiFileFromEvents", &cGUIMidiFunctions::saveMidiFileFromEvents},
        {"setMidiFile", &cGUIMidiFunctions::setMidiFile},
        {"setRecordedMidiEventsFromMidiText", &cGUIMidiFunctions::setRecordedMidiEventsFromMidiText},
        {"setTrigPresetMidi", &cGUIMidiFunctions::setTrigPresetMidi},
        {"filterMapMidiFile", &cGUIMidiFunctions::filterMapMidiFile},
        {"processMidiFile", &cGUIMidiFunctions::processMidiFile},
        {"sendMidiEvent", &cGUIMidiFunctions::sendMidiEvent},
        {"setKeyTrig", &cGUIMidiFunctions::setKeyTrig},
    };
    cLuaGGUIWindow* window = &ioWindow;
    // The member pointer is copied into each closure by an init-capture, since C++17 does not let
    // a lambda capture a structured binding by name. The closures hold a plain window pointer, so
    // they must not outlive the window, and they fetch the functions object at call time rather
    // than now.
    for (const auto& [name, member] : kFunctions)
        ioWindow.addScriptFunction(name, [window, member = member](const LuaValueList& iArgs, LuaValueList& oResults) {
            (window->getMidiFunctions().*member)(iArgs, oResults);
        });
    // One member serves two script names, and the bound mode picks the direction or the result
    // form. The mode strings must match the comparisons in the members exactly, because another
    // text falls into the default branch without an error.
    ioWindow.bindMemberFunctionWithMode("loadMidiFile", &cLuaGGUIWindow::loadMidiFile, "");
    ioWindow.bindMemberFunctionWithMode("loadMidiFileToHex", &cLuaGGUIWindow::loadMidiFile, "toHex");
    ioWindow.bindMemberFunctionWithMode("setTextMidiFile", &cLuaGGUIWindow::setTextMidiFile, "");
    ioWindow.bindMemberFunctionWithMode("saveMidiFileFromHex", &cLuaGGUIWindow::setTextMidiFile, "fromHex");
}
