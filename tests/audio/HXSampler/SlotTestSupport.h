#pragma once
// A kit-piece slot's parameter object in a model of its own: the slot record
// built in code, a queued first handle the test drains like the audio engine
// does once per batch, and a recording owner in place of the engine.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "BlockSystem/BlockInterfaces.h"
#include "HXSampler/KPSlotParams.h"
#include "LogUtils/Trace.h"
#include "Model/Store.h"

namespace HXSamplerTest {

/// Stands in for the engine: counts and records what a slot tells it.
class cRecordingOwner final : public Block::iOwnerCallbacks
{
public:
    void SoloChanged() override { ++fSoloChanges; }
    int32_t GetFilterEnvUpdateRate() override { return fFilterEnvUpdateRate; }
    void StacksChanged(int32_t iKitPieceId) override
    {
        fStacksChanged.push_back(iKitPieceId);
        if (fLog != nullptr)
            fLog->push_back("changed " + std::to_string(iKitPieceId));
    }

    int fSoloChanges = 0;
    int32_t fFilterEnvUpdateRate = 2;
    std::vector<int32_t> fStacksChanged;
    /// When set, StacksChanged also goes here, beside what fake stacks log.
    std::vector<std::string>* fLog = nullptr;
};

/// A slot "Kick" with stroke keys 10, 11, 12; column j routes to output j
/// for j < 5, the rest to none.
inline std::shared_ptr<Block::cAEKPSlot> makeSlot(const std::string& iName = "Kick",
                                                  std::vector<int> iStrokeKeys = {10, 11, 12})
{
    auto slot = std::make_shared<Block::cAEKPSlot>();
    slot->fName = iName;
    slot->fStrokeKeys = std::move(iStrokeKeys);
    slot->fStrokeCount = int(slot->fStrokeKeys.size());
    for (int j = 0; j < Block::kKPSlotChannels; ++j)
        slot->fChannelMap[j] = j < 5 ? j : -1;
    return slot;
}

class cSlotModel
{
public:
    explicit cSlotModel(const std::string& iPrefix = "HS_", bool iInSet = false, bool iInState = false)
    {
        fStore->setFloat(fStore->create("SampleRate", Model::kTypeFloat), 44100.0f);
        fInfo.fModel = fStore;
        fInfo.fFirstObserverHandle = fStore->createObserverHandle(nullptr, false);
        fInfo.fParamPrefix = iPrefix;
        fInfo.fInSet = iInSet;
        fInfo.fInState = iInState;
        TraceDetail::setTraceConsole(&fSilent);
    }
    ~cSlotModel() { TraceDetail::setTraceConsole(nullptr); }

    std::unique_ptr<Block::cAEKPSlotParams> make(std::shared_ptr<const Block::cAEKPSlot> iSlot,
                                                 const std::vector<std::string>& iChannelNames = {"OH", "RM"})
    {
        return std::make_unique<Block::cAEKPSlotParams>(std::move(iSlot), fInfo, fOwner, iChannelNames);
    }

    int32_t id(const std::string& iName) { return fStore->nameToId(iName.c_str()); }
    void set(const std::string& iName, float iValue) { fStore->setFloat(Model::nameToIdOrThrow(*fStore, iName.c_str()), iValue); }
    void setText(const std::string& iName, const std::string& iText)
    {
        fStore->setString(Model::nameToIdOrThrow(*fStore, iName.c_str()), iText.c_str(), -1);
    }
    /// What the audio engine does at the start of a batch.
    int deliver() { return fStore->sendNotifications(fInfo.fFirstObserverHandle); }

    TraceDetail::cSilentTraceConsole fSilent;
    std::shared_ptr<Model::iStore> fStore = Model::createStore(4000);
    Block::cConstructInfo fInfo;
    cRecordingOwner fOwner;
};

} // namespace HXSamplerTest
