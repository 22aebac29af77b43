#pragma once
// An in-memory credential vault for tests: entries by target, failures on
// demand, and every target it was asked for.
#include "Scripting/Credentials/CredentialVault.h"

#include <cerrno>
#include <map>
#include <string>
#include <vector>

namespace PevrelTest {

class cFakeCredentialVault final : public iCredentialVault
{
public:
    int load(const std::string& iTarget, CredentialRecord& oRecord) override
    {
        fTargets.push_back(iTarget);
        const auto found = fEntries.find(iTarget);
        if (found == fEntries.end())
            return ENOENT;
        oRecord = found->second;
        return 0;
    }
    int save(const std::string& iTarget, const CredentialRecord& iRecord) override
    {
        fTargets.push_back(iTarget);
        if (fFailWith != 0)
            return fFailWith;
        fEntries[iTarget] = iRecord;
        return 0;
    }
    int remove(const std::string& iTarget) override
    {
        fTargets.push_back(iTarget);
        if (fFailWith != 0)
            return fFailWith;
        return fEntries.erase(iTarget) == 1 ? 0 : ENOENT;
    }
    const char* getKind() const override { return "fake"; }

    std::map<std::string, CredentialRecord> fEntries;
    /// Saving and removing fail with this code when it is not 0.
    int fFailWith = 0;
    std::vector<std::string> fTargets;
};

} // namespace PevrelTest
