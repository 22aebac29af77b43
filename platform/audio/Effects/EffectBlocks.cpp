#include "Effects/EffectBlocks.h"

#include "Effects/ChorusBlock.h"
#include "Effects/DelayBlock.h"
#include "Effects/LimiterBlock.h"
#include "Effects/PhaserBlock.h"
#include "Effects/SimpleCompBlock.h"
#include "Effects/StereoWidthBlock.h"
#include "Effects/TremoloBlock.h"

namespace Block {

void registerEffectBlocks(cBlockFactory& ioFactory)
{
    ioFactory.registerClass("cChorus", &createChorusBlock);
    ioFactory.registerClass("cDelay", &createDelayBlock);
    ioFactory.registerClass("cLimiter", &createLimiterBlock);
    ioFactory.registerClass("cPhaser", &createPhaserBlock);
    ioFactory.registerClass("cSimpleComp", &createSimpleCompBlock);
    ioFactory.registerClass("cStereoWidth", &createStereoWidthBlock);
    ioFactory.registerClass("cTremolo", &createTremoloBlock);
}

} // namespace Block
