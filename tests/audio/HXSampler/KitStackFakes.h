/*
 * Stands in for a multi-sample so that a test decides what a pick answers and sees what was asked.
 * A cFakeStack holds a single cFakeLayer by value; its pick methods store the requested level or
 * velocity, then hand out that layer with the offset or gain set beforehand. The layer's
 * alternatives are plain pointers to raw sources, which the caller must keep alive while the stack
 * is played. A test sets the public fields, sends its event and reads the recorded values, and
 * reset() puts back alternatives it has replaced.
 */
#pragma once
// A stack of our own for the kit-piece trigger and engine tests: one layer of
// alternatives over raw sources, picks recorded and answered as set.
#include <array>
#include <string>
#include <vector>

#include "KitVoiceTestSupport.h"
#include "SampleStacks/MultiSample.h"

namespace HXSamplerTest {

/// One layer of alternatives over raw sources; counts commits.
class cFakeLayer final : public iSampleDataLayer
{
public:
    const tStackAlternative& GetCurrentAlternative() const override { return fAlternatives[fCurrent]; }
    const tStackAlternative& GetAlternative(uint8_t iIndex) const override
    {
        // Wraps instead of failing, so with two alternatives index 3 gives alternative 1. The list
        // must not be empty, or the modulo divides by zero.
        return fAlternatives[iIndex % fAlternatives.size()];
    }
    const tStackAlternative& CommitAlternative() override
    {
        // Counts but leaves fCurrent alone, so the same alternative is current again for the next
        // note and a test can check how often one was committed.
        ++fCommits;
        return fAlternatives[fCurrent];
    }
    float GetEnvelopeLevelAt(float) override { return 0.0f; }
    float GetPeakLevel() const override { return 0.0f; }
    int32_t GetAlternativeCount() const override { return int32_t(fAlternatives.size()); }
    int32_t GetCurrentAlternativeIndex() const override { return fCurrent; }
    int32_t GetTopVelocity() const override { return 127; }
    float GetLayerRange() const override { return 0.0f; }

    std::vector<tStackAlternative> fAlternatives;
    int32_t fCurrent = 0;
    int fCommits = 0;
};

/// A stack of one layer whose picks are recorded and answered as set.
class cFakeStack final : public iMultiSample
{
public:
    cFakeStack(std::string iName, std::vector<PevrelTest::cRawSource*> iAlternatives) : fName(std::move(iName))
    {
        for (PevrelTest::cRawSource* source : iAlternatives)
        {
            tStackAlternative alternative{};
            alternative[0] = source;
            fLayer.fAlternatives.push_back(alternative);
        }
        // at() throws for a list of fewer than two sources. These copies are what reset() puts
        // back after a test has overwritten the layer's entries.
        fAlternativeSources[0] = fLayer.fAlternatives.at(0);
        fAlternativeSources[1] = fLayer.fAlternatives.at(1);
    }
    bool PickLayerByLevel(float iLevel, iSampleDataLayer*& oLayer, float* oTopOffset, float*) override
    {
        fPickedLevel = iLevel;
        oLayer = &fLayer;
        if (oTopOffset != nullptr)
            *oTopOffset = fTopOffset;
        return true;
    }
    bool PickLayerByVelocity(int32_t iVelocity, bool, float& oGain, iSampleDataLayer*& oLayer) override
    {
        fPickedVelocity = iVelocity;
        oGain = fVelocityGain;
        oLayer = &fLayer;
        return true;
    }
    bool PickLayerBlend(int32_t iLayerVelocity, int32_t, bool, float, float& oGain, iSampleDataLayer*& oLayer) override
    {
        // Records the first argument alone, in the same field as PickLayerByVelocity, so the field
        // does not tell which of the two calls was made.
        fPickedVelocity = iLayerVelocity;
        oGain = fVelocityGain;
        oLayer = &fLayer;
        return true;
    }
    void AddUsers(int32_t, tStackChannelMask) override {}
    void CountLoaded(int32_t& oHead, int32_t& oFull, int32_t& oTotal, tStackChannelMask, bool) override
    {
        oHead = oFull = oTotal = 1;
    }
    void RequestRange(int32_t, int32_t, int32_t, tStackChannelMask) override {}
    const float* GetChannelGains() const override { return fGains.data(); }
    double GetPitch() const override { return fPitch; }
    void SetPitch(double iPitch) override { fPitch = iPitch; }
    bool HasAmpEnvelope() const override { return false; }
    float GetFirstLayerLevel() override { return 0.0f; }
    float GetLastLayerLevel() override { return 0.0f; }
    int32_t GetLayerCount() const override { return 1; }
    iSampleDataLayer* GetLayer(int32_t iIndex) override { return iIndex == 0 ? &fLayer : nullptr; }
    float GetDynamicRange() const override { return 0.0f; }

    /// Back to one layer of the two alternatives, answering as made.
    void reset()
    {
        fLayer.fAlternatives.resize(2);
        fLayer.fAlternatives[0] = fAlternativeSources[0];
        fLayer.fAlternatives[1] = fAlternativeSources[1];
        fLayer.fCurrent = 0;
        fLayer.fCommits = 0;
    }

    std::string fName;
    tStackAlternative fAlternativeSources[2] = {};
    cFakeLayer fLayer;
    std::array<float, kStackChannelCount> fGains{1, 1, 1, 1, 1, 1, 1, 1, 1};
    double fPitch = 1.0;
    float fTopOffset = 0.0f;
    float fVelocityGain = 1.0f;
    // -1 lies below any level or velocity a note can ask for, so it shows that no pick has come
    // yet.
    float fPickedLevel = -1.0f;
    int32_t fPickedVelocity = -1;
};

} // namespace HXSamplerTest
