#pragma once
// A small graph harness for the routing and metering blocks: a model with the
// instance's two observer handles, a drive registry, a root container, blocks
// made through the factory and a signal source whose samples are known.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "BlockSystem/BlockFactory.h"
#include "BlockSystem/Container.h"
#include "BlockSystem/DriveManager.h"
#include "Model/Store.h"
#include "../TestBlocks.h"

namespace RoutingTest {

/// Plays one stored signal per channel, indexed by the batch tick, with a lazy
/// gain (0: silent). Counts its pulls.
class cSignalSource : public Block::abcBlock
{
public:
    cSignalSource(const Block::cConstructInfo& iInfo, int iChannels, int iLength,
                  const std::function<float(int, int)>& iSample)
        : abcBlock(iInfo), fChannels(iChannels), fLength(iLength)
    {
        auto signal = std::make_shared<std::vector<float>>(static_cast<std::size_t>(iChannels * iLength));
        for (int c = 0; c < iChannels; ++c)
            for (int n = 0; n < iLength; ++n)
                (*signal)[static_cast<std::size_t>(c * iLength + n)] = iSample(c, n);
        fSignal = std::move(signal);
        fPortManager->registerPort(&fOutputSlot, "out", Block::kFirstOutputPortId, iChannels);
    }
    /// The signal given whole: iChannels runs of iLength samples, one after
    /// the other.
    cSignalSource(const Block::cConstructInfo& iInfo, int iChannels, int iLength, std::vector<float> iSignal)
        : cSignalSource(iInfo, iChannels, iLength, std::make_shared<const std::vector<float>>(std::move(iSignal)))
    {
    }
    /// The signal shared with the caller, which plays it again in other
    /// runs: at a second and more of two channels at up to 192 kHz, a copy
    /// per run cost the stop tables more than some blocks' processing. It
    /// must hold at least iChannels * iLength samples.
    cSignalSource(const Block::cConstructInfo& iInfo, int iChannels, int iLength,
                  std::shared_ptr<const std::vector<float>> iSignal)
        : abcBlock(iInfo), fChannels(iChannels), fLength(iLength), fSignal(std::move(iSignal))
    {
        if (fSignal->size() < static_cast<std::size_t>(iChannels * iLength))
        {
            auto padded = std::make_shared<std::vector<float>>(*fSignal);
            padded->resize(static_cast<std::size_t>(iChannels * iLength));
            fSignal = std::move(padded);
        }
        fPortManager->registerPort(&fOutputSlot, "out", Block::kFirstOutputPortId, iChannels);
    }
    ~cSignalSource() override { disconnectFromGraph(); }

    void prepare(float) override {}
    void process(int, Block::cAudioBatchBuffer& ioBatch) override
    {
        ++fPulls;
        if (fGain == 0.0f)
        {
            ioBatch.setGain(0.0f);
            return;
        }
        const Block::tTick tick = ioBatch.getTick();
        for (int c = 0; c < ioBatch.getChannelCount(); ++c)
        {
            float* out = ioBatch.channel(c);
            const int own = c < fChannels ? c : fChannels - 1;
            const float* signal = fSignal->data() + static_cast<std::size_t>(own * fLength);
            // A batch that lies inside the signal is one copy.
            if (tick >= 0 && tick % fLength + Block::kBatchFrames <= fLength)
                std::copy_n(signal + tick % fLength, Block::kBatchFrames, out);
            else
                for (int k = 0; k < Block::kBatchFrames; ++k)
                    out[k] = sample(c, tick + k);
        }
        ioBatch.setGain(fGain);
    }
    void processMidi(int, Block::cMidiEventBatch&) override {}
    void tick(Block::tTick) override {}
    void wake(int, Block::tTick iTick) override { Block::wakeOutput(fOutputSlot, iTick); }

    /// The raw sample (before the gain); channels beyond the signal repeat
    /// the last one.
    float sample(int iChannel, Block::tTick iFrame) const
    {
        const int c = iChannel < fChannels ? iChannel : fChannels - 1;
        return (*fSignal)[static_cast<std::size_t>(c * fLength + iFrame % fLength)];
    }
    /// Starts (or stops, gain 0) sounding and wakes the consumers.
    void sound(float iGain, Block::tTick iTick)
    {
        fGain = iGain;
        wake(Block::kFirstOutputPortId, iTick);
    }

