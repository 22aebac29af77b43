#pragma once
// The MIDI blocks' output rule on the audio thread: a block reserves, before
// processing starts, room for everything it emits for a full input; an event
// beyond that room is dropped and counted, never allocated for.
#include <cstdint>
#include <vector>

#include "Model/MidiEvent.h"

namespace Block {

/// Appends the event when the vector has reserved room left; otherwise
/// counts it in ioDropped.
inline void appendWithinReserve(std::vector<PlugWrap::cMidiEvent>& ioEvents, const PlugWrap::cMidiEvent& iEvent,
                                int64_t& ioDropped)
{
    if (ioEvents.size() == ioEvents.capacity())
    {
        ++ioDropped;
        return;
    }
    ioEvents.push_back(iEvent);
}

} // namespace Block
