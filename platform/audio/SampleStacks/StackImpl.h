#pragma once
// The stack and its layers as CreateStack builds them (SampleStacks/Stack.h);
// here for the tests and benchmarks, which look at what was built.
#include "SampleStacks/MultiSample.h"
#include "SampleStacks/Stack.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class cKWTable;
class iAESampleManager;

/// One amplitude envelope point: time in seconds, value in 0.1 dB steps
/// above kStackEnvelopeFloor, curve in thousandths (500 linear).
struct sStackEnvelopePoint
{
    float fTime = 0.0f;
    int16_t fValue = 0;
    int16_t fCurve = 0;
};

class cAEStackLayer final : public iSampleDataLayer
{
public:
    const tStackAlternative& GetCurrentAlternative() const override;
    const tStackAlternative& GetAlternative(uint8_t iIndex) const override;
    const tStackAlternative& CommitAlternative() override;
    float GetEnvelopeLevelAt(float iTime) override;
    float GetPeakLevel() const override { return fPeakLevel; }
    int32_t GetAlternativeCount() const override { return static_cast<int32_t>(fAlternatives.size()); }
    int32_t GetCurrentAlternativeIndex() const override
    {
        return fCurrentAlternative.load(std::memory_order_relaxed);
    }
    int32_t GetTopVelocity() const override { return fTopVelocity; }
    float GetLayerRange() const override { return fLayerRange; }

    /// The envelope points as given in the file (may exceed the stored 12).
    int32_t GetEnvelopePointCount() const { return fEnvelopePointCount; }
    /// The points kept: at most kStackEnvelopePoints.
    int32_t storedEnvelopePoints() const
    {
        return fEnvelopePointCount < kStackEnvelopePoints ? fEnvelopePointCount : kStackEnvelopePoints;
    }
    const sStackEnvelopePoint& GetEnvelopePoint(int32_t iIndex) const { return fEnvelope[size_t(iIndex)]; }
    int32_t GetEnvelopeCursor() const { return fEnvelopeCursor.load(std::memory_order_relaxed); }
    int32_t GetLastPlayedAlternative() const { return fLastPlayedAlternative.load(std::memory_order_relaxed); }
    void setCurrentAlternative(int32_t iIndex) { fCurrentAlternative.store(iIndex, std::memory_order_relaxed); }

private:
    friend class scAEStack;
    const tStackAlternative& alternativeAt(int32_t iIndex) const;

    int32_t fTopVelocity = 127;
    float fLayerRange = 0.0f;
    std::vector<tStackAlternative> fAlternatives;
    int32_t fEnvelopePointCount = 0;
    std::array<sStackEnvelopePoint, kStackEnvelopePoints> fEnvelope{};
    std::atomic<int32_t> fEnvelopeCursor{0};
    float fPeakLevel = -999.0f;
    std::atomic<int32_t> fCurrentAlternative{0};
    std::atomic<int32_t> fLastPlayedAlternative{0};
};

class scAEStack final : public iMultiSample
{
public:
    /// Parses and builds; throws xKWFormatException (see CreateStack).
    scAEStack(const std::string& iName, const std::string& iText, float iMaxPitch, int32_t iKeyOffset,
              std::shared_ptr<iAESampleManager> iManager);

    bool PickLayerByLevel(float iLevel, iSampleDataLayer*& oLayer, float* oTopOffset, float* oLevelOffset) override;
    bool PickLayerByVelocity(int32_t iVelocity, bool iTopLayer, float& oGain, iSampleDataLayer*& oLayer) override;
    bool PickLayerBlend(int32_t iLayerVelocity, int32_t iLevelVelocity, bool iRandom, float iBlend, float& oGain,
                        iSampleDataLayer*& oLayer) override;
    void AddUsers(int32_t iDelta, tStackChannelMask iChannelMask) override;
    void CountLoaded(int32_t& oHeadLoaded, int32_t& oFullyLoaded, int32_t& oTotal, tStackChannelMask iChannelMask,
                     bool iSparse) override;
    void RequestRange(int32_t iPriority, int32_t iStart, int32_t iCount, tStackChannelMask iChannelMask) override;
    const float* GetChannelGains() const override { return fChannelGains.data(); }
    double GetPitch() const override { return fPitch.load(std::memory_order_relaxed); }
    void SetPitch(double iPitch) override { fPitch.store(iPitch, std::memory_order_relaxed); }
    bool HasAmpEnvelope() const override;
    float GetFirstLayerLevel() override;
    float GetLastLayerLevel() override;
    int32_t GetLayerCount() const override { return fLayerCount; }
    iSampleDataLayer* GetLayer(int32_t iIndex) override;
    float GetDynamicRange() const override { return fDynamicRange; }

    cAEStackLayer& layer(int32_t iIndex) { return fLayers[size_t(iIndex)]; }
    const std::string& getName() const { return fName; }
    /// The round-robin state (a fixed seed per stack name at first).
    uint32_t GetRoundRobinState() const { return fRoundRobin.load(std::memory_order_relaxed); }

private:
    struct sSlot;

    std::string message(const std::string& iEnding) const;
    std::string numbered(const char* iEnding, int iNumber) const;
    int readHeader(const cKWTable& iTable, int& oVersion, double& oPitch, float& oKeyToPitch, float& oKeyToGain);
    void readLayerRows(const cKWTable& iTable, int iVersion, int iHeader);
    void readLayerEnvelope(const cKWTable& iTable, int iRow, cAEStackLayer& ioLayer);
    void readSections(const cKWTable& iTable, int iFirstRow, std::vector<sSlot>& ioSlots,
                      std::vector<std::vector<int32_t>>& oLayerSlots, std::vector<bool>& oSectionSeen);
    /// Reads one slot row into its place; returns the slot number.
    int32_t readSlotRow(const cKWTable& iTable, int iRow, std::vector<sSlot>& ioSlots);
    void resolve(std::vector<sSlot>& ioSlots, int32_t iSlot);
    /// Random round robin on the layer; any alternative but the last played.
    void pickRandomAlternative(cAEStackLayer& ioLayer);
    /// The first layer whose top velocity is at least the velocity; lo and
    /// hi of its span.
    int32_t layerOfVelocity(int32_t iVelocity, int32_t& oLow, int32_t& oHigh) const;
    /// The velocity's position in its layer's span (1 for a span of one).
    static float fractionInLayer(int32_t iVelocity, int32_t iLow, int32_t iHigh);
    bool finishPick(cAEStackLayer& ioLayer, float iDecibels, float& oGain, iSampleDataLayer*& oLayer);
    template <typename tEach>
    void forEachSource(tStackChannelMask iChannelMask, bool iSparse, tEach&& iEach);

    // The sources belong to the manager; holding it keeps them alive.
    std::shared_ptr<iAESampleManager> fManager;
    std::string fName;
    float fDynamicRange = 0.0f;
    std::array<float, kStackChannelCount> fChannelGains{};
    int32_t fLayerCount = 0;
    std::unique_ptr<cAEStackLayer[]> fLayers;
    std::atomic<double> fPitch{1.0};
    std::atomic<uint32_t> fRoundRobin{0};
};
