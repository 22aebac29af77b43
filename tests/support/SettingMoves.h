#pragma once
// What a unit (a block, a plug, the whole product) does when a continuous
// setting moves while a sound plays, as hosts move settings: stepped at once
// (a value per host block of any size lands on a batch's first frame),
// ramped over 50 ms a batch at a time (host blocks of 1 to 64 frames) and
// over 4096-frame host blocks, at 44.1 and 192 kHz. The unit is played the
// sound held at either value and moved from one to the other; where it
// moves, its output may step no further than half again the largest step
// of the held runs, and a fiftieth of full scale beyond it whatever the
// level. A setting taken in the batch it lands in steps the output by the
// difference its two values make there, a click however smooth either side
// is.
// The measure that walks every frame of a run is compiled once, in
// SettingMoves.cpp, with the libraries' optimisation, as SwitchSteps' are.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <vector>

#include "StopTail.h"
#include "SwitchSteps.h"

namespace SettingMoves {

/// How far a moved setting's step may stand out: half again the held
/// runs' largest step, and a fiftieth of full scale beyond it whatever the
/// level.
constexpr float kMoveRelativeBound = 1.5f;
constexpr float kMoveAbsoluteBound = 0.02f;

/// The rates the moves are made at.
constexpr double kMoveRates[] = {44100.0, 192000.0};

/// When the setting moves (a settled sound), how long the output is looked
/// at from there, and from when the held runs' own steps count.
constexpr double kMoveSeconds = 0.15;
constexpr double kLookSeconds = 0.1;
constexpr double kSettledSeconds = 0.05;

/// How a host moves a setting: at once, or over 50 ms a value per batch or
/// per 4096-frame host block.
enum class eMove
{
    kStep,
    kRampByBatch,
    kRampBy4096
};
constexpr eMove kMoves[] = {eMove::kStep, eMove::kRampByBatch, eMove::kRampBy4096};

/// The frames a ramp's host blocks hold (a step's: 0).
inline std::size_t strideOf(eMove iMove)
{
    return iMove == eMove::kStep ? 0 : iMove == eMove::kRampByBatch ? 64 : 4096;
}

/// The moves of a setting from iFrom to iTo at iAt (a batch's first frame):
/// at once, or a ramp of 50 ms in steps of a batch or of 4096 frames, each
/// host block taking the value the ramp reaches at its end.
std::vector<SwitchSteps::sMove> movesOf(eMove iMove, std::size_t iAt, float iFrom, float iTo, double iRate);

/// The largest step of the run's channels from iFrom on.
float largestStep(const StopTail::tChannels& iRun, std::size_t iFrom);

/// A moved run's largest step (from the move on) held to the held runs'
/// own (iOwn, the larger of the two from kSettledSeconds on). A unit that
/// rounds to a grid (iGrid, its coarser end's step) may add one grid step
/// where the grid moves, whatever the level.
inline void expectNoStepBeyondHeld(float iStep, float iOwn, float iGrid = 0.0f)
{
    EXPECT_LE(iStep, kMoveRelativeBound * iOwn) << "the held output's own step " << iOwn;
    EXPECT_LE(iStep, iOwn + std::max(kMoveAbsoluteBound, iGrid)) << "the held output's own step " << iOwn;
}

} // namespace SettingMoves