    float fGain = 1.0f;
    int fPulls = 0;

private:
    int fChannels;
    int fLength;
    std::shared_ptr<const std::vector<float>> fSignal;
    Block::cPortConnection* fOutputSlot = nullptr;
};

/// A deterministic broadband test signal (a few sines and a noise-like part).
inline float testSignal(int iChannel, int iFrame)
{
    const double n = iFrame;
    const double noise = std::sin(n * 12.9898 + iChannel * 78.233) * 43758.5453;
    return static_cast<float>(0.3 * std::sin(0.013 * n + iChannel) + 0.2 * std::sin(0.41 * n) +
                              0.2 * (noise - std::floor(noise) - 0.5));
}

class Graph : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fStore = Model::createStore(2000);
        fFirst = fStore->createObserverHandle(nullptr, false);
        fSecond = fStore->createObserverHandle(nullptr, false);
        fDrive = std::make_shared<Block::cDriveManager>();
        fRoot = BlockTest::makeRoot("in,2,out,2");
        fOut.setChannelCount(2);
    }

    Block::cConstructInfo info(const std::string& iName, const std::string& iClass, const std::string& iArguments,
                               const std::string& iPrefix = "")
    {
        Block::cConstructInfo i = BlockTest::makeInfo("Root/" + iName, iClass, iArguments);
        i.fModel = fStore;
        i.fFirstObserverHandle = fFirst;
        i.fSecondObserverHandle = fSecond;
        i.fParamPrefix = iPrefix;
        i.fDriveManager = fDrive;
        return i;
    }

    /// Makes a block through the factory and adds it to the root.
    template <class tBlock>
    std::shared_ptr<tBlock> make(const std::string& iName, const std::string& iClass,
                                 const std::string& iArguments = "", const std::string& iPrefix = "")
    {
        Block::cBlockFactory factory;
        auto block = factory.create(info(iName, iClass, iArguments, iPrefix));
        auto typed = std::dynamic_pointer_cast<tBlock>(block);
        EXPECT_NE(typed, nullptr) << iClass;
        fRoot->addBlock(iName, block);
        return typed;
    }

    std::shared_ptr<cSignalSource> source(const std::string& iName, int iChannels = 2,
                                          const std::function<float(int, int)>& iSample = testSignal)
    {
        auto block = std::make_shared<cSignalSource>(info(iName, "cSignal", ""), iChannels, 4096, iSample);
        fRoot->addBlock(iName, block);
        return block;
    }

    void prepare(float iRate = 48000.0f)
    {
        fRoot->prepare(iRate);
        fDrive->buildTickList();
    }

    /// What the engine does at the start of a batch: deliver the queued
    /// changes (second handle, then first) and tick the driven blocks.
    void startBatch(Block::tTick iTick)
    {
        fStore->sendNotifications(fSecond);
        fStore->sendNotifications(fFirst);
        fDrive->tickAll(iTick);
    }

    Block::iProcessor& rootPort(const std::string& iName)
    {
        auto ports = fRoot->getPortManager();
        const int id = ports->findPort(iName);
        EXPECT_NE(id, -1) << iName;
        return *ports->getPortProcessor(id);
    }

    /// One engine batch pulled from a root output port.
    void runBatch(Block::tTick iTick, Block::cAudioBatchBuffer& ioOut, const std::string& iPort = "outAudio")
    {
        startBatch(iTick);
        BlockTest::pull(rootPort(iPort), ioOut, iTick);
    }

    void set(const std::string& iKey, float iValue)
    {
        int32_t id = fStore->nameToId(iKey.c_str());
        if (id == -1)
            id = fStore->create(iKey.c_str(), Model::kTypeFloat);
        fStore->setFloat(id, iValue);
    }
    float get(const std::string& iKey) { return fStore->getFloat(fStore->nameToId(iKey.c_str())); }
    bool has(const std::string& iKey) { return fStore->nameToId(iKey.c_str()) != -1; }

    /// The signal value a batch carries at a frame (gain applied).
    static float at(const Block::cAudioBatchBuffer& iBatch, int iChannel, int iFrame)
    {
        return iBatch.isSilent() ? 0.0f : iBatch.getGain() * iBatch.channel(iChannel)[iFrame];
    }

    Model::tStorePtr fStore;
    Model::tObserverHandlePtr fFirst;
    Model::tObserverHandlePtr fSecond;
    std::shared_ptr<Block::cDriveManager> fDrive;
    std::shared_ptr<Block::cContainer> fRoot;
    Block::cAudioBatchBuffer fOut;
};

} // namespace RoutingTest
