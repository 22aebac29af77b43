#pragma once
// The 8-byte MIDI event shared by the host adaptor, the MIDI blocks and the
// model's MIDI scratch pad. It keeps the host adaptor's name and namespace,
// yet lives in the common library: the model's MIDI objects carry it, and the
// model sits below the adaptor.
//
// MIDI data bytes are 7-bit. Every reader of MIDI holds to the MIDI rule for a
// byte with its top bit set where a data byte belongs: it is a status, so the
// message it interrupts never completed. Byte streams (files, host input)
// start the next message at that byte; packed events, which have no next
// byte, are dropped whole (hasMidiDataBytes). Masking would turn damaged
// input into notes nobody played. So would filling in: a message whose data
// bytes are missing (cut short by a status or by the end of the bytes), or
// data bytes with no status before them, are dropped, never completed with
// zeros (a note-on without its velocity is no note-off).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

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

/// True for 0..127.
constexpr bool isMidiDataByte(uint8_t iByte) { return iByte < 0x80; }

/// The data bytes a message of this status carries: 1 for program change and
/// channel pressure (0xCn, 0xDn), 0xF1 and 0xF3; 2 for the other channel
/// messages, 0xF2 and a missing status (below 0x80, read as three bytes); 0
/// for the other system messages.
constexpr int midiDataByteCount(uint8_t iStatus)
{
    if (iStatus < 0xF0)
    {
        const uint8_t kind = iStatus & 0xF0;
        return kind == 0xC0 || kind == 0xD0 ? 1 : 2;
    }
    if (iStatus == 0xF1 || iStatus == 0xF3)
        return 1;
    return iStatus == 0xF2 ? 2 : 0;
}

/// True when every data byte the event's status carries is 7-bit; the pad
/// byte of a one-data-byte message is not looked at.
constexpr bool hasMidiDataBytes(const cMidiEvent& iEvent)
{
    const int count = midiDataByteCount(iEvent.fStatus);
    return (count < 1 || isMidiDataByte(iEvent.fData1)) && (count < 2 || isMidiDataByte(iEvent.fData2));
}

/// An event from script numbers, each kept to its low 8 bits (300 is 44).
/// False when a data byte is then not 7-bit; oEvent is not to be used.
constexpr bool packScriptMidiEvent(int32_t iTime, int32_t iStatus, int32_t iData1, int32_t iData2, int32_t iFourth,
                                   cMidiEvent& oEvent)
{
    oEvent.fTime = iTime;
    oEvent.fStatus = static_cast<uint8_t>(iStatus);
    oEvent.fData1 = static_cast<uint8_t>(iData1);
    oEvent.fData2 = static_cast<uint8_t>(iData2);
    oEvent.fFourth = static_cast<uint8_t>(iFourth);
    return hasMidiDataBytes(oEvent);
}

/// Drops, in place and keeping the order, the events from iFirst on that
/// hasMidiDataBytes refuses; returns how many went. Never allocates (safe on
/// the audio thread).
inline std::size_t dropEventsWithoutMidiData(std::vector<cMidiEvent>& ioEvents, std::size_t iFirst = 0)
{
    const auto from = ioEvents.begin() + static_cast<std::ptrdiff_t>(std::min(iFirst, ioEvents.size()));
    const auto kept =
        std::remove_if(from, ioEvents.end(), [](const cMidiEvent& iEvent) { return !hasMidiDataBytes(iEvent); });
    const auto dropped = static_cast<std::size_t>(ioEvents.end() - kept);
    ioEvents.erase(kept, ioEvents.end());
    return dropped;
}

} // namespace PlugWrap
