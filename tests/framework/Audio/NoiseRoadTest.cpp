// The samples' main road end to end: a temporary "app" domain holds kit piece
// 990101 with a WAV and a ZVAC noise, each looped in its stack file; the
// kit-piece load makes the real manager and stacks; the audio boot script
// makes a "cNoiseFX" (with the engine's drive registry and globals), and the
// engine's batches tick it. With seeking, tone and following neutral, the
// output is exactly the level times the decoded noise, across loop seams.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "../../common/TakAudioFiles/AudioFileBuilder.h"
#include "../Resources/Globals/GlobalsFixture.h"
#include "EngineTestSupport.h"
#include "Model/FloatWrap.h"
#include "SamplePlayback/SampleManager.h"
#include "SampleStacks/KitPieceScan.h"
#include "SampleStacks/MultiSample.h"
#include "ZVACTestCodec.h"

namespace {

constexpr int32_t kNoiseFrames = 3000; // not a whole number of batches
constexpr const char* kWavName = "noisewavxxxCL_rest";
constexpr const char* kZvacName = "noisezvacxxCL_rest";

float noiseSample(int iChannel, int iFrame)
{
    const double x = std::sin(iFrame * 12.9898 + iChannel * 4.1414) * 43758.5453;
    return static_cast<float>(0.8 * (x - std::floor(x) - 0.5));
}

std::string wavFile()
{
    using namespace AudioFileTest;
    Writer data;
    for (int f = 0; f < kNoiseFrames; ++f)
        for (int c = 0; c < 2; ++c)
            data.le16(static_cast<uint32_t>(static_cast<int16_t>(std::lround(noiseSample(c, f) * 32767.0f))));
    const Bytes bytes = riff({wavChunk("fmt ", fmtBody(1, 2, 44100, 16)), wavChunk("data", data)});
    return std::string(bytes.begin(), bytes.end());
}

std::string zvacFile()
{
    std::vector<float> left, right;
    for (int f = 0; f < kNoiseFrames; ++f)
    {
        left.push_back(noiseSample(0, f + 7));
        right.push_back(noiseSample(1, f + 7));
    }
    PevrelTest::sZVACEncodeOptions options;
    return PevrelTest::encodeZVAC(left, right, options).fZvac;
}

/// One layer, one slot that loops over the whole sample.
std::string loopedStack(const std::string& iSample)
{
    return "Version 4\n\nProduct 1\n\nPitch 1\nLayers\n1\t10\n\n\n1\t10\n\n\n0\n --- Layer 1 ---\n0\t" +
           std::to_string(kNoiseFrames) + "\t0\t0\t" + iSample + ".wav\n";
}

class cGlobalsResources : public EngineTest::cFolderResources
{
public:
    cGlobalsResources(std::filesystem::path iRoot, std::shared_ptr<iPevrelGlobals> iGlobals)
        : cFolderResources(std::move(iRoot)), fGlobals(std::move(iGlobals))
    {
    }
    std::shared_ptr<iPevrelGlobals> getGlobals() override { return fGlobals; }

private:
    std::shared_ptr<iPevrelGlobals> fGlobals;
};

class NoiseRoad : public GlobalsTest::cGlobalsTree
{
protected:
    NoiseRoad()
    {
        writeApp("Kits/990101_info.kpinfo");
        writeApp("Kits/990101_000.stackv3", loopedStack(kWavName));
        writeApp("Kits/990101_001.stackv3", loopedStack(kZvacName));
        writeApp(std::string("Samples/") + kWavName + ".wav", wavFile());
        writeApp(std::string("Samples/") + kZvacName + ".zvac", zvacFile());
        fGlobals = build();
        loadKitPieceStacks(*fGlobals, {"app"});
        fModel = Model::createStore(4000);
        fFirst = fModel->createObserverHandle(nullptr, false);
        fSecond = fModel->createObserverHandle(nullptr, false);
        fScripts.write("app/AudioBoot.lua", "cpp:proc('createBlock', 'noise', 'cNoiseFX', 'types,2', 'N_')\n"
                                            "cpp:proc('connect', 'inAudio', 'noise.in')\n"
                                            "cpp:proc('connect', 'noise.out', 'outAudio')\n");
        fEngine = AudioEngine_createInstance(std::make_shared<cGlobalsResources>(fScripts.path(), fGlobals));
        fEngine->init(fModel, fFirst, fSecond, fDrive);
        fEngine->prepare(2, 2, 44100.0f, 64);
    }
    ~NoiseRoad() override
    {
        fEngine.reset();
        fGlobals.reset();
    }

    void set(const char* iName, float iValue)
    {
        int32_t id = fModel->nameToId(iName);
        if (id < 0)
            id = fModel->create(iName, Model::kTypeFloat);
        fModel->setFloat(id, iValue);
    }

