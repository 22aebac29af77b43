#pragma once
// The MIDI blocks' entry into the block factory, beside the effect blocks'.
#include "BlockSystem/BlockFactory.h"

namespace Block {

/// Adds every MIDI block class built so far ("cMidiTrig", ...) to the
/// factory. Called once per factory, on the thread that builds the engine.
void registerMidiBlocks(cBlockFactory& ioFactory);

} // namespace Block
