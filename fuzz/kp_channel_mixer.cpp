// A kit-piece slot's ChannelMixer text fed arbitrary bytes: the slot either
// refuses it with xKWFormatException, keeping its stack-channel flags, or
// routes every source only to output channels of its slot's channel map,
// with extra outputs only beside a primary one and the flags of exactly the
// stack channels whose sources some column takes.
#include "BlockSystem/BlockInterfaces.h"
#include "HXSampler/KPSlotParams.h"
#include "LogUtils/KWException.h"
#include "LogUtils/Trace.h"
#include "Model/Store.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace {

class cSilentOwner final : public Block::iOwnerCallbacks
{
public:
    void SoloChanged() override {}
    int32_t GetFilterEnvUpdateRate() override { return 2; }
    void StacksChanged(int32_t) override {}
};

// One slot serves every input: members initialise in declaration order, so store and owner exist
// before the constructor body uses them, and params is destroyed before both.
struct sFixture
{
    sFixture()
    {
        store->setFloat(store->create("SampleRate", Model::kTypeFloat), 44100.0f);
        Block::cConstructInfo info;
        info.fModel = store;
        info.fFirstObserverHandle = store->createObserverHandle(nullptr, false);
        info.fParamPrefix = "F_";
        auto slot = std::make_shared<Block::cAEKPSlot>();
        slot->fName = std::string("S");
        // Every third slot channel has no output: 0 and 1 map to 40 and 41, 2 maps to -1, 3 maps
        // to 43. Starting at 40 keeps an output number from passing for a slot channel index.
        for (int j = 0; j < Block::kKPSlotChannels; ++j)
            slot->fChannelMap[j] = j % 3 == 2 ? -1 : 40 + j;
        params = std::make_unique<Block::cAEKPSlotParams>(slot, info, owner, std::vector<std::string>{"A", "B"});
        mixerId = store->nameToId("F_S_ChannelMixer");
    }
    std::shared_ptr<Model::iStore> store = Model::createStore(1000);
    cSilentOwner owner;
    std::unique_ptr<Block::cAEKPSlotParams> params;
    int32_t mixerId = -1;
};

// Mirrors the channel map built in sFixture, so the two must change together: 43 gives 3 % 3 = 0
// and is an output, 42 gives 2 and is not.
bool isOutput(int32_t iChannel)
{
    return iChannel >= 40 && iChannel < 40 + Block::kKPSlotChannels && (iChannel - 40) % 3 != 2;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* iData, size_t iSize)
{
    // Static because the console is set by pointer and must outlive this call.
    static TraceDetail::cSilentTraceConsole silent;
    TraceDetail::setTraceConsole(&silent);
    static sFixture fixture;
    Block::cAEKPSlotParams& slot = *fixture.params;
    // The slot still holds what earlier inputs left, so the flags are saved here to compare
    // against after a refusal.
    std::array<int32_t, Block::kKPStackChannels> before{};
    for (int c = 0; c < Block::kKPStackChannels; ++c)
        before[c] = slot.isStackChannelUsed(c);
    // Input past 400 bytes is cut off. The text has to be in the store before UpdateChannelMixer
    // runs.
    fixture.store->setString(fixture.mixerId, reinterpret_cast<const char*>(iData), int32_t(std::min<size_t>(iSize, 400)));
    try
    {
        slot.UpdateChannelMixer();
    }
    catch (const xKWFormatException&)
    {
        for (int c = 0; c < Block::kKPStackChannels; ++c)
            if (before[c] != int32_t(slot.isStackChannelUsed(c)))
                __builtin_trap();
        return 0;
    }
    std::array<int32_t, Block::kKPStackChannels> wanted{};
    for (int j = 0; j < Block::kKPSlotChannels; ++j)
    {
        const int32_t s = slot.fSourceChannel[j];
        if (s < -1 || s >= Block::kKPSlotChannels)
            __builtin_trap();
        // Source 0 belongs to stack channel 0 and later sources go in pairs: 1 and 2 to channel 1,
        // 3 and 4 to channel 2. A source of -1 marks nothing.
        if (s >= 0)
            wanted[s == 0 ? 0 : (s - 1) / 2 + 1] = 1;
    }
    bool any = false;
    for (int c = 0; c < Block::kKPStackChannels; ++c)
    {
        if (wanted[c] != int32_t(slot.isStackChannelUsed(c)))
            __builtin_trap();
        any |= wanted[c] != 0;
    }
    if (any != slot.fAnyChannelUsed)
        __builtin_trap();
    for (int s = 0; s < Block::kKPSlotChannels; ++s)
    {
        const int32_t primary = slot.fPrimaryOutput[s];
        if (primary != -1 && !isOutput(primary))
            __builtin_trap();
        for (int32_t extra : slot.fExtraOutputs[s])
        {
            // The first -1 ends the list, so entries after it are not checked.
            if (extra == -1)
                break;
            if (primary == -1 || !isOutput(extra))
                __builtin_trap();
        }
    }
    return 0;
}
