#pragma once
// The window's beat database as the small script functions see it: reload
// from a domain's files, run the beat finder, find a group's main variant.
// Each window owns the beat library's database (BeatLibrary/BeatDatabase.h)
// with its group index on, for the window's whole life; the finder reads its
// query from the window's model and writes its lists there.
//
// Threads: the message thread, like the window that owns it.
#include "Model/Store.h"

#include <cstdint>
#include <memory>
#include <string>

class cBeatDB;

class iGUIBeatDatabase
{
public:
    virtual ~iGUIBeatDatabase() = default;
    /// Adds the records of every "MidiDb.csv" flat file of the domain. No
    /// duplicate test: loading the same files again doubles every beat.
    virtual void load(const std::string& iDomain) = 0;
    /// Runs the beat finder on the rows under the prefix; it writes its
    /// results into the model, not back to the caller.
    virtual void findBeats(const std::string& iPrefix) = 0;
    /// The index of the main variant of beat iIndex's group; -1 for an index
    /// out of range.
    virtual int32_t mainVariantOf(int32_t iIndex) = 0;
    /// The database behind it, for the other beat functions; null in doubles.
    virtual cBeatDB* getBeatDB() { return nullptr; }
};

/// A window's database: empty, group index on, its finder rows in iModel.
std::unique_ptr<iGUIBeatDatabase> createGUIBeatDatabase(const Model::tStorePtr& iModel);
