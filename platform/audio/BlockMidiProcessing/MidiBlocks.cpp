#include "BlockMidiProcessing/MidiBlocks.h"

#include "BlockMidiProcessing/MidiTrigBlock.h"

namespace Block {

void registerMidiBlocks(cBlockFactory& ioFactory)
{
    // Each MIDI block class joins this list when it is built.
    ioFactory.registerClass("cMidiTrig", &createMidiTrigBlock);
}

} // namespace Block
