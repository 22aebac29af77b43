#pragma once
// Host-side helpers for the instance's audio tests: in-place host buffers
// pushed through iPlug::process block by block, an alert box that notes the
// thread it was shown on, and a trace console that notes every line with its
// thread.
#include "InstanceFixture.h"

#include "Audio/PublishedRoots.h"
#include "BlockSystem/Container.h"
#include "LogUtils/Trace.h"
#include "System/Alert.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace InstanceTest {

using tChannels = std::vector<std::vector<float>>;

/// A distinct value per frame and channel, never 0.
inline std::vector<float> ramp(std::size_t iFrames, int iChannel)
{
    std::vector<float> samples(iFrames);
    for (std::size_t i = 0; i < iFrames; ++i)
        samples[i] = 0.001f * static_cast<float>(i + 1) + 0.5f * static_cast<float>(iChannel);
    return samples;
}

/// Runs the channels through process in blocks of iBlock frames, in place;
/// returns what the host's buffers hold afterwards.
inline tChannels processInBlocks(PlugWrap::iPlug& ioPlug, tChannels iChannels, int iBlock)
{
    const std::size_t frames = iChannels.empty() ? 0 : iChannels[0].size();
    std::vector<float*> pointers(iChannels.size());
    const int count = static_cast<int>(iChannels.size());
    for (std::size_t done = 0; done < frames; done += static_cast<std::size_t>(iBlock))
    {
        const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(iBlock), frames - done));
        for (std::size_t c = 0; c < iChannels.size(); ++c)
            pointers[c] = iChannels[c].data() + done;
        ioPlug.process(n, pointers.data(), count, count, 0, nullptr);
    }
    return iChannels;
}

/// Runs host blocks of 64 frames, each after a transport update, on a thread
/// of its own, as a host's audio thread would.
inline void runOnAudioThread(PlugWrap::iPlug& ioPlug, int iCalls)
{
    std::thread audio([&] {
        std::vector<float> left(64), right(64);
        float* channels[] = {left.data(), right.data()};
        for (int i = 0; i < iCalls; ++i)
        {
            ioPlug.updateTransport(120.0f, 4, 4, true, i, false);
            ioPlug.process(64, channels, 2, 2, 0, nullptr);
        }
    });
    audio.join();
}

/// What the editor side does: a root of the engine's factory holding
/// inAudio -> iName (a block of iClass with its keys under iPrefix) ->
/// outAudio, published through "AudioRootPtr"; the engine adopts it at its
/// next prepare. A driven block joins iDriveManager (the engine ticks the
/// instance's one), else a registry nobody ticks. The slot must outlive the
/// instance's use of it.
inline std::unique_ptr<cPublishedRoot> publishRoot(cPevrelInstance& ioInstance, const std::string& iName,
                                                   const std::string& iClass, const std::string& iPrefix,
                                                   std::shared_ptr<Block::cDriveManager> iDriveManager = nullptr)
{
    const Model::tStorePtr& model = ioInstance.getModel();
    const std::shared_ptr<Block::cBlockFactory> factory = ioInstance.getBlockFactory();
    std::shared_ptr<Block::iBlock> root = createRootContainer(*factory, model);
    Block::cConstructInfo info;
    info.fPath = "Root/" + iName;
    info.fClassName = iClass;
    info.fModel = model;
    info.fFirstObserverHandle = model->createObserverHandle(nullptr, false);
    info.fSecondObserverHandle = model->createObserverHandle(nullptr, false);
    info.fParamPrefix = iPrefix;
    info.fDriveManager = iDriveManager ? iDriveManager : std::make_shared<Block::cDriveManager>();
    root->asConstruct()->addBlock(iName, factory->create(info));
    root->asConstruct()->connect("inAudio", iName + ".in");
    root->asConstruct()->connect(iName + ".out", "outAudio");
    auto slot = std::make_unique<cPublishedRoot>(root);
    slot->publish(*model);
    return slot;
}

/// inAudio -> gain (prefix "G_") -> outAudio, as publishRoot.
inline std::unique_ptr<cPublishedRoot> publishGainRoot(cPevrelInstance& ioInstance)
{
    return publishRoot(ioInstance, "gain", "cGain", "G_");
}

/// Records each alert's text and the thread that showed it.
class cThreadNotingPresenter final : public AlertPresenter
{
public:
    AlertAnswer present(const std::string&, const std::string& iText) override
    {
        if (fOnPresent)
            fOnPresent();
        std::lock_guard<std::mutex> lock(fMutex);
        fTexts.push_back(iText);
        fThreads.push_back(std::this_thread::get_id());
        return AlertAnswer::OK;
    }
    /// Runs as each alert is shown.
    std::function<void()> fOnPresent;
    std::vector<std::string> texts()
    {
        std::lock_guard<std::mutex> lock(fMutex);
        return fTexts;
    }
    std::vector<std::thread::id> threads()
    {
        std::lock_guard<std::mutex> lock(fMutex);
        return fThreads;
    }

private:
    std::mutex fMutex;
    std::vector<std::string> fTexts;
    std::vector<std::thread::id> fThreads;
};

/// Every trace line with the thread that wrote it (the trace log calls the
/// console under its own lock).
class cThreadNotingConsole final : public TraceDetail::iTraceConsole
{
public:
    struct sLine
    {
        std::thread::id fThread;
        std::string fText;
    };
    bool debuggerAttached() override { return false; }
    void writeToDebugger(const char*) override {}
    void writeToStdout(const char* iLine) override
    {
        std::lock_guard<std::mutex> lock(fMutex);
        fLines.push_back({std::this_thread::get_id(), iLine});
    }
    std::vector<sLine> lines()
    {
        std::lock_guard<std::mutex> lock(fMutex);
        return fLines;
    }
    /// Indices of the lines that end with iText (CR LF and the prefix aside).
    std::vector<std::size_t> find(const std::string& iText)
    {
        std::vector<std::size_t> found;
        const std::vector<sLine> all = lines();
        for (std::size_t i = 0; i < all.size(); ++i)
            if (endsWith(all[i].fText, iText))
                found.push_back(i);
        return found;
    }
    static bool endsWith(const std::string& iLine, const std::string& iText)
    {
        const std::string tail = iText + "\r\n";
        return iLine.size() >= tail.size() && iLine.compare(iLine.size() - tail.size(), tail.size(), tail) == 0;
    }

private:
    std::mutex fMutex;
    std::vector<sLine> fLines;
};

} // namespace InstanceTest
