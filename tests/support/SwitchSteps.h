#pragma once
// What a unit (a block, a plug, the whole product) does at a switch made
// while a sound plays: the sound, the rates and the measures the switch
// tables share. A unit is played the sound three times: switched off at one
// frame and on again at another, always on, and always off. Where it
// switches, its output may step no further than the unswitched runs step
// over the same frames: a switch taken in the batch it lands in steps from
// one side to the other at once, a click however smooth each side is.
// Between the switches, once a fade has had its time, the switched run
// plays what the unswitched one plays, sample for sample.
// The measures that walk every frame of a run are compiled once, in
// SwitchSteps.cpp, with the libraries' optimisation: the tests' own code
// compiles at -O0 under a sanitizer, where they cost the switch tables more
// than the units they measure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "BlockSystem/SwitchFade.h"
#include "StopTail.h"

namespace SwitchSteps {

/// The rates every switch table runs at.
constexpr double kRates[] = {44100.0, 48000.0, 96000.0, 192000.0};

/// How far the sound is shifted against the 64-frame batches, so that the
/// switches, which land on a batch's first frame, meet it at other phases.
constexpr int64_t kShifts[] = {0, 21, 45};

/// The sound at a frame: 200 Hz at -6 dBFS (StopTail's burst, never
/// ending), the right channel a quarter cycle behind the left. Its own
/// largest step is 0.0143 at 44.1 kHz and 0.0033 at 192 kHz.
inline float sound(double iRate, int iChannel, int64_t iFrame)
{
    const auto quarter = static_cast<int64_t>(iRate / StopTail::kBurstHz / 4.0);
    return StopTail::burst(iRate, iFrame - iChannel * quarter);
}

/// iCount frames of the sound from iFrom into oSamples: sound() frame by
/// frame.
void soundInto(double iRate, int iChannel, int64_t iFrom, float* oSamples, std::size_t iCount);

/// A switch at a frame (a batch's first: a block's or a chain's), to a
/// value.
struct sMove
{
    std::size_t fAt;
    float fValue;
};

/// How a unit is played the sound: the rate, the sound's shift, the
/// switch's moves, the spans of digital silence (the sound's batches silent
/// there), the length, the frame from which each batch is counted for its
/// allocations (0: none is), and where the sound starts.
struct sRun
{
    double fRate = 44100.0;
    int64_t fShift = 0;
    std::vector<sMove> fMoves = {};
    std::vector<std::pair<std::size_t, std::size_t>> fSilences = {};
    std::size_t fFrames = 0;
    std::size_t fCountFrom = 0;
    /// The frame the sound starts at: zeros before it, which leave the
    /// batch that holds it sounding.
    std::size_t fOnset = 0;
};

/// The frame nearest iSeconds that starts a batch.
inline std::size_t batchAt(double iRate, double iSeconds)
{
    return static_cast<std::size_t>(iRate * iSeconds / 64.0 + 0.5) * 64;
}

/// The frames a switch is looked at from: 0.2 s, long enough for what a
/// unit hears after a switch to come out of its lines (an echo, a chorus
/// voice, a pitch shifter's frames, a reverberation's early reflections).
inline std::size_t lookFrames(double iRate)
{
    return static_cast<std::size_t>(0.2 * iRate);
}

/// The frames a switch fades over (Block::kSwitchFadeSeconds), and a
/// batch: the switch itself.
inline std::size_t fadeFrames(double iRate)
{
    return static_cast<std::size_t>(static_cast<double>(Block::kSwitchFadeSeconds) * iRate) + 64;
}

/// The level around each frame of [iFrom, iTo): the largest magnitude
/// within a period of the sound either side.
std::vector<float> levelAround(const std::vector<float>& iSamples, std::size_t iFrom, std::size_t iTo,
                               std::size_t iPeriod);

/// What a unit plays at a switch, against what it plays unswitched, on and
/// off, once both have settled. A click is a step that stands out twice:
/// larger than the unit's own steps, and steeper against the level around
/// it (the largest magnitude within a period either side) than the unit's
/// own output ever is. Either alone is no click: a compressor that starts
/// afresh plays louder for a moment, with larger steps at a larger level; a
/// phaser's stages kept over its switch off ring a little brighter, steeper
/// at the same level. A switch taken at once steps by the difference of the
/// two sides, both larger and steeper.
struct sSwitchStep
{
    /// The unswitched runs' largest step and steepness (step / level).
    float fOwnStep = 0.0f;
    float fOwnSteepness = 0.0f;
    /// Frames of the window that stand out twice (beyond kRelativeBound
    /// times each), and the largest step among them.
    std::size_t fClicks = 0;
    float fClick = 0.0f;
    /// The largest step of the window.
    float fStep = 0.0f;
};

/// How far a step may stand out: a quarter beyond the unit's own step and
/// steepness (the fade itself adds a tenth to a step of a sound's level at
/// most, 20 ms at 200 Hz); and, whatever the level, a twentieth of full
/// scale beyond its own largest step.
constexpr float kRelativeBound = 1.25f;
constexpr float kAbsoluteBound = 0.05f;

/// The unswitched runs' own largest step and steepness from iSettled on:
/// an sSwitchStep with only those two measured, which every window of the
/// same runs is held to.
sSwitchStep ownSteps(double iRate, const StopTail::tChannels& iOn, const StopTail::tChannels& iOff,
                     std::size_t iSettled);

/// The switched run's steps over [iFrom, iTo) against the unswitched runs'
/// own (from ownSteps).
sSwitchStep stepAt(double iRate, const StopTail::tChannels& iSwitched, const sSwitchStep& iOwn, std::size_t iFrom,
                   std::size_t iTo);

inline sSwitchStep stepAt(double iRate, const StopTail::tChannels& iSwitched, const StopTail::tChannels& iOn,
                          const StopTail::tChannels& iOff, std::size_t iFrom, std::size_t iTo, std::size_t iSettled)
{
    return stepAt(iRate, iSwitched, ownSteps(iRate, iOn, iOff, iSettled), iFrom, iTo);
}

inline void expectNoClick(const sSwitchStep& iStep)
{
    EXPECT_EQ(iStep.fClicks, 0u) << "the largest click a step of " << iStep.fClick << " (the largest step "
                                 << iStep.fStep << "), where the unswitched output's steps reach "
                                 << iStep.fOwnStep << " and its steepness " << iStep.fOwnSteepness;
    EXPECT_LE(iStep.fStep, iStep.fOwnStep + kAbsoluteBound);
}

/// The first frame in [iFrom, iTo) where the two runs differ in a channel
/// (iTo when none does).
std::size_t firstDifference(const StopTail::tChannels& iA, const StopTail::tChannels& iB, std::size_t iFrom,
                            std::size_t iTo);

/// How a unit that was switched off at iOff and on again at iOn during the
/// sound should have played against its unswitched runs, on and off, over
/// iLook frames from each switch: no click where it switches (for a unit
/// that went on from the state it kept, only in the batch a switch on lands
/// in: what that state plays after it is the unit's own); the fade starting
/// in the batch the switch lands in, not a batch later (where the two sides
/// differ there: a pan in mono is no pan); and, with iComparesOffSide, once
/// the switch off has faded, the samples of the unit switched off all along.
inline void expectSwitchedCleanly(double iRate, const StopTail::tChannels& iSwitched, const StopTail::tChannels& iOn,
                                  const StopTail::tChannels& iOff, std::size_t iOffAt, std::size_t iOnAt,
                                  std::size_t iLook, bool iKeepsState, bool iComparesOffSide = true)
{
    const sSwitchStep own = ownSteps(iRate, iOn, iOff, batchAt(iRate, 0.25));
    {
        SCOPED_TRACE("switched off");
        expectNoClick(stepAt(iRate, iSwitched, own, iOffAt, iOffAt + iLook));
    }
    {
        SCOPED_TRACE("switched on");
        expectNoClick(stepAt(iRate, iSwitched, own, iOnAt, iOnAt + (iKeepsState ? 64 : iLook)));
    }
    const std::size_t first = firstDifference(iSwitched, iOn, 0, iOnAt);
    EXPECT_GE(first, iOffAt);
    if (firstDifference(iOn, iOff, iOffAt, iOffAt + 64) < iOffAt + 64)
    {
        EXPECT_LT(first, iOffAt + 64);
    }
    if (iComparesOffSide)
    {
        EXPECT_EQ(firstDifference(iSwitched, iOff, iOffAt + fadeFrames(iRate), iOnAt), iOnAt);
    }
}


} // namespace SwitchSteps
