/*
 * Saves go into a public map that tests can also fill and read directly, while the members beside
 * it record how the last successful save was made.
 */
#pragma once
// The resource service of the scripting tests: texts in memory by
// "domain:path"; every save fails while fFail is set.
#include "Resources/Params/ParamResources.h"

#include <map>
#include <stdexcept>
#include <string>

namespace ScriptingTest {

class cMemoryResources : public iParamResources
{
public:
    bool resourceExists(const std::string& iDomain, const std::string& iPath, bool) override
    {
        return fFiles.count(iDomain + ":" + iPath) != 0;
    }
    std::string& getTextResource(const std::string& iDomain, const std::string& iPath, bool,
                                 std::string& oText) override
    {
        // Copies the text into the caller's string and returns that string, not the map entry; an
        // unknown key throws std::out_of_range.
        return oText = fFiles.at(iDomain + ":" + iPath);
    }
    void removeResource(const std::string& iDomain, const std::string& iPath, bool) override
    {
        fFiles.erase(iDomain + ":" + iPath);
    }
    void saveTextResource(const std::string& iDomain, const std::string& iPath, bool iFlat, const std::string& iText,
                          bool iAppend) override
    {
        // Thrown before anything is touched, so a failed save keeps the old text, fLastFlat and
        // fSaves.
        if (fFail)
            throw std::runtime_error("disk full");
        fLastFlat = iFlat;
        std::string& file = fFiles[iDomain + ":" + iPath];
        file = iAppend ? file + iText : iText;
        ++fSaves;
    }

    std::map<std::string, std::string> fFiles;
    bool fFail = false;
    bool fLastFlat = true;
    int fSaves = 0;
};

} // namespace ScriptingTest
