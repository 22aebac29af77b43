#include "Samplers/SamplerBlocks.h"

#include "Samplers/BasicSamplerBlock.h"
#include "Samplers/NoiseBlock.h"

namespace Block {

void registerSamplerBlocks(cBlockFactory& ioFactory)
{
    // Each sampler or generator class joins this list when it is built.
    ioFactory.registerClass("cNoise", &createNoiseBlock);
    ioFactory.registerClass("cBasicSampler", &createBasicSamplerBlock);
}

} // namespace Block
