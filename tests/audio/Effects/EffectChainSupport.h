#pragma once
// A graph harness for the effect blocks: the routing harness's model, handles
// and root, with blocks made by a factory that knows the effect classes,
// signal sources of any length, a chain source -> block -> root output, and
// the side-chain input wired from a second source.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../BlockSystem/Blocks/RoutingTestSupport.h"
#include "BlockSystem/BlockFactory.h"
#include "Effects/EffectBlocks.h"

namespace EffectTest {

using tSignal = std::function<float(int iChannel, int iFrame)>;

/// amplitude x sin(2 pi f n / rate), the same in every channel.
inline tSignal sineSignal(double iAmplitude, double iHz, double iRate)
{
    return [=](int, int iFrame) {
        return static_cast<float>(iAmplitude * std::sin(6.283185307179586 * iHz * iFrame / iRate));
    };
}
/// One sample of the amplitude at the frame, zeros elsewhere.
inline tSignal impulseSignal(int iAt, float iAmplitude = 1.0f)
{
    return [=](int, int iFrame) { return iFrame == iAt ? iAmplitude : 0.0f; };
}
/// 0 before the frame, the amplitude from it on.
inline tSignal stepSignal(int iAt, float iAmplitude)
{
    return [=](int, int iFrame) { return iFrame >= iAt ? iAmplitude : 0.0f; };
}
/// Deterministic white noise in [-amplitude, amplitude], different per channel.
inline tSignal noiseSignal(float iAmplitude)
{
    return [=](int iChannel, int iFrame) {
        uint32_t s = static_cast<uint32_t>(iFrame) * 2654435761u + static_cast<uint32_t>(iChannel) * 40503u + 1u;
        s ^= s >> 15;
        s *= 2246822519u;
        s ^= s >> 13;
        return iAmplitude * (static_cast<float>(s & 0xFFFFFF) / 8388607.5f - 1.0f);
    };
}

/// Output of a run: [channel][frame], gains applied (silent batches as 0).
using tFrames = std::vector<std::vector<float>>;

class EffectChainGraph : public RoutingTest::Graph
{
protected:
    /// Makes a block through a factory that knows the effect classes and adds it to the root.
    template <class tBlock>
    std::shared_ptr<tBlock> effect(const std::string& iName, const std::string& iClass,
                                   const std::string& iArguments = "", const std::string& iPrefix = "")
    {
        Block::cBlockFactory factory;
        Block::registerEffectBlocks(factory);
        auto block = factory.create(info(iName, iClass, iArguments, iPrefix));
        auto typed = std::dynamic_pointer_cast<tBlock>(block);
        EXPECT_NE(typed, nullptr) << iClass;
        fRoot->addBlock(iName, block);
        return typed;
    }

    /// A source of the given length (frames beyond it repeat the signal).
    std::shared_ptr<RoutingTest::cSignalSource> signal(const std::string& iName, const tSignal& iSignal,
                                                       int iLength = 1 << 18, int iChannels = 2)
    {
        auto block =
            std::make_shared<RoutingTest::cSignalSource>(info(iName, "cSignal", ""), iChannels, iLength, iSignal);
        fRoot->addBlock(iName, block);
        return block;
    }

    /// source.out -> block.in, block.out -> the root's "outAudio".
    void chain(const std::string& iSource, const std::string& iBlock)
    {
        fRoot->connect(iSource + ".out", iBlock + ".in");
        fRoot->connect(iBlock + ".out", "outAudio");
    }

    /// As chain, with a second source on the block's "insidechain".
    void chainWithSideChain(const std::string& iSource, const std::string& iSideSource, const std::string& iBlock)
    {
        chain(iSource, iBlock);
        fRoot->connect(iSideSource + ".out", iBlock + ".insidechain");
    }

    /// Runs batches from a tick on, waking the sources first, and collects
    /// the output frames.
    tFrames run(int iBatches, int iFirstTick = 0,
                const std::vector<std::shared_ptr<RoutingTest::cSignalSource>>& iWake = {})
    {
        tFrames frames(static_cast<std::size_t>(fOut.getChannelCount()));
        for (int b = 0; b < iBatches; ++b)
        {
            const int tick = iFirstTick + b * Block::kBatchFrames;
            for (const auto& source : iWake)
                source->wake(Block::kFirstOutputPortId, tick);
            runBatch(tick, fOut);
            for (int c = 0; c < fOut.getChannelCount(); ++c)
                for (int k = 0; k < Block::kBatchFrames; ++k)
                    frames[static_cast<std::size_t>(c)].push_back(at(fOut, c, k));
        }
        return frames;
    }
};

/// True when a value is NaN, infinite or a non-zero denormal.
inline bool isBadSample(float iValue)
{
    return !std::isfinite(iValue) || (iValue != 0.0f && std::fabs(iValue) < 1.17549435e-38f);
}

} // namespace EffectTest
