#pragma once
// The framework's side of cMidiFile's resource constructor: the bytes of a
// resource through the framework globals. Message thread, like the reads.
#include "MidiFile/MidiFile.h"
#include "Resources/Globals/PevrelGlobals.h"

/// Resource bytes through iPevrelGlobals::getRawResource, without the NUL
/// byte that call appends. Borrows the globals.
class cPevrelMidiResources final : public iMidiResourceSource
{
public:
    explicit cPevrelMidiResources(iPevrelGlobals& iGlobals) : fGlobals(iGlobals) {}
    void getRawResource(const std::string& iDomain, const std::string& iPath, bool iFlat,
                        std::vector<char>& oBytes) override;

private:
    iPevrelGlobals& fGlobals;
};
