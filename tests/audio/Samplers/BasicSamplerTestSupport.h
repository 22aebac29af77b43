#pragma once
// The basic sampler's test graph (a MIDI source into "cBasicSampler" under
// the prefix "BS_", its "out" into the root's output, rows written by the
// tests' row writer) and a double-precision model of one voice: position,
// loop folding, ping-pong, edge and seam fades, loop extension, Catmull-Rom
// and the level matrix, frame by frame, with an optional envelope level.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../BlockSystem/Blocks/RoutingTestSupport.h"
#include "SampleRowWriter.h"
#include "Samplers/BasicSamplerBlock.h"
#include "Samplers/SamplerBlocks.h"

namespace BasicSamplerTest {

using BlockTest::midi;
using PevrelTest::cSampleRowWriter;
using tFrames = std::vector<std::array<double, 2>>;

inline std::vector<float> ramp(int iFrames, float iSlope = 0.001f, float iStart = 0.0f)
{
    std::vector<float> out(static_cast<std::size_t>(iFrames));
    for (int n = 0; n < iFrames; ++n)
        out[static_cast<std::size_t>(n)] = iStart + iSlope * static_cast<float>(n);
    return out;
}
inline std::vector<float> dc(int iFrames, float iValue = 1.0f)
{
    return std::vector<float>(static_cast<std::size_t>(iFrames), iValue);
}
inline std::vector<float> sine(int iFrames, double iCycles)
{
    std::vector<float> out(static_cast<std::size_t>(iFrames));
    for (int n = 0; n < iFrames; ++n)
        out[static_cast<std::size_t>(n)] = static_cast<float>(std::sin(6.283185307179586 * iCycles * n / iFrames));
    return out;
}

/// What one slot plays, in model terms (lengths after offset and end).
struct sVoiceModel
{
    std::vector<float> fLeft, fRight; ///< from the first played frame
    int fLength = 0;
    int fLoopStart = 0;
    int fFadeIn = 0;
    int fFadeOut = 100;
    double fRate = 1.0;
    int fMode = 0;
    double fLL = 1.0, fRR = 1.0, fLR = 0.0, fRL = 0.0;
    double fVelocityGain = 1.0;
    int fHalfAmpPos = 0;
    double fExtend = 1.0;
    double fSeamFade = 0.0; ///< frames
    /// Envelope level after n steps (n from 1), or none.
    std::function<double(int)> fEnvelope;

    /// Frames from the voice's start offset on: nothing after it stops.
    tFrames render(int iFrames) const
    {
        tFrames out;
        const int end = fLength - 3;
        const int loopSpan = fLength - fLoopStart - 3;
        const bool loop = (fMode == 2 || fMode == 3) && loopSpan >= 1;
        const bool pingPong = loop && fMode == 3;
        const double rate = fMode == 1 ? -fRate : fRate;
        long position = fMode == 1 ? fLength - 4 : 0;
        double fraction = 0.0;
        auto at = [&](const std::vector<float>& iChannel, long iIndex) {
            return static_cast<double>(iChannel[static_cast<std::size_t>(std::min<long>(iIndex, fLength - 1))]);
        };
        for (int n = 0; n < iFrames; ++n)
        {
            double gain = fVelocityGain * (fEnvelope ? fEnvelope(n + 1) : 1.0);
            long index = position;
            if (position >= end)
            {
                if (!loop)
                    break;
                long m = (position - end) % loopSpan;
                if (pingPong && ((position - m) / loopSpan) % 2 == 0)
                {
                    gain = -gain;
                    m = loopSpan - m;
                }
                index = fLoopStart + m;
                if (fHalfAmpPos != 0)
                {
                    const double e = std::pow(0.25, 2.0 * index / fHalfAmpPos);
                    const double f = std::pow(0.25, 2.0 * position / fHalfAmpPos);
                    gain *= 1.0 + fExtend * (f / (e + 0.000001) - 1.0);
                }
            }
            if (std::fabs(gain) < 0.000001)
                break;
            if (index < fFadeIn)
                gain *= static_cast<double>(index) / fFadeIn;
            if (loop)
            {
                if (position > end && index < fLoopStart + fSeamFade)
                    gain *= (index - fLoopStart) / fSeamFade;
                if (index > end - fSeamFade)
                    gain *= (end - index) / fSeamFade;
            }
            else if (index > fLength - fFadeOut)
            {
                gain *= static_cast<double>(fLength - index) / (fFadeOut < 1 ? 1 : fFadeOut);
            }
            auto cubic = [&](const std::vector<float>& iChannel) {
                const double q0 = at(iChannel, index), q1 = at(iChannel, index + 1), q2 = at(iChannel, index + 2),
                             q3 = at(iChannel, index + 3), t = fraction;
                return (((q3 - 3 * q2 + 3 * q1 - q0) * t + (2 * q0 - 5 * q1 + 4 * q2 - q3)) * t + (q2 - q0)) * 0.5 *
                           t +
                       q1;
            };
            const double yL = cubic(fLeft), yR = cubic(fRight);
            out.push_back({gain * (fLL * yL + fRL * yR), gain * (fLR * yL + fRR * yR)});
            const double a = fraction + rate;
            const double whole = std::floor(a);
            position += static_cast<long>(whole);
            fraction = a - whole;
            if (position < 0 || (!loop && position >= end))
                break;
        }
        return out;
    }
};

class BasicSamplerGraph : public RoutingTest::Graph
{
protected:
    void SetUp() override
    {
        Graph::SetUp();
        Block::registerSamplerBlocks(fFactory);
    }

