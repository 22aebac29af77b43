// The engine booting from the product's real resources: the framework globals
// over a temporary tree, with "AudioBoot.lua" in a folder or inside a pack of
// domain "app".
#include "EngineTestSupport.h"

#include "../Resources/Pack/PackBuilder.h"
#include "Audio/GlobalsAudioEngineResources.h"
#include "Resources/Catalog/ScanForResources.h"
#include "Resources/Globals/PevrelGlobals.h"

#include <cstdlib>

using namespace EngineTest;

namespace {

const char* const kBoot = "cpp:proc('createBlock', 'gain', 'cGain', '', 'G_')\n"
                          "cpp:proc('connect', 'inAudio', 'gain.in')\n"
                          "cpp:proc('connect', 'gain.out', 'outAudio')\n";

class EngineGlobals : public EngineFixture
{
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        fRoot = fTree.path().string() + "/";
        ::setenv("PEVREL_ROOT", fRoot.c_str(), 1);
        clearScanCache();
        resetPevrelGlobals();
    }
    void TearDown() override
    {
        fEngine.reset();
        resetPevrelGlobals();
        clearScanCache();
        setLogFilePath("");
        ::unsetenv("PEVREL_ROOT");
        EngineFixture::TearDown();
    }

    std::string appFolder() const { return "data/VYR Audio/QM-70 Tintora/App/"; }

    void bootWithGlobals()
    {
        std::shared_ptr<iPevrelGlobals> globals = getPevrelGlobals();
        fEngine = AudioEngine_createInstance(makeGlobalsAudioEngineResources(globals));
        fEngine->init(fModel, fFirst, fSecond, fDrive);
    }

    PevrelTest::TempDir fTree;
    std::string fRoot;
};

} // namespace

TEST_F(EngineGlobals, BootScriptFromAFolderOfApp)
{
    fTree.write(appFolder() + "Scripts/AudioBoot.lua", kBoot);
    bootWithGlobals();
    EXPECT_TRUE(fPresenter->fTexts.empty());
    ASSERT_TRUE(fEngine->getAudioScript());
    EXPECT_TRUE(fEngine->getRoot()->asConstruct()->getBlock("gain"));
}

TEST_F(EngineGlobals, BootScriptFromAPackOfApp)
{
    PevrelTest::cPackBuilder pack;
    pack.addFile("AudioBoot.lua", kBoot, "C");
    fTree.write(appFolder() + "Scripts.plox", pack.build());
    bootWithGlobals();
    EXPECT_TRUE(fPresenter->fTexts.empty());
    EXPECT_TRUE(fEngine->getRoot()->asConstruct()->getBlock("gain"));
}

TEST_F(EngineGlobals, WithoutBootScriptInAppTheRootStaysEmpty)
{
    fTree.write(appFolder() + "Other.lua", kBoot);
    bootWithGlobals();
    EXPECT_FALSE(fEngine->getAudioScript());
    EXPECT_TRUE(fEngine->getRoot()->asConstruct()->getChildren().empty());
}
