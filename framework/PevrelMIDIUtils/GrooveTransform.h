#pragma once
// Editing a drum groove in sequencer form (absolute ticks at 1920 per quarter
// note) for the editor's scripts: deleting and inserting events in time
// order, merging repeated events, and the offline groove transform that
// clears and inserts grid patterns, quantizes, swings, filters and shapes
// velocities, remixes drum categories, shifts the loop, changes the speed,
// fits the loop to a number of bars and humanizes, in one pass driven by 50
// parameters.
//
// Message thread only: one object lives for one script call and owns its
// event list. Parameters and events are outside input: every grid, bar and
// length that would divide by zero (or fall under one tick) switches its
// step off, times saturate, and the list never grows past
// kMaxSequencerEvents, so no parameter makes the transform run away.
#include "Model/MidiEvent.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

/// How many events an edited list may hold (ten times a 32-bar groove of the
/// whole kit in sixteenths); insertions beyond are dropped.
constexpr size_t kMaxSequencerEvents = size_t(1) << 16;

/// The transform's parameters, in array order.
enum eGrooveParam : int
{
    kGrooveEnable = 0,
    kGrooveBaseTime,
    kGrooveVelocityEnable,
    kGrooveVelocityMin,
    kGrooveVelocityMax,
    kGrooveVelocityIntensity,
    kGrooveHumanizeVelEnable,
    kGrooveHumanizeVel,
    kGrooveHumanizeVelSeed,
    kGrooveHumanizePosEnable,
    kGrooveHumanizePos,
    kGrooveHumanizePosSeed,
    kGrooveQuantizeEnable,
    kGrooveQuantizeAmount,
    kGrooveSwingEnable,
    kGrooveSwingAmount,
    kGrooveFilterByVelEnable,
    kGrooveFilterByVelLow,
    kGrooveFilterByVelHigh,
    kGrooveAccentuateEnable,
    kGrooveAccentuateSmall,
    kGrooveAccentuateMedium,
    kGrooveSpeed,
    kGrooveTimeWrapEnable,
    kGrooveTimeWrapFine,
    kGrooveTimeWrap,
    kGrooveBarCount,
    kGrooveMixerEnable,
    kGrooveMixerAmount,      ///< 28..33: cymbal, ride, tom, hi-hat, snare, kick
    kGrooveMixerTrans = 34,  ///< 34..39, same order
    kGrooveGridClear = 40,   ///< 40..43: kick, snare, ride, hi-hat
    kGrooveGridInsert = 44,  ///< 44..49: kick, snare, side stick, closed, open hi-hat, ride
    kGrooveParamCount = 50
};
using tGrooveParams = std::array<float, kGrooveParamCount>;

/// The names scripts give the parameters ("Enable", "BaseTime", ...).
extern const char* const kGrooveParamNames[kGrooveParamCount];
/// The values missing names take: everything off and neutral.
tGrooveParams grooveParamDefaults();

/// An editable event list; times are ticks at 1920 per quarter note.
class cKWGUISequencerData
{
public:
    std::vector<PlugWrap::cMidiEvent> fEvents;
    int32_t fLength = 0;
    float fTempo = 120.0f;

    /// Removes the event; a note-on with velocity above 0 also takes the
    /// first later note-off (or note-on of velocity 0) of its channel and
    /// note. Nothing happens outside the list.
    void DeleteEvent(int32_t iIndex);
    /// Inserts before the first event later than iTime (after equal times);
    /// returns the new event's index, or -1 when the list is full.
    int32_t InsertEvent(int32_t iTime, uint8_t iStatus, uint8_t iData1, uint8_t iData2);
    /// Merges note-ons (velocity above 0) and controllers repeated at the same
    /// time with the same status and data1: the first keeps the largest
    /// data2, the others go (note-ons with their note-offs).
    void DeleteDoubles();
    /// The groove transform: ioEvents and ioLength (ticks) are replaced by
    /// the result; nothing changes when the list is empty or "Enable" is 0.
    /// iDenominator is a note value (4 = quarter). The list is taken, and the
    /// result given, in time order (equal times keep their order). Events
    /// whose data bytes are not 7-bit (PlugWrap::hasMidiDataBytes) are left
    /// out, so every velocity it reads and writes is 0..127.
    void FilterAndUpdate(float& ioLength, std::vector<PlugWrap::cMidiEvent>& ioEvents, const tGrooveParams& iParams,
                         int32_t iNumerator, int32_t iDenominator);
};

/// FilterAndUpdate on a fresh list.
void FilterAndUpdate(float& ioLength, std::vector<PlugWrap::cMidiEvent>& ioEvents, const tGrooveParams& iParams,
                     int32_t iNumerator, int32_t iDenominator);