    /// One host block of 64 frames of silent input (a loading noise passes
    /// the input, so only silence tells the start); the output's channels.
    void batch(std::vector<float>& oLeft, std::vector<float>& oRight)
    {
        std::vector<float> left(64, 0.0f), right(64, 0.0f);
        float* buffers[2] = {left.data(), right.data()};
        fEngine->process(64, buffers, 2, 2, 0, nullptr);
        oLeft.insert(oLeft.end(), left.begin(), left.end());
        oRight.insert(oRight.end(), right.begin(), right.end());
    }

    /// The level the block applies: the mapped "NoiseLevel" in dB times the
    /// stack's first channel gain, in the block's float arithmetic.
    float level(int iType)
    {
        Model::cFloatParam param;
        param.bind(fModel, "N_NoiseLevel", -1, nullptr, "", false);
        return std::pow(10.0f, param.getMappedValue() / 20.0f) *
               fGlobals->getKitPieceStack(990101, iType)->GetChannelGains()[0];
    }

    std::shared_ptr<cPevrelGlobals> fGlobals;
    PevrelTest::TempDir fScripts;
    Model::tStorePtr fModel;
    Model::tObserverHandlePtr fFirst;
    Model::tObserverHandlePtr fSecond;
    std::shared_ptr<Block::cDriveManager> fDrive = std::make_shared<Block::cDriveManager>();
    std::unique_ptr<cPevrelAudioEngine> fEngine;
};

TEST_F(NoiseRoad, TheEngineRendersTheLevelTimesTheDecodedNoiseAcrossLoopSeams)
{
    ASSERT_EQ(fDrive->getEntries().size(), 1u);
    set("HostIsPlaying", 1.0f);
    set("N_Enable", 1.0f);
    set("N_NoiseLevel", 0.6f);
    set("N_RandomSeekEnable", 0.0f);
    set("N_Tone", 0.5f);
    set("N_Follow", 0.0f);
    for (int type : {0, 1})
    {
        SCOPED_TRACE(type == 0 ? "WAV" : "ZVAC");
        set("N_NoiseType", static_cast<float>(type));
        iAESampleDataSupplier* source =
            fGlobals->getSampleManager()->FindSample(type == 0 ? kWavName : kZvacName);
        ASSERT_NE(source, nullptr);

        // Silence until the first frame is in memory (the loader runs for the
        // compressed noise), then noise from frame 0 on.
        std::vector<float> left, right;
        batch(left, right); // still the previous batch: the output lags by one
        left.clear();
        right.clear();
        std::size_t start = 0;
        bool started = false;
        for (int wait = 0; wait < 2000 && !started; ++wait)
        {
            batch(left, right);
            const auto first = std::find_if(left.end() - 64, left.end(), [](float v) { return v != 0.0f; });
            if (first != left.end())
            {
                start = static_cast<std::size_t>(left.end() - 64 - left.begin());
                started = true;
            }
            if (!started && wait > 2)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_TRUE(started) << "the noise never started";
        for (int b = 0; b < 160; ++b) // over three loop seams
            batch(left, right);

        ASSERT_TRUE(source->IsRangeLoaded(0, kNoiseFrames));
        std::vector<float> decodedLeft(kNoiseFrames), decodedRight(kNoiseFrames);
        for (int32_t done = 0; done < kNoiseFrames;)
            done += source->ReadStereo(done, kNoiseFrames - done, decodedLeft.data() + done, decodedRight.data() + done);
        if (type == 0)
        {
            EXPECT_NEAR(decodedLeft[5], std::lround(noiseSample(0, 5) * 32767.0f) / 32768.0f, 1e-6);
        }
        const float k = level(type);
        ASSERT_GT(k, 0.0f);
        // The phase the noise starts at: frame 0 when the first batch after
        // loading plays; found by matching, so the check below is about the
        // level and the seams.
        std::size_t phase = 0;
        while (phase < static_cast<std::size_t>(kNoiseFrames) && left[start] != decodedLeft[phase] * k)
            ++phase;
        ASSERT_LT(phase, static_cast<std::size_t>(kNoiseFrames)) << "no noise frame times the level starts the output";
        for (std::size_t j = start; j < left.size(); ++j)
        {
            const std::size_t frame = (j - start + phase) % kNoiseFrames;
            ASSERT_EQ(left[j], decodedLeft[frame] * k) << "output frame " << j << ", phase " << phase;
            ASSERT_EQ(right[j], decodedRight[frame] * k) << "output frame " << j << ", phase " << phase;
        }
    }
}

TEST_F(NoiseRoad, TheGraphGoesWhileTheLoaderRunsAndAfterTheGlobals)
{
    set("N_Enable", 1.0f);
    set("N_NoiseLevel", 0.6f);
    set("N_NoiseType", 1.0f); // the compressed noise: a load is queued
    std::vector<float> left, right;
    batch(left, right);
    std::shared_ptr<iAESampleManager> manager = fGlobals->getSampleManager();
    std::weak_ptr<iAESampleManager> watch = manager;
    manager.reset();
    fGlobals.reset();
    resetPevrelGlobals(); // the process lets go of its globals
    batch(left, right);
    fEngine.reset(); // the block drops its source while its stack keeps the manager
    EXPECT_TRUE(watch.expired()) << "the last stack took the manager with it";
}

} // namespace
