#include "Effects/EffectBlocks.h"

namespace Block {

void registerEffectBlocks(cBlockFactory& ioFactory)
{
    // Each effect class joins this list when it is built.
    (void)ioFactory;
}

} // namespace Block
