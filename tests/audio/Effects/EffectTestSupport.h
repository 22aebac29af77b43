#pragma once
// A graph for effect block tests: a signal source feeding one effect made
// through a factory that knows the effect classes, whose output is the root's
// "outAudio"; batches are pulled with ticks that advance by 64, and the output
// is collected per channel with its lazy gain applied. Also the test signals.
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../BlockSystem/Blocks/RoutingTestSupport.h"
#include "Effects/EffectBlocks.h"

namespace EffectTest {

using tSignal = std::function<float(int, int)>;

/// 1 at frame 0 of channel 0 only.
inline float impulse(int iChannel, int iFrame)
{
    return iChannel == 0 && iFrame == 0 ? 1.0f : 0.0f;
}

/// A sine of iCycles per sample and amplitude iLevel, the same on every channel.
inline tSignal sine(double iCycles, double iLevel)
{
    return [=](int, int iFrame) {
        return static_cast<float>(iLevel * std::sin(2.0 * 3.14159265358979323846 * iCycles * iFrame));
    };
}

/// Uniform noise in [-iLevel, iLevel] from a hash of channel and frame.
inline tSignal noise(double iLevel)
{
    return [=](int iChannel, int iFrame) {
        uint32_t h = static_cast<uint32_t>(iFrame) * 2654435761u ^ static_cast<uint32_t>(iChannel + 1) * 40503u;
        h ^= h >> 15;
        h *= 2246822519u;
        h ^= h >> 13;
        return static_cast<float>(iLevel * (static_cast<double>(h) / 4294967295.0 * 2.0 - 1.0));
    };
}

/// A constant level on every channel.
inline tSignal constant(double iLevel)
{
    return [=](int, int) { return static_cast<float>(iLevel); };
}

/// The period in samples of a MIDI note (69 = 440 Hz) at the rate.
inline double periodOfNote(double iNote, double iRate)
{
    return iRate / (440.0 * std::pow(2.0, (iNote - 69.0) / 12.0));
}

class EffectGraph : public RoutingTest::Graph
{
protected:
    /// The source ("src", iChannels wide, iLength frames then repeating), the
    /// effect ("fx") made by class name, and the wiring src -> fx -> outAudio.
    template <class tBlock>
    std::shared_ptr<tBlock> chain(const std::string& iClass, const std::string& iArguments, const tSignal& iSignal,
                                  int iChannels = 2, int iLength = 4096, const std::string& iPrefix = "Fx_")
    {
        fSource = std::make_shared<RoutingTest::cSignalSource>(info("src", "cSignal", ""), iChannels, iLength,
                                                               iSignal);
        fRoot->addBlock("src", fSource);
        Block::cBlockFactory factory;
        Block::registerEffectBlocks(factory);
        auto block = factory.create(info("fx", iClass, iArguments, iPrefix));
        auto typed = std::dynamic_pointer_cast<tBlock>(block);
        EXPECT_NE(typed, nullptr) << iClass;
        fRoot->addBlock("fx", block);
        fRoot->connect("src.out", "fx.in");
        fRoot->connect("fx.out", "outAudio");
        return typed;
    }

    /// Pulls iBatches batches and appends the output (gain applied) per
    /// channel to fOutput; returns the gains of the batches.
    std::vector<float> run(int iBatches)
    {
        std::vector<float> gains;
        fOutput.resize(2);
        for (int b = 0; b < iBatches; ++b)
        {
            runBatch(fTick, fOut);
            gains.push_back(fOut.getGain());
            for (int c = 0; c < 2; ++c)
                for (int k = 0; k < Block::kBatchFrames; ++k)
                    fOutput[c].push_back(c < fOut.getChannelCount() ? at(fOut, c, k) : 0.0f);
            fTick += Block::kBatchFrames;
        }
        return gains;
    }

    /// A new, empty graph for the next case of a table.
    void restart()
    {
        SetUp();
        fSource.reset();
        fOutput.clear();
        fTick = 0;
    }

    /// Starts or stops (gain 0) the source at the next batch.
    void sound(float iGain) { fSource->sound(iGain, fTick); }

    std::shared_ptr<RoutingTest::cSignalSource> fSource;
    std::vector<std::vector<float>> fOutput;
    int fTick = 0;
};

} // namespace EffectTest
