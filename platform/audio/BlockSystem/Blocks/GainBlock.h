#pragma once
// "cGain": multiplies its input by the product of model keys, ramps factor
// changes at about 20 Hz while sound passes, and in drive mode (any arguments)
// keeps pulling a muted branch through the engine's tick until it falls
// silent, so its sources do not freeze mid-note behind a mute. A gain whose
// factor is not 0 is never driven: no consumer pulling it, its branch is off.
//
// Arguments: [#i | #<digit>][:]key*key*... ; "!" in a key inverts the term
// (1 - x), "$" makes it a switch (x >= 0.5 flips the sign). Empty arguments:
// the single parameter prefix + "Gain", not driven.
#include <memory>
#include <string>
#include <vector>

#include "BlockSystem/Block.h"
#include "Model/FloatWrap.h"

namespace Block {

class cGainBlock : public abcBlock, public Model::iObserver
{
public:
    explicit cGainBlock(const cConstructInfo& iInfo);
    ~cGainBlock() override;

    void prepare(float iSampleRate) override;
    void process(int iOutputPortId, cAudioBatchBuffer& ioBatch) override;
    void processMidi(int, cMidiEventBatch&) override {}
    void tick(tTick iTick) override;
    void wake(int iPortId, tTick iTick) override;

    /// A term changed (or the batch clock, which ticks the block).
    void objectChanged(int32_t iObjectId, int32_t iUserId) override;
    /// Recomputes the factor from the terms when it is not valid.
    void updateFactor();

    float getFactor() const { return fFactor; }
    int getDriveId() const { return fDriveId; }
    bool isDriven() const { return fDriveId >= 0; }
    bool isDriveActive() const { return fDriveActive; }
    int getChannelCount() const { return fChannelCount; }
    float getSmoothingCoefficient() const { return fSmoothingCoefficient; }
    /// The full model key names of the terms, in order.
    std::vector<std::string> getTermKeys() const;

private:
    struct cTerm
    {
        bool fInverted = false;
        bool fSwitch = false;
        Model::cFloatWrap fValue;
    };

    void addTerm(const std::string& iText);
    void setDriveActive(bool iActive);

    float fFactor = 1.0f;
    std::vector<std::unique_ptr<cTerm>> fTerms;
    bool fFactorValid = false;
    // Starts as silent: the first sound after construction takes the factor
    // at once instead of ramping up from 0.
    bool fPreviousBatchSilent = true;
    cPortConnection fInputRecord;
    cPortConnection* fInputSlot = &fInputRecord;
    cPortConnection* fOutputSlot = nullptr;
    float fSmoothedFactor = 0.0f;
    float fSmoothingCoefficient = 0.0f;
    int fDriveId = -1;
    int fTimeStampId = -1;
    tTick fLastTick = -1;
    int fChannelCountId = -1;
    bool fDriveActive = false;
    cAudioBatchBuffer fInternalBatch;
    int fChannelCount = 2;
    bool fBusy = false;
};

std::shared_ptr<iBlock> createGainBlock(const cConstructInfo& iInfo);

} // namespace Block
