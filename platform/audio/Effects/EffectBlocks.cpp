#include "Effects/EffectBlocks.h"

#include "Effects/BitColorBlock.h"
#include "Effects/FlutterBlock.h"
#include "Effects/SampleDegraderBlock.h"
#include "Effects/SimpleReverbBlock.h"
#include "Effects/WobblerBlock.h"

namespace Block {

void registerEffectBlocks(cBlockFactory& ioFactory)
{
    // Each effect class joins this list when it is built.
    ioFactory.registerClass("cBitColor", &createBitColorBlock);
    ioFactory.registerClass("cSimpleReverb", &createSimpleReverbBlock);
    ioFactory.registerClass("cSampleDegrader", &createSampleDegraderBlock);
    ioFactory.registerClass("cFlutter", &createFlutterBlock);
    ioFactory.registerClass("cWobbler", &createWobblerBlock);
}

} // namespace Block
