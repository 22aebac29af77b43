#pragma once
// The effect blocks' entry into the block factory. The factory itself lives
// in the block engine, below this library, so the engine that owns a factory
// adds the effect classes through this one call after making it.
#include "BlockSystem/BlockFactory.h"

namespace Block {

/// Adds every effect block class ("cChorus", "cWobbler", ...) to the factory.
/// Called once per factory, on the thread that builds the engine.
void registerEffectBlocks(cBlockFactory& ioFactory);

} // namespace Block
