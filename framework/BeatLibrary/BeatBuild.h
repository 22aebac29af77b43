#pragma once
// Building beat records from a folder tree of ".mid" files: names from the
// path and file name, measures from the beat analysis, the MIDI data and its
// digest; files seen before in the same build are skipped. The editor's
// refresh rebuilds the user's own beats this way and writes them out as a
// new "MidiDb.csv".
//
// Message thread (the editor's script functions); everything the build needs
// lives for one call. Files are outside input: a malformed one is stored
// with what its reading produced, one without events is left out.
#include "BeatLibrary/BeatDatabase.h"
#include "Model/Store.h"

#include <string>

namespace Diluculum {
class LuaState;
}

/// What a beat file's path says about the beat.
struct sBeatNames
{
    std::string fFileName;
    std::string fLibrary;
    std::string fProductId;
    std::string fGroup;
    std::string fVariant;
    std::string fCategory;
    bool fIsMainVariant = false;
    bool fIsFill = false;
};

/// The naming convention. The top folder (before the first "/") is the
/// Library, or for a folder whose name contains "HXMP" the ProductId before
/// its first "_" and the Library after it; a file without a folder, and every
/// file of a flat list (iFlat), has neither. The base name (up to the first
/// ".mid") is the Group, then parts after the markers "_V_" (Variant), "_C_"
/// (Category), "_G_" (main variation) and "_F_" (fill); the three texts lose
/// their outer spaces.
sBeatNames beatNamesFromPath(const std::string& iPath, bool iFlat);

/// The beat's time signature text: numerator "/" 2^power ("6/8").
std::string timeSignText(const cMidiFile& iFile);
/// The file's tempo in beats per minute, in single precision; a tempo of 0
/// counts as 120 bpm, as in every other form of MIDI data.
float tempoOf(const cMidiFile& iFile);

/// Adds a record per ".mid" file of the domain, in list order, leaving out
/// files without events and repeats of a MIDI digest under the same file
/// name. Files of "extmidi" go through their pack's key map (loadKeyMap with
/// iModel, ioScript and the stroke-type table text) after analysis and
/// digest. A resource error ends the build with the records before it added.
void buildBeatDB(const Model::tStorePtr& iModel, Diluculum::LuaState& ioScript, const std::string& iStrokeTypes,
                 cBeatDB& ioDB, iBeatResources& ioResources, const std::string& iDomain, bool iFlat);

/// The editor's refresh: builds the domain's beats into a scratch database,
/// writes them to iCsvName in "user" (replacing the file), then replaces the
/// user's own beats in ioEditorDB (no ProductId, Library not "Recording")
/// with them. On any error the editor's database is unchanged, and so is the
/// file when the error comes before the write.
void refreshBeatDB(cBeatDB& ioEditorDB, const Model::tStorePtr& iModel, Diluculum::LuaState& ioScript,
                   const std::string& iStrokeTypes, iBeatResources& ioResources, const std::string& iCsvName,
                   const std::string& iDomain);
