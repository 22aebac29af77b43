// The developer's configuration chooser: with Alt held at the first domain
// resolution, a product whose name begins with "Pevrel " lets the developer
// pick which "*.config" file becomes "Settings/default.config".
#include "Resources/Domains/IOResourceInstanceImpl.h"

#include "LogUtils/Trace.h"
#include "Resources/Catalog/ScanForResources.h"

namespace {

// Scans the user domain for config files, offers the paths found to the developer and copies the
// chosen one to the default settings file. fFound holds each path relative to the domain, so a
// chosen entry serves unchanged as the source name of the copy.
class cCollectConfigs final : public iScanForResourcesAction
{
public:
    void OnResourceFound(const std::string& iFolder, const std::string& iName, const cResourceEntryRef&) override
    {
        // A sub-catalog arrives with an empty name and is no file to choose, so it is left out.
        if (!iName.empty())
            fFound.push_back(iFolder + iName);
    }
    std::vector<std::string> fFound;
};

} // namespace

void cIOResourceInstance::runConfigChooser(const std::string& iUserKey)
{
    cCollectConfigs configs;
    const std::shared_ptr<iScanForResources> scan = createScanForResources();
    scan->addAction(configs, "config");
    scan->scan(*this, iUserKey.c_str(), false, false, false);
    if (configs.fFound.empty())
    {
        if (fServices.fDesktop)
            fServices.fDesktop->showAlert("No configs found!");
        return;
    }
    // Without a desktop service this counts as a cancelled choice, and the present default stays
    // untouched.
    const std::optional<std::string> chosen = fServices.fDesktop ? fServices.fDesktop->chooseConfig(configs.fFound)
                                                                 : std::optional<std::string>();
    if (!chosen)
        return;
    if (isTraceEnabled())
        tracePrintf("config chosen: %s", chosen->c_str());
    moveRenameFile(iUserKey.c_str(), "Settings/default.config", nullptr, nullptr, false);
    copyFile(iUserKey.c_str(), chosen->c_str(), iUserKey.c_str(), "Settings/default.config", false);
}
