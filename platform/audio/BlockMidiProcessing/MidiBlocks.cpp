/*
 * Ties the name of each MIDI block class to the function that creates it, so the block factory can
 * build these blocks by name. It holds no state; the one function only fills the factory it is
 * given.
 */
#include "BlockMidiProcessing/MidiBlocks.h"

#include "BlockMidiProcessing/MidiChordTransformBlock.h"
#include "BlockMidiProcessing/MidiFilterMapBlock.h"
#include "BlockMidiProcessing/MidiNoteCountBlock.h"
#include "BlockMidiProcessing/MidiPlayerBlock.h"
#include "BlockMidiProcessing/MidiRecorderBlock.h"
#include "BlockMidiProcessing/MidiSustainBlock.h"
#include "BlockMidiProcessing/MidiToParamBlock.h"
#include "BlockMidiProcessing/MidiToolBlock.h"
#include "BlockMidiProcessing/MidiTrigBlock.h"
#include "BlockMidiProcessing/MidiXModBlock.h"

namespace Block {

void registerMidiBlocks(cBlockFactory& ioFactory)
{
    // Each MIDI block class joins this list when it is built.
    ioFactory.registerClass("cMidiChordTransform", &createMidiChordTransformBlock);
    // Name and creator are paired by hand. The compiler does not check the text, so a misspelt
    // name still builds and the block is then registered under the wrong name.
    ioFactory.registerClass("cMidiFilterMap", &createMidiFilterMapBlock);
    ioFactory.registerClass("cMidiNoteCount", &createMidiNoteCountBlock);
    ioFactory.registerClass("cMidiPlayer", &createMidiPlayerBlock);
    ioFactory.registerClass("cMidiRecorder", &createMidiRecorderBlock);
    ioFactory.registerClass("cMidiSustain", &createMidiSustainBlock);
    ioFactory.registerClass("cMidiToParam", &createMidiToParamBlock);
    ioFactory.registerClass("cMidiTool", &createMidiToolBlock);
    ioFactory.registerClass("cMidiTrig", &createMidiTrigBlock);
    ioFactory.registerClass("cMidiXMod", &createMidiXModBlock);
}

} // namespace Block
