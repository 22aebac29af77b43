/*
 * Fetches resource bytes through the globals and drops the last one; an empty result stays empty.
 */
#include "PevrelMIDIUtils/MidiResourceSource.h"

void cPevrelMidiResources::getRawResource(const std::string& iDomain, const std::string& iPath, bool iFlat,
                                          std::vector<char>& oBytes)
{
    fGlobals.getRawResource(iDomain, iPath, iFlat, oBytes);
    if (!oBytes.empty())
        oBytes.pop_back();
}
