#include "Samplers/SamplerBlocks.h"

#include "Samplers/NoiseBlock.h"

namespace Block {

void registerSamplerBlocks(cBlockFactory& ioFactory)
{
    // Each sampler or generator class joins this list when it is built.
    ioFactory.registerClass("cNoise", &createNoiseBlock);
}

} // namespace Block
