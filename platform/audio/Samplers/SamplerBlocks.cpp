#include "Samplers/SamplerBlocks.h"

#include "Samplers/AudioPlayerBlock.h"
#include "Samplers/BasicSamplerBlock.h"
#include "Samplers/GranularSamplerBlock.h"
#include "Samplers/LooperBlock.h"
#include "Samplers/NoiseBlock.h"
#include "Samplers/NoiseFXBlock.h"
#include "Samplers/SimpleSynthBlock.h"

namespace Block {

void registerSamplerBlocks(cBlockFactory& ioFactory)
{
    // Each sampler or generator class joins this list when it is built.
    ioFactory.registerClass("cNoise", &createNoiseBlock);
    ioFactory.registerClass("cNoiseFX", &createNoiseFXBlock);
    ioFactory.registerClass("cSimpleSynth", &createSimpleSynthBlock);
    ioFactory.registerClass("cGranularSampler", &createGranularSamplerBlock);
    ioFactory.registerClass("cLooper", &createLooperBlock);
    ioFactory.registerClass("cAudioPlayer", &createAudioPlayerBlock);
    ioFactory.registerClass("cBasicSampler", &createBasicSamplerBlock);
}

} // namespace Block
