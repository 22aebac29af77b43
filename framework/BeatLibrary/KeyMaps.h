#pragma once
// Drum key maps of user MIDI packs: a pack in domain "extmidi" may declare
// its own drum note layout in "<top folder>/<top folder>.HX2Map", the
// serialised text of a script table whose "MAP_KeyMap_nnn" entries map input
// note nnn to a stroke type. loadKeyMap turns a pack's MIDI file into the
// internal drum notes through a note-mapping filter configured from that map.
//
// Message thread (the beat database build). The caches belong to one build
// and are dropped with it. Key-map files are outside input: their text is
// handed to the product's script function unserializeNoThrow as an argument,
// never spliced into code, and only keys ending in a note number 0..127 set
// anything.
#include "BeatLibrary/BeatDatabase.h"
#include "DrumMapping/DrumNoteFilter.h"
#include "Model/Store.h"

#include <map>
#include <memory>
#include <string>

class cTextTable;
namespace Diluculum {
class LuaState;
}

/// What loadKeyMap remembers during one build: whether a key-map path exists,
/// and the filter configured from it.
struct sKeyMapCaches
{
    std::map<std::string, bool> fExists;
    std::map<std::string, std::shared_ptr<pKWMidiFilterEdrummingandCustomMapping>> fFilters;
};

/// The key-map path of a MIDI file's pack ("Rock/Pop/a.mid" gives
/// "Rock/Rock.HX2Map"); "" for a file without a folder.
std::string keyMapPathOf(const std::string& iMidiPath);

/// Maps the first track of ioFile in place when its pack has a key map in
/// "extmidi"; leaves files without a pack, key map or track alone. A new
/// filter is made over iModel (empty prefix), given the stroke types of
/// iStrokeTypes (null: none), sample rate 44100, chick and splash
/// sensitivity, learn and no-processing 0, and the key map's entries. Notes
/// the key map does not map are removed; the other events keep their times.
/// A script failure throws std::runtime_error "Lua doString exception: " +
/// message; a first result that is neither nil nor a table, a key that is not
/// text or a value that is not a number throws the binding's
/// TypeMismatchError; resource errors pass as raised.
void loadKeyMap(const cTextTable* iStrokeTypes, const std::string& iMidiPath, cMidiFile& ioFile,
                sKeyMapCaches& ioCaches, Diluculum::LuaState& ioScript, const Model::tStorePtr& iModel,
                iBeatResources& ioResources);
