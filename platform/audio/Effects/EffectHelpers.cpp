#include "Effects/EffectHelpers.h"

#include "BlockSystem/Blocks/BlockArguments.h"
#include "BlockSystem/ParamBinding.h"

namespace Block {

void bindXMod(Model::cFloatWrap& ioWrap, const cConstructInfo& iInfo)
{
    Model::iStore& store = requireModel(iInfo);
    ioWrap.bind(iInfo.fModel, findOrCreateKey(store, "XMod", 0.0f, false), iInfo.fSecondObserverHandle);
}

} // namespace Block
