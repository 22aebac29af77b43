/*
 * Reduces the first bar of a MIDI file to a grid of hits and a few summary measures.
 * analyzeMidiBeat rounds note-on events to their nearest step, marks the grid cell and adds the
 * hit to the on-beat or off-beat counters. Once the loop has filled the counters, measure turns
 * them into ratios and instrument kinds. gridPatternCode works separately on a finished grid row.
 */
#include "BeatLibrary/BeatAnalysis.h"

#include "DrumMapping/DrumCategory.h"
#include "PevrelMIDIUtils/MidiDataForms.h"

#include <algorithm>
#include <cstdint>

namespace {

constexpr int32_t kBarTicks = 4 * cKWSequencerData::kTicksPerQuarter;

// Counters of huge files stop at the int range instead of wrapping.
void add(int32_t& ioCounter, int32_t iAmount)
{
    ioCounter = static_cast<int32_t>(std::clamp<int64_t>(static_cast<int64_t>(ioCounter) + iAmount, INT32_MIN, INT32_MAX));
}

// Note 42 is tested before the range 37 to 44, which would otherwise swallow it. Notes outside the
// listed ranges, such as 45 to 47, still count in the hits, velocity and offset sums.
void count(sBeatCounters& ioCounters, const PlugWrap::cMidiEvent& iEvent, int32_t iOffset)
{
    add(ioCounters.fHits, 1);
    add(ioCounters.fVelocitySum, iEvent.fData2);
    add(ioCounters.fOffsetSum, iOffset);
    const int note = iEvent.fData1;
    if (note >= 60 && note <= 63)
        add(ioCounters.fNotes60To63, 1);
    else if (note >= 54 && note <= 59)
        add(ioCounters.fNotes54To59, 1);
    else if (note >= 48 && note <= 53)
        add(ioCounters.fNotes48To53, 1);
    else if (note == 42)
        add(ioCounters.fNote42, 1);
    else if (note >= 37 && note <= 44)
        add(ioCounters.fNotes37To44, 1);
}

void measure(cBeatAnalysis& ioResult, float iStepLength)
{
    const sBeatCounters& on = ioResult.fOnBeat;
    const sBeatCounters& off = ioResult.fOffBeat;
    // Swing is 0.5 plus the mean off-beat offset in steps: with 480-tick steps, off-beat hits 120
    // ticks late on average give 0.75. Without off-beat hits it stays at the even 0.5, which also
    // avoids dividing by zero.
    ioResult.fSwing = off.fHits == 0 ? 0.5f
                                     : 0.5f + static_cast<float>(off.fOffsetSum) / static_cast<float>(off.fHits) /
                                                  iStepLength;
    // The larger count is the divisor, so the result can't exceed 1: 8 on-beat and 4 off-beat hits
    // give 0.5, 4 and 8 give 1.
    ioResult.fComplexity =
        off.fHits == 0 ? 0.0f : static_cast<float>(off.fHits) / static_cast<float>(std::max(on.fHits, off.fHits));
    const int32_t total = on.fHits + off.fHits;
    const float meanVelocity =
        total == 0 ? 0.0f
                   : static_cast<float>(on.fVelocitySum + off.fVelocitySum) / static_cast<float>(total) * 0.007874016f;
    // Hit count and velocity weigh half each, and the count stops mattering at 20 hits. Ten hits
    // at mean velocity 63.5 give (0.5 + 0.5) * 0.5 = 0.5.
    ioResult.fIntensity = (static_cast<float>(std::min(total, 20)) * 0.05f + meanVelocity) * 0.5f;

    const int32_t c60 = on.fNotes60To63 + off.fNotes60To63;
    const int32_t c54 = on.fNotes54To59 + off.fNotes54To59;
    const int32_t c48 = on.fNotes48To53 + off.fNotes48To53;
    // A group must be strictly ahead to win: type 2 needs more hits than both others, and a tie
    // with the 48 to 53 group, or no such notes at all, gives 0.
    if (c60 > c54)
        ioResult.fHiHatType = c60 > c48 ? 2 : 0;
    else
        ioResult.fHiHatType = c54 > c48 ? 1 : 0;
    const int32_t c42 = on.fNote42 + off.fNote42;
    const int32_t c37 = on.fNotes37To44 + off.fNotes37To44;
    ioResult.fSnareType = c42 >= c37 ? 1 : 0;
}

} // namespace

cBeatAnalysis analyzeMidiBeat(const cMidiFile& iFile, int32_t iStepsPerBar, int32_t iStepsPerOnBeat)
{
    cBeatAnalysis result;
    // The limits keep the step index inside a grid row and keep zero out of the division and the
    // modulo below.
    const int32_t stepsPerBar = std::clamp(iStepsPerBar, 1, kBeatGridSteps);
    const int32_t stepsPerOnBeat = std::max(iStepsPerOnBeat, 1);

    cKWSequencerData data;
    toSequencerData(iFile, data);
    const float stepLength = static_cast<float>(kBarTicks / stepsPerBar);
    if (data.fEventCount <= 0)
        return result;

    for (int32_t i = 0; i < data.fEventCount; ++i)
    {
        const PlugWrap::cMidiEvent& event = data.fEvents[static_cast<size_t>(i)];
        if ((event.fStatus & 0xF0) != 0x90)
            continue;
        // Adding a half makes the later truncation round to the nearest step: with 480-tick steps,
        // tick 470 gives 1.479, so step 1 with offset -10.
        const float position = static_cast<float>(event.fTime) / stepLength + 0.5f;
        // Truncation toward zero would put hits up to a step and a half
        // before the bar on step 0: those count for nothing, like the ones
        // past the bar.
        if (!(position >= 0.0f) || position >= static_cast<float>(stepsPerBar))
            continue;
        const int32_t step = static_cast<int32_t>(position);
        const int32_t offset = static_cast<int32_t>(static_cast<float>(event.fTime) - static_cast<float>(step) * stepLength);
        sBeatCell& cell = result.fGrid[static_cast<size_t>(drumCategoryOfNote(event.fData1))][static_cast<size_t>(step)];
        // A second hit on the same cell replaces the offset, while the counters take in both hits.
        cell.fHit = true;
        cell.fOffset = offset;
        count(step % stepsPerOnBeat == 0 ? result.fOnBeat : result.fOffBeat, event, offset);
    }
    // A file with events but no counted notes also gets here and is valid, with swing 0.5,
    // complexity and intensity 0, and snare type 1 from the 0 to 0 tie.
    measure(result, stepLength);
    result.fValid = true;
    return result;
}

int32_t gridPatternCode(const tBeatGridRow& iRow)
{
    int32_t code = 0;
    for (int step = 0; step < 16; ++step)
    {
        // Two steps share three bits, whose middle one stays 0: hits on steps 0 and 1 alone give
        // binary 101 after two rounds and end at bits 23 and 21. The 24 bits used leave the sign
        // bit clear.
        code <<= (step % 2 == 0) ? 1 : 2;
        if (iRow[static_cast<size_t>(step)].fHit)
            code += 1;
    }
    return code;
}
