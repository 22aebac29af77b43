#include "Samplers/SamplerBlocks.h"

namespace Block {

void registerSamplerBlocks(cBlockFactory& ioFactory)
{
    // Each sampler or generator class joins this list when it is built.
    (void)ioFactory;
}

} // namespace Block
