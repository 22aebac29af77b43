// The engine booting from the product's real resources: the framework globals
// over a temporary tree, with "AudioBoot.lua" in a folder or inside a pack of
// domain "app".
#include "EngineTestSupport.h"
#include "SourceTree.h"

#include "../Resources/Pack/PackBuilder.h"
#include "Audio/GlobalsAudioEngineResources.h"
#include "Resources/Catalog/ScanForResources.h"
#include "Resources/Globals/PevrelGlobals.h"

#include "TakAudioFiles/TakAudioFiles.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>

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

    /// The path of a file of the product's "App" folder, relative to the root.
    std::string appFile(const std::string& iName) const { return "data/VYR Audio/QM-70 Tintora/App/" + iName; }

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
    fTree.write(appFile("Scripts/AudioBoot.lua"), kBoot);
    bootWithGlobals();
    EXPECT_TRUE(fPresenter->fTexts.empty());
    ASSERT_TRUE(fEngine->getAudioScript());
    EXPECT_TRUE(fEngine->getRoot()->asConstruct()->getBlock("gain"));
}

TEST_F(EngineGlobals, BootScriptFromAPackOfApp)
{
    PevrelTest::cPackBuilder pack;
    pack.addFile("AudioBoot.lua", kBoot, "C");
    fTree.write(appFile("Scripts.plox"), pack.build());
    bootWithGlobals();
    EXPECT_TRUE(fPresenter->fTexts.empty());
    EXPECT_TRUE(fEngine->getRoot()->asConstruct()->getBlock("gain"));
}

TEST_F(EngineGlobals, WithoutBootScriptInAppTheRootStaysEmpty)
{
    fTree.write(appFile("Other.lua"), kBoot);
    bootWithGlobals();
    EXPECT_FALSE(fEngine->getAudioScript());
    EXPECT_TRUE(fEngine->getRoot()->asConstruct()->getChildren().empty());
}

// The demo product of the repository: its "Params.csv" builds the model, its
// "AudioBoot.lua" boots, and a WAV file flows through a published root whose
// gain the model's "OutGain" drives.
TEST_F(EngineGlobals, DemoProductBootsAndProcessesAWavFile)
{
    const std::string source = PevrelTest::sourceTree().string();
    for (const char* file : {"Params.csv", "AudioBoot.lua"})
    {
        std::ifstream in(std::string(source) + "/demo/app/" + file, std::ios::binary);
        ASSERT_TRUE(in.good()) << file;
        fTree.write(appFile(file), std::string(std::istreambuf_iterator<char>(in), {}));
    }

    std::shared_ptr<iPevrelGlobals> globals = getPevrelGlobals();
    fModel = globals->createModelFromParams(10000);
    fFirst = fModel->createObserverHandle(nullptr, false);
    fSecond = fModel->createObserverHandle(nullptr, false);
    ASSERT_EQ(get("OutGain"), 1.0f);
    fEngine = AudioEngine_createInstance(makeGlobalsAudioEngineResources(globals));
    fEngine->init(fModel, fFirst, fSecond, fDrive);
    EXPECT_TRUE(fPresenter->fTexts.empty());
    // The product's graph comes from its editor script; the engine's own
    // boot script only reports the latency.
    ASSERT_TRUE(fEngine->getAudioScript());
    EXPECT_EQ(fEngine->getAudioScript()->doString("return latency", "")[0].asNumber(), 128.0);

    publishRoot("cGain", "Out");
    set("OutGain", 0.5f);

    // A stereo 16-bit WAV file in "app", read back through the resources.
    const int frames = 48000;
    std::string wav = "RIFF????WAVEfmt ";
    auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) wav.push_back(char((v >> (8 * i)) & 0xFF)); };
    auto u16 = [&](uint16_t v) { wav.push_back(char(v & 0xFF)); wav.push_back(char(v >> 8)); };
    u32(16); u16(1); u16(2); u32(48000); u32(48000 * 4); u16(4); u16(16);
    wav += "data";
    u32(frames * 4);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < 2; ++c)
            u16(uint16_t(int16_t(std::lround(16000.0 * std::sin(0.05 * i + c)))));
    wav.replace(4, 4, std::string{char((wav.size() - 8) & 0xFF), char(((wav.size() - 8) >> 8) & 0xFF),
                                  char(((wav.size() - 8) >> 16) & 0xFF), char((wav.size() - 8) >> 24)});
    fTree.write(appFile("Sine.wav"), wav);

    std::vector<char> bytes;
    globals->getRawResource("app", "Sine.wav", true, bytes);
    TakAudioFiles::MemoryByteReader reader(bytes.data(), uint32_t(bytes.size() - 1));
    TakAudioFiles::WAVReader file(reader);
    ASSERT_EQ(file.getNumFrames(), frames);
    std::vector<float> interleaved(size_t(frames) * 2);
    file.readFloatFrames(0, frames, interleaved.data());
    std::vector<std::vector<float>> input(2, std::vector<float>(frames));
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < 2; ++c)
            input[c][i] = interleaved[size_t(i) * 2 + c];

    fEngine->prepare(2, 2, 48000.0f, 512);
    const auto out = run(input, 2, 512);
    // One batch of lag; the level has settled well before the last frames.
    for (int c = 0; c < 2; ++c)
        for (int i = frames - 1000; i < frames; ++i)
            ASSERT_NEAR(out[c][i], 0.5f * input[c][i - 64], 1e-4f) << c << ":" << i;
}
