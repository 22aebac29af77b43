#pragma once
// The scripts' view of the plug-in's state as text: a model set exchanged
// with a script table (getState, setState), presets fetched from an address
// and loaded (loadPreset) or posted to the product's preset endpoint
// (savePreset), the state written to "Settings/StateDump.txt" of domain
// "user" (dumpState), and the retired listPresets.
//
// Loading never writes the objects of the swap protocol ("AudioRootPtr",
// "AudioRootPtrCount" and the window's wave-data pointers and counts): a
// state that names them leaves them as they are and the skip is traced, so
// no text can hand the audio side an address or acknowledge a swap. The
// set's members are written inside automation gestures of the instance, so
// the host hears every host parameter a load changes, once, as an edit.
//
// Threads: the message thread; loadPreset and savePreset wait for their
// request there (time-outs of WebEndpoints.txt, see GUICloudFunctions.h).
#include "PlugWrap/PlugWrap.h"

#include <string>

class cLuaGGUIWindow;

/// Preset text rows: name, value (a later row of a name wins; a row with
/// only a name gives "").
PlugWrap::tPlugState parsePresetText(const std::string& iText);
/// One "name,\"value\"\n" row per entry, in order.
std::string makePresetRows(const PlugWrap::tPlugState& iState);

/// Registers getState, setState, listPresets, loadPreset, savePreset and
/// dumpState.
void registerStateFunctions(cLuaGGUIWindow& ioWindow);
