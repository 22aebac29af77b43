#pragma once
// The window's beat database as the small script functions see it: reload
// from a domain's files, run the beat finder, find a group's main variant.
// The MIDI library's database (records, group index, finder) plugs in behind
// this; until it does, each window holds an empty database: loading finds
// nothing, a query finds nothing and writes nothing, every index is out of
// range.
//
// Threads: the message thread, like the window that owns it.
#include <cstdint>
#include <memory>
#include <string>

class iGUIBeatDatabase
{
public:
    virtual ~iGUIBeatDatabase() = default;
    /// Reads every "MidiDb.csv" flat file of the domain into the database.
    virtual void load(const std::string& iDomain) = 0;
    /// Runs the beat finder with the query text; it writes its results into
    /// the model, not back to the caller.
    virtual void findBeats(const std::string& iQuery) = 0;
    /// The index of the main variant of beat iIndex's group; -1 for an index
    /// out of range.
    virtual int32_t mainVariantOf(int32_t iIndex) = 0;
};

/// The database a new window starts with (empty until the MIDI library
/// provides one).
std::unique_ptr<iGUIBeatDatabase> createGUIBeatDatabase();
