/*
 * Keeps one noise stack per type and points a player at the stack of the type asked for. The
 * constructor tries to fetch them all, and update, meant to be called per batch, retries a missing
 * one and reports true when the source was set anew, so the caller can seek and recompute its
 * level.
 */
#include "Samplers/NoiseStackChoice.h"

#include <algorithm>

#include "BlockSystem/Blocks/BlockArguments.h"
#include "SampleServices/SampleServices.h"
#include "SampleStacks/MultiSample.h"
#include "Samplers/SamplePlayer.h"

namespace Block {

cNoiseStackChoice::cNoiseStackChoice(std::shared_ptr<iSampleServices> iServices, int iTypes)
    : fServices(std::move(iServices))
{
    fStacks.resize(static_cast<std::size_t>(std::clamp(iTypes, 0, kMaxNoiseTypes)));
    for (int type = 0; type < getTypeCount(); ++type)
        fetch(type);
}

cNoiseStackChoice::~cNoiseStackChoice() = default;

bool cNoiseStackChoice::fetch(int iType)
{
    std::shared_ptr<iMultiSample>& stack = fStacks[static_cast<std::size_t>(iType)];
    if (!stack && fServices)
        stack = fServices->getKitPieceStack(kNoiseKitPieceId, iType);
    return stack != nullptr;
}

void cNoiseStackChoice::setStack(int iType, std::shared_ptr<iMultiSample> iStack)
{
    fStacks[static_cast<std::size_t>(iType)] = std::move(iStack);
    forget();
}

bool cNoiseStackChoice::update(float iNoiseType, cAESamplePlayer& ioPlayer)
{
    int type = truncateToInt(iNoiseType);
    // The unsigned comparison catches negative values too: with 7 types both -1 and 9 select type
    // 6. With no types the result is -1, which leaves the player without a source.
    if (static_cast<unsigned>(type) >= static_cast<unsigned>(getTypeCount()))
        type = getTypeCount() - 1;
    if (type == fCurrentType)
    {
        // A stack published after the block was made counts as a change.
        if (type < 0 || fStacks[static_cast<std::size_t>(type)] || !fetch(type))
            return false;
    }
    fCurrentType = type;
    // Dropped first, so a failed fetch or layer pick leaves no noise of the old type playing.
    ioPlayer.setSource(nullptr);
    if (type < 0 || !fetch(type))
        return true;
    iMultiSample& stack = *fStacks[static_cast<std::size_t>(type)];
    float gain = 1.0f;
    iSampleDataLayer* layer = nullptr;
    if (stack.PickLayerByVelocity(127, true, gain, layer) && layer != nullptr)
        ioPlayer.setSource(layer->GetCurrentAlternative()[0]);
    fStackGain = stack.GetChannelGains()[0];
    return true;
}

} // namespace Block
