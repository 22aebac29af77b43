#pragma once
// The beat analysis: one bar of a drum MIDI file on a step grid per drum
// category, with the measures the beat library keeps per beat (swing,
// complexity, intensity, hi-hat and snare kinds) and the pattern codes the
// finder compares bit by bit.
//
// Message thread (the database build, the editor's scripts); pure functions
// of their arguments. MIDI files are outside input: any file gives a result,
// a file without events a not-valid one.
#include "MidiFile/MidiFile.h"

#include <array>
#include <cstdint>

/// Counters of the hits on one kind of step (on-beat or off-beat).
struct sBeatCounters
{
    int32_t fHits = 0;
    int32_t fVelocitySum = 0;
    /// Ticks from the steps' grid times, summed.
    int32_t fOffsetSum = 0;
    int32_t fNotes60To63 = 0;
    int32_t fNotes54To59 = 0;
    int32_t fNotes48To53 = 0;
    /// Notes 37..44 but 42.
    int32_t fNotes37To44 = 0;
    int32_t fNote42 = 0;
};

/// One grid cell.
struct sBeatCell
{
    bool fHit = false;
    /// Ticks from the step's grid time; negative when early.
    int32_t fOffset = 0;
};

constexpr int kBeatGridSteps = 24;
constexpr int kBeatGridRows = 6;
using tBeatGridRow = std::array<sBeatCell, kBeatGridSteps>;

struct cBeatAnalysis
{
    /// The file held at least one event.
    bool fValid = false;
    sBeatCounters fOnBeat;
    sBeatCounters fOffBeat;
    /// Rows by drum category (drumCategoryOfNote): 1 ride, 3 hi-hat, 4 snare, 5 kick.
    std::array<tBeatGridRow, kBeatGridRows> fGrid{};
    float fSwing = 0.0f;
    float fComplexity = 0.0f;
    float fIntensity = 0.0f;
    /// eHiHatType 0..2.
    int32_t fHiHatType = 0;
    /// eSnareType 0..1.
    int32_t fSnareType = 0;
};

/// Measures the first bar (7680 ticks at 1920 per quarter note, whatever the
/// time signature). iStepsPerBar is limited to 1..24, iStepsPerOnBeat to at
/// least 1. Notes whose nearest step lies before the bar, or at or past its
/// last step, count for nothing.
cBeatAnalysis analyzeMidiBeat(const cMidiFile& iFile, int32_t iStepsPerBar, int32_t iStepsPerOnBeat);

/// Steps 0..15 of the row packed into 24 bits: step 0 at bit 23, step 15 at
/// bit 0, each odd step one bit further than an even one.
int32_t gridPatternCode(const tBeatGridRow& iRow);
