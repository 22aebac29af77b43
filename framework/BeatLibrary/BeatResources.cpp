/*
 * Forwards the beat library's resource calls to the framework globals and keeps no data of its
 * own; failures raised there pass straight through to the caller.
 */
#include "BeatLibrary/BeatResources.h"

#include "PevrelMIDIUtils/MidiResourceSource.h"

void cPevrelBeatResources::getRawResource(const std::string& iDomain, const std::string& iPath, bool iFlat,
                                          std::vector<char>& oBytes)
{
    // The MIDI adapter over the same globals does the read, and it is what drops the appended NUL.
    // It lives for this call only, as it is needed for nothing else.
    cPevrelMidiResources(fGlobals).getRawResource(iDomain, iPath, iFlat, oBytes);
}

void cPevrelBeatResources::getFlatFileList(const std::string& iDomain, const std::string& iExtension, bool iFlat,
                                           bool iForceRescan, std::vector<std::string>& oNames)
{
    fGlobals.getFlatFileList(iDomain, iExtension, iFlat, iForceRescan, false, oNames);
}

std::string cPevrelBeatResources::getTextResource(const std::string& iDomain, const std::string& iPath, bool iFlat)
{
    // The globals fill an out parameter, while the library's interface returns the text by value.
    std::string text;
    fGlobals.getTextResource(iDomain, iPath, iFlat, text);
    return text;
}

void cPevrelBeatResources::saveTextResource(const std::string& iDomain, const std::string& iPath, bool iFlat,
                                            const std::string& iText, bool iAppend)
{
    fGlobals.saveTextResource(iDomain, iPath, iFlat, iText, iAppend);
}

bool cPevrelBeatResources::resourceExists(const std::string& iDomain, const std::string& iPath, bool iFlat)
{
    return fGlobals.resourceExists(iDomain, iPath, iFlat);
}
