#pragma once
// The beat library's resource calls served by the framework globals. Message
// thread, like the library; borrows the globals, which must outlive it.
#include "BeatLibrary/BeatDatabase.h"
#include "Resources/Globals/PevrelGlobals.h"

class cPevrelBeatResources final : public iBeatResources
{
public:
    explicit cPevrelBeatResources(iPevrelGlobals& iGlobals) : fGlobals(iGlobals) {}
    /// The bytes without the NUL the globals append.
    void getRawResource(const std::string& iDomain, const std::string& iPath, bool iFlat,
                        std::vector<char>& oBytes) override;
    void getFlatFileList(const std::string& iDomain, const std::string& iExtension, bool iFlat, bool iForceRescan,
                         std::vector<std::string>& oNames) override;
    std::string getTextResource(const std::string& iDomain, const std::string& iPath, bool iFlat) override;
    void saveTextResource(const std::string& iDomain, const std::string& iPath, bool iFlat, const std::string& iText,
                          bool iAppend) override;
    bool resourceExists(const std::string& iDomain, const std::string& iPath, bool iFlat) override;

private:
    iPevrelGlobals& fGlobals;
};
