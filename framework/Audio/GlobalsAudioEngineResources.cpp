/*
 * Adapts the framework globals to the engine's resources interface, forwarding each lookup
 * unchanged to one shared globals object that it keeps alive for as long as it lives itself.
 */
#include "Audio/GlobalsAudioEngineResources.h"

#include "Resources/Globals/PevrelGlobals.h"

#include <stdexcept>

namespace {

class cGlobalsAudioEngineResources final : public iAudioEngineResources
{
public:
    explicit cGlobalsAudioEngineResources(std::shared_ptr<iPevrelGlobals> iGlobals) : fGlobals(std::move(iGlobals))
    {
        // Tests the member because the parameter is already moved from; refusing null here lets
        // the forwarding methods dereference without a check.
        if (!fGlobals)
            throw std::invalid_argument("makeGlobalsAudioEngineResources() Bad parameters!");
    }

    bool resourceExists(const std::string& iDomain, const std::string& iPath, bool iFlat) override
    {
        return fGlobals->resourceExists(iDomain, iPath, iFlat);
    }

    void getTextResource(const std::string& iDomain, const std::string& iPath, bool iFlat,
                         std::string& oText) override
    {
        fGlobals->getTextResource(iDomain, iPath, iFlat, oText);
    }

    std::string getFullPath(const std::string& iDomain, const std::string& iPath, bool iFlat) override
    {
        return fGlobals->getFullPath(iDomain, iPath, iFlat);
    }

    // Shares ownership, so the globals can outlive this adapter.
    std::shared_ptr<iPevrelGlobals> getGlobals() override { return fGlobals; }

private:
    std::shared_ptr<iPevrelGlobals> fGlobals;
};

} // namespace

std::shared_ptr<iAudioEngineResources> makeGlobalsAudioEngineResources(std::shared_ptr<iPevrelGlobals> iGlobals)
{
    return std::make_shared<cGlobalsAudioEngineResources>(std::move(iGlobals));
}