    /// The sampler with its counts set first, fed by "midi", playing into
    /// the root's output, prepared at iRate.
    void build(float iSlots, float iVoices, float iRate = 44100.0f)
    {
        set("BS_NumSlots", iSlots);
        set("BS_NumVoices", iVoices);
        auto block = fFactory.create(info("bs", "cBasicSampler", "", "BS_"));
        fSampler = std::dynamic_pointer_cast<Block::cBasicSamplerBlock>(block);
        ASSERT_NE(fSampler, nullptr);
        fRoot->addBlock("bs", block);
        fMidi = std::make_shared<BlockTest::cTestMidiSource>(info("midi", "cTestMidiSource", ""));
        fRoot->addBlock("midi", fMidi);
        fRoot->connect("midi.outMidi", "bs.inMidi");
        fRoot->connect("bs.out", "outAudio");
        prepare(iRate);
    }

    /// A fresh graph and store, for a table of cases in one test.
    void restart()
    {
        fSampler.reset();
        fMidi.reset();
        fOutPort = nullptr;
        fBatches.clear();
        fTick = 0;
        SetUp();
    }

    /// A store with room for the most slots, before the sampler is built.
    void useLargeStore()
    {
        fStore = Model::createStore(20000);
        fFirst = fStore->createObserverHandle(nullptr, false);
        fSecond = fStore->createObserverHandle(nullptr, false);
    }

    static std::string slotKey(int iSlot, const char* iKey)
    {
        char name[96];
        std::snprintf(name, sizeof(name), "BS_Slot%d_%s", iSlot, iKey);
        return name;
    }
    void setSlot(int iSlot, const char* iKey, float iValue) { set(slotKey(iSlot, iKey), iValue); }
    float getSlot(int iSlot, const char* iKey) { return get(slotKey(iSlot, iKey)); }
    /// Writes the slot's row from a writer the test keeps alive.
    void writeRow(int iSlot, const cSampleRowWriter& iWriter)
    {
        iWriter.write(*fStore, slotKey(iSlot, "SampleSourcePtr"));
    }
    /// A slot on a note with its sample, played at the engine's rate.
    void loadSlot(int iSlot, int iNote, const cSampleRowWriter& iWriter, float iMode = 0.0f)
    {
        setSlot(iSlot, "NoteNumber", static_cast<float>(iNote));
        setSlot(iSlot, "PlayMode", iMode);
        setSlot(iSlot, "SampleRate", fRate);
        writeRow(iSlot, iWriter);
    }

    /// One batch without keeping its output: what the audio thread does
    /// (queued changes delivered, the events sent, the output pulled); sends
    /// within the source's reservation allocate nothing.
    void runQuiet(const std::vector<PlugWrap::cMidiEvent>& iEvents = {})
    {
        if (fOutPort == nullptr)
            fOutPort = &rootPort("outAudio");
        fTick += Block::kBatchFrames;
        startBatch(fTick);
        fMidi->send(iEvents, fTick);
        BlockTest::pull(*fOutPort, fOut, fTick);
    }
    /// One batch: the events sent, the graph pulled; the stereo output kept.
    void run(const std::vector<PlugWrap::cMidiEvent>& iEvents = {})
    {
        runQuiet(iEvents);
        fBatches.push_back({});
        for (int k = 0; k < Block::kBatchFrames; ++k)
            fBatches.back().push_back({at(fOut, 0, k), at(fOut, 1, k)});
    }
    /// All frames output so far, batch after batch.
    tFrames frames() const
    {
        tFrames out;
        for (const tFrames& batch : fBatches)
            out.insert(out.end(), batch.begin(), batch.end());
        return out;
    }
    int activeVoices() const
    {
        int count = 0;
        for (int v = 0; v < fSampler->getVoiceCount(); ++v)
            count += fSampler->getVoice(v).isActive() ? 1 : 0;
        return count;
    }

    void prepare(float iRate)
    {
        fRate = iRate;
        Graph::prepare(iRate);
    }

    /// Output frames [iFrom, iFrom + model size) against the model.
    void expectModel(const tFrames& iModel, int iFrom, double iTolerance = 1e-4)
    {
        const tFrames all = frames();
        int misses = 0;
        for (std::size_t n = 0; n < iModel.size() && misses < 5; ++n)
        {
            const std::size_t k = static_cast<std::size_t>(iFrom) + n;
            ASSERT_LT(k, all.size());
            for (int c = 0; c < 2; ++c)
                if (std::fabs(all[k][c] - iModel[n][c]) > iTolerance * (1.0 + std::fabs(iModel[n][c])))
                {
                    ADD_FAILURE() << "frame " << k << " channel " << c << ": " << all[k][c] << ", model "
                                  << iModel[n][c];
                    ++misses;
                }
        }
    }

    Block::cBlockFactory fFactory;
    std::shared_ptr<Block::cBasicSamplerBlock> fSampler;
    std::shared_ptr<BlockTest::cTestMidiSource> fMidi;
    std::vector<tFrames> fBatches;
    Block::iProcessor* fOutPort = nullptr;
    int fTick = 0;
    float fRate = 44100.0f;
};

} // namespace BasicSamplerTest
