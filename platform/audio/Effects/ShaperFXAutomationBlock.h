#pragma once
// "cShaperFXAutomation": turns ten macro keys ("sfx_Algo", "sfx_Mode", ...)
// into the 21 model keys that a three-band transient shaper reads: the
// crossover ("Crossover_"), the shapers ("LoShaper_", "MaShaper_",
// "HiShaper_"), the gains "LoShaperGain" and "OutGain" and the limiter
// ("Limiter_"). Its audio passes unchanged.
//
// Threads: built on the booting thread (creates the macro keys and listens to
// them on the record's first observer handle); prepare creates the target
// keys and writes the mapping once; later mappings run where that handle
// delivers (the audio thread drains it once per batch). A mapping only
// writes floats of the store: it never allocates, locks or throws. The
// listener registrations belong to the block and leave with it.
#include <array>
#include <cstdint>
#include <memory>

#include "BlockSystem/Block.h"
#include "Model/Observer.h"

namespace Block {

class cShaperFXAutomationBlock : public abcFilter, public Model::iObserver
{
public:
    static constexpr int kMacroCount = 10;
    static constexpr int kTargetCount = 21;

    explicit cShaperFXAutomationBlock(const cConstructInfo& iInfo);

    /// Creates the missing target keys and writes the mapping once.
    void prepare(float iSampleRate) override;
    void processFilter(cAudioBatchBuffer&) override {}
    /// A macro changed: writes every target from the recipe "sfx_Mode"
    /// selects (0 kick, 0.5 snare, 1 bus; any other value writes nothing).
    /// While "sfx_Bypass" is on, only its own change or a negative user id
    /// acts, writing the neutral values.
    void objectChanged(int32_t iObjectId, int32_t iUserId) override;

private:
    float macro(int iIndex) const;
    void write(int iTarget, float iValue);

    std::shared_ptr<Model::iStore> fModel;
    std::array<int32_t, kMacroCount> fMacroIds{};
    std::array<int32_t, kTargetCount> fTargetIds{};
    bool fTargetsReady = false;
};

std::shared_ptr<iBlock> createShaperFXAutomationBlock(const cConstructInfo& iInfo);

} // namespace Block
