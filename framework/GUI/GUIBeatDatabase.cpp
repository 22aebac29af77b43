/*
 * Forwards a window's beat calls to the one database it owns: loading takes the global resources
 * for that call alone, and the finder runs on that same database with the model kept since
 * construction.
 */
#include "GUI/GUIBeatDatabase.h"

#include "BeatLibrary/BeatFinder.h"
#include "BeatLibrary/BeatResources.h"

namespace {

class cWindowBeatDatabase final : public iGUIBeatDatabase
{
public:
    explicit cWindowBeatDatabase(Model::tStorePtr iModel) : fModel(std::move(iModel)) {}

    void load(const std::string& iDomain) override
    {
        const std::shared_ptr<iPevrelGlobals> globals = getPevrelGlobals();
        cPevrelBeatResources resources(*globals);
        fDatabase.load(resources, iDomain);
    }
    void findBeats(const std::string& iPrefix) override
    {
        // Without a model the finder has neither a query to read nor rows to write, so nothing
        // happens.
        if (fModel)
            ::findBeats(fDatabase, *fModel, iPrefix);
    }
    int32_t mainVariantOf(int32_t iIndex) override { return fDatabase.mainVariantOf(iIndex); }
    cBeatDB* getBeatDB() override { return &fDatabase; }

private:
    Model::tStorePtr fModel;
    cBeatDB fDatabase{true};
};

} // namespace

std::unique_ptr<iGUIBeatDatabase> createGUIBeatDatabase(const Model::tStorePtr& iModel)
{
    return std::make_unique<cWindowBeatDatabase>(iModel);
}
