#pragma once
// The 8-byte MIDI event shared by the host adaptor, the MIDI blocks and the
// model's MIDI scratch pad. It keeps the host adaptor's name and namespace,
// yet lives in the common library: the model's MIDI objects carry it, and the
// model sits below the adaptor.
#include <cstdint>

namespace PlugWrap {

struct cMidiEvent
{
    int32_t fTime = 0;    ///< sample offset in the block, or ticks
    uint8_t fStatus = 0;  ///< type in the high nibble, channel in the low one
    uint8_t fData1 = 0;   ///< note or controller number
    uint8_t fData2 = 0;   ///< velocity or value; 0 for one-data-byte messages
    uint8_t fFourth = 0;  ///< 0 from the host adaptor; set by "pushMidiEvent"
};
static_assert(sizeof(cMidiEvent) == 8, "cMidiEvent is an 8-byte record");

} // namespace PlugWrap
