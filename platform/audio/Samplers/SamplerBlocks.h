#pragma once
// The sampler and generator blocks' entry into the block factory, beside the
// effect and MIDI blocks'.
#include "BlockSystem/BlockFactory.h"

namespace Block {

/// Adds every sampler and generator class built so far ("cNoise",
/// "cNoiseFX", ...) to the factory. Called once per factory, on the thread
/// that builds the engine.
void registerSamplerBlocks(cBlockFactory& ioFactory);

} // namespace Block
