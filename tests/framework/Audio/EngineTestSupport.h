/*
 * Builds what an engine needs around it and drives it as a host would. SetUp makes the model, the
 * handles and the drive registry but no engine; boot creates the engine from them, and publishRoot
 * or publishSeries then give it a graph for run to push audio through. Blocks made from blockInfo
 * get the same model, handles and registry as the engine, so a key set by a test is the key both
 * of them read. Calls go in the order writeBoot (if a script is wanted), boot, publish, run, with
 * the engine's prepare left to the test.
 */
#pragma once
// A temporary "app" folder served as the engine's resources, a model with the
// instance's two queued handles and drive registry, an alert box that records
// instead of showing, and helpers that push host blocks through an engine.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Audio/AudioEngine.h"
#include "Audio/PublishedRoots.h"
#include "BlockSystem/Container.h"
#include "LogUtils/Trace.h"
#include "System/Alert.h"
#include "TempDir.h"

namespace EngineTest {

/// Domains are folders below one temporary folder ("app/AudioBoot.lua").
class cFolderResources : public iAudioEngineResources
{
public:
    explicit cFolderResources(std::filesystem::path iRoot) : fRoot(std::move(iRoot)) {}

    // A missing file and a folder both count as absent.
    bool resourceExists(const std::string& iDomain, const std::string& iPath, bool) override
    {
        return std::filesystem::is_regular_file(fRoot / iDomain / iPath);
    }
    // Binary mode hands line endings over unchanged. oText is assigned last, so a file that cannot
    // be opened throws and leaves it as it was, while an empty file gives an empty text.
    void getTextResource(const std::string& iDomain, const std::string& iPath, bool, std::string& oText) override
    {
        std::ifstream in(fRoot / iDomain / iPath, std::ios::binary);
        if (!in)
            throw std::runtime_error("cannot read " + iDomain + ":" + iPath);
        std::ostringstream text;
        text << in.rdbuf();
        oText = text.str();
    }
    std::string getFullPath(const std::string& iDomain, const std::string& iPath, bool) override
    {
        return (fRoot / iDomain / iPath).string();
    }
    std::shared_ptr<iPevrelGlobals> getGlobals() override { return nullptr; }

private:
    std::filesystem::path fRoot;
};

class cRecordingPresenter : public AlertPresenter
{
public:
    // Answers at once, so code that raises an alert goes on without a user.
    AlertAnswer present(const std::string&, const std::string& iText) override
    {
        fTexts.push_back(iText);
        return AlertAnswer::OK;
    }
    std::vector<std::string> fTexts;
};

class EngineFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The console and the presenter are set globally but belong to the fixture, so TearDown
        // must take them out again before the members die.
        TraceDetail::setTraceConsole(&fSilentConsole);
        setTraceEnabled(false);
        fPresenter = std::make_shared<cRecordingPresenter>();
        setAlertPresenter(fPresenter);
        fResources = std::make_shared<cFolderResources>(fDir.path());
        fModel = Model::createStore(4000);
        fFirst = fModel->createObserverHandle(nullptr, false);
        fSecond = fModel->createObserverHandle(nullptr, false);
        fDrive = std::make_shared<Block::cDriveManager>();
    }

    void TearDown() override
    {
        // Published roots hold blocks made by the engine's factory, so they are released while the
        // engine still exists.
        fSlots.clear();
        fEngine.reset();
        setAlertPresenter(nullptr);
        TraceDetail::setTraceConsole(nullptr);
    }

    void writeBoot(const std::string& iText) { fDir.write("app/AudioBoot.lua", iText); }

    void boot()
    {
        fEngine = AudioEngine_createInstance(fResources);
        fEngine->init(fModel, fFirst, fSecond, fDrive);
    }

    // Unlike set, this neither creates a missing key nor checks the id.
    float get(const char* iName) { return fModel->getFloat(fModel->nameToId(iName)); }
    std::string text(const char* iName)
    {
        std::string value;
        return fModel->getString(fModel->nameToId(iName), value);
    }
    void set(const char* iName, float iValue)
    {
        int32_t id = fModel->nameToId(iName);
        // A negative id means the name is unknown. Creating the key here lets a test set it before
        // any block has done so.
        if (id < 0)
            id = fModel->create(iName, Model::kTypeFloat);
        fModel->setFloat(id, iValue);
    }

    Block::cConstructInfo blockInfo(const std::string& iPath, const std::string& iClass,
                                    const std::string& iArguments, const std::string& iPrefix)
    {
        Block::cConstructInfo info;
        info.fPath = "Root/" + iPath;
        info.fClassName = iClass;
        info.fModel = fModel;
        info.fFirstObserverHandle = fFirst;
        info.fSecondObserverHandle = fSecond;
        info.fParamPrefix = iPrefix;
        info.fArguments = iArguments;
        info.fInState = true;
        info.fInSet = true;
        info.fDriveManager = fDrive;
        return info;
    }

    /// The editor side's way: a root of the engine's factory holding
    /// inAudio -> <class> -> outAudio, published through "AudioRootPtr".
    cPublishedRoot& publishRoot(const std::string& iClass = "cGain", const std::string& iPrefix = "G_")
    {
        // Takes the block from the engine's factory, so boot must have run.
        return publishSeries({{"fx", fEngine->getBlockFactory()->create(blockInfo("fx", iClass, "", iPrefix))}});
    }

    /// The same with the given blocks in series, by name, between inAudio
    /// and outAudio.
    cPublishedRoot& publishSeries(const std::vector<std::pair<std::string, std::shared_ptr<Block::iBlock>>>& iBlocks)
    {
        std::shared_ptr<Block::iBlock> root = createRootContainer(*fEngine->getBlockFactory(), fModel);
        // "from" holds the open end of the chain. Blocks a and b give inAudio -> a.in, a.out ->
        // b.in and b.out -> outAudio; an empty list joins inAudio straight to outAudio.
        std::string from = "inAudio";
        for (const auto& [name, block] : iBlocks)
        {
            root->asConstruct()->addBlock(name, block);
            root->asConstruct()->connect(from, name + ".in");
            from = name + ".out";
        }
        root->asConstruct()->connect(from, "outAudio");
        // Slots are kept by pointer, so a reference returned earlier stays valid when the vector
        // grows. Publishing comes after the last connect, when the graph is complete.
        fSlots.push_back(std::make_unique<cPublishedRoot>(root));
        fSlots.back()->publish(*fModel);
        return *fSlots.back();
    }

    /// Pushes the input (one vector per host input channel) through process
    /// in host blocks of iBlock frames; returns iNumOut output channels.
    std::vector<std::vector<float>> run(const std::vector<std::vector<float>>& iInput, int iNumOut, int iBlock,
                                        std::size_t iFrames = 0)
    {
        const int numIn = static_cast<int>(iInput.size());
        // Zero frames means the length of the first input channel. Without input channels at(0)
        // throws, so such a run must pass iFrames; the other channels must be at least as long as
        // the run, and iBlock must be above zero or the loop never ends.
        const std::size_t frames = iFrames ? iFrames : iInput.at(0).size();
        // The engine works in place: one set of buffers carries the input in and the output back,
        // so it has to be as wide as the larger side.
        const int channels = std::max(numIn, iNumOut);
        std::vector<std::vector<float>> buffers(static_cast<std::size_t>(channels),
                                                std::vector<float>(static_cast<std::size_t>(iBlock)));
        std::vector<float*> pointers;
        for (auto& buffer : buffers)
            pointers.push_back(buffer.data());
        std::vector<std::vector<float>> output(static_cast<std::size_t>(iNumOut));
        // Grown block by block, a long run in small blocks would be copied
        // over and over.
        for (std::vector<float>& channel : output)
            channel.reserve(frames);
        for (std::size_t start = 0; start < frames; start += static_cast<std::size_t>(iBlock))
        {
            // The last block may be shorter: 100 frames in blocks of 64 run as 64 and 36.
            const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(iBlock), frames - start));
            // Refilled for each block because process overwrites the buffers. Channels without
            // input get 12345, so an output the engine leaves unwritten shows up in the result.
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < n; ++i)
                    buffers[c][i] = c < numIn ? iInput[c][start + i] : 12345.0f;
            fEngine->process(n, pointers.data(), numIn, iNumOut, 0, nullptr);
            for (int c = 0; c < iNumOut; ++c)
                output[c].insert(output[c].end(), buffers[c].begin(), buffers[c].begin() + n);
        }
        return output;
    }

    /// Frames 0.. of a recognisable signal: channel c, frame i.
    static std::vector<float> ramp(std::size_t iFrames, int iChannel)
    {
        std::vector<float> samples(iFrames);
        // Channel 0 starts at 0.001 and channel 1 at 1.001, so no frame is silent and a swapped
        // channel shows. From frame 1000 on, a channel runs into the values of the next one.
        for (std::size_t i = 0; i < iFrames; ++i)
            samples[i] = 0.001f * static_cast<float>(i + 1) + static_cast<float>(iChannel);
        return samples;
    }

    TraceDetail::cSilentTraceConsole fSilentConsole;
    PevrelTest::TempDir fDir;
    std::shared_ptr<cRecordingPresenter> fPresenter;
    std::shared_ptr<cFolderResources> fResources;
    Model::tStorePtr fModel;
    Model::tObserverHandlePtr fFirst;
    Model::tObserverHandlePtr fSecond;
    std::shared_ptr<Block::cDriveManager> fDrive;
    std::unique_ptr<cPevrelAudioEngine> fEngine;
    // Declared after the engine, so it is destroyed first even without TearDown.
    std::vector<std::unique_ptr<cPublishedRoot>> fSlots;
};

} // namespace EngineTest
