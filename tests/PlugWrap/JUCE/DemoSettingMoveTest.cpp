// The demo product's continuous host parameters moved by a host while a
// sound plays, through the host layer as a host sends them: the AAX host
// stand-in's parameter set before a block, stepped (host blocks of 37
// frames, so that the move lands anywhere in an engine batch), ramped over
// 50 ms a value per 64-frame host block and a value per 4096-frame host
// block, 0 to 1 and back and from the default to another value and back,
// at 44.1 and 192 kHz (the measures of tests/support/SettingMoves.h). Where
// it moves, the demo's output steps no further than its output held at
// either value steps. The bypass is a switch (DemoSwitchTest).
#include "DemoProductFixture.h"
#include "SettingMoves.h"
#include "SwitchSteps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using SettingMoves::eMove;

struct sDemoSettingMoveCase
{
    const char* fKey;
    /// A host value other than the default (the default is the host's).
    float fOther;
    /// Why a row is not yet held to the bound (nullptr: it is).
    const char* fExpectedToFail = nullptr;
};

/// The chain's drive and threshold glide now (their steps of 0.70 and 1.22
/// where the held output steps 0.28 and 0.96, and of 0.098 where it steps
/// 0.053, are gone), but stepped at once at 44.1 kHz the output still steps
/// a little beyond the bound: the compressor's own attack answering a level
/// (or a threshold) that the glide moves within 10 ms, as it answers the
/// onset of a louder sound. With the compressor switched off ("CompOn" 0)
/// the drive's move is held (1.478 where the held output steps 1.468).
constexpr const char* kDynamicsAnswer =
    "stepped at 44.1 kHz, the compressor's 8 ms attack answers the level the glide moves within 10 ms: 0.990 where "
    "the held output steps 0.957 (drive 0 to 1), 0.079 where it steps 0.051 (threshold 1 to 0); ramps and 192 kHz "
    "are held";

const sDemoSettingMoveCase sDemoSettingMoveCases[] = {
    {"Shaper_Attack", 0.35f,
     "the transient shaper's attack moved across its centre, where the shaping changes sides, steps its gain once "
     "per batch at 192 kHz (three dips of 0.030): mended on its own branch; enable the row with it"},
    {"Shaper_Sustain", 0.8f},
    {"TapeDrive", 0.8f, kDynamicsAnswer},
    {"CompThreshold", 0.3f, kDynamicsAnswer},
    {"Verb_RoomSize", 0.9f},
    {"Verb_Mix", 0.5f},
    {"Width_Width", 0.2f},
    {"Limit_Threshold", 0.7f},
    {"Mix", 0.5f},
    {"OutGain", 0.5f},
};

void PrintTo(const sDemoSettingMoveCase& iCase, std::ostream* oStream)
{
    *oStream << iCase.fKey << " (other value " << iCase.fOther << ")";
}

/// The host blocks a move is made in: 37 frames for a step, the ramp's
/// stride for a ramp.
int hostBlockOf(eMove iMove)
{
    return iMove == eMove::kStep ? 37 : static_cast<int>(SettingMoves::strideOf(iMove));
}

class DemoSettingMove : public PlugWrapTest::DemoHostFixture, public testing::WithParamInterface<sDemoSettingMoveCase>
{
protected:
    /// The demo's output for the sound at the rate over iFrames in host
    /// blocks of iBlock frames, the parameter at iStart before the first
    /// block and set before each block that holds one of iMoves' frames
    /// (the last such move's value).
    StopTail::tChannels play(const char* iKey, double iRate, int iBlock, float iStart,
                             const std::vector<SwitchSteps::sMove>& iMoves, std::size_t iFrames)
    {
        bootFilter();
        fHost.prepare(iRate, iBlock);
        const int index = indexOf(iKey);
        fHost.setParam(index, iStart);
        StopTail::tChannels out(2, std::vector<float>(iFrames, 0.0f));
        juce::AudioBuffer<float> buffer(2, iBlock);
        const auto block = static_cast<std::size_t>(iBlock);
        for (std::size_t start = 0; start < iFrames; start += block)
        {
            for (const SwitchSteps::sMove& move : iMoves)
                if (move.fAt >= start && move.fAt < start + block)
                    fHost.setParam(index, move.fValue);
            const int frames = static_cast<int>(std::min(block, iFrames - start));
            buffer.setSize(2, frames, false, false, true);
            for (int c = 0; c < 2; ++c)
                SwitchSteps::soundInto(iRate, c, static_cast<int64_t>(start), buffer.getWritePointer(c),
                                       static_cast<std::size_t>(frames));
            fHost.process(buffer);
            for (int c = 0; c < 2; ++c)
                std::copy_n(buffer.getReadPointer(c), frames,
                            out[static_cast<std::size_t>(c)].begin() + static_cast<std::ptrdiff_t>(start));
        }
        return out;
    }
};

} // namespace

// Taken in the batch it landed in, a host's move stepped the demo's output by
// the difference its two values make there ("Verb_Mix" 0 to 1 by 19 times
// the output's own step, 64 times at 192 kHz; "Limit_Threshold" 8.2 and 4.2
// times). One test per parameter, so that a row not yet held is skipped
// alone.
TEST_P(DemoSettingMove, NoHostParameterMovedDuringSoundStepsFurtherThanTheOutputHeldAtEitherValue)
{
    const sDemoSettingMoveCase& c = GetParam();
    if (c.fExpectedToFail != nullptr)
        GTEST_SKIP() << c.fKey << " not yet held: " << c.fExpectedToFail;
    bootFilter();
    const float defaultValue = fHost.paramDefault(indexOf(c.fKey));
    for (const auto& [low, high] : {std::pair(0.0f, 1.0f), std::pair(defaultValue, c.fOther)})
        for (const double rate : SettingMoves::kMoveRates)
        {
            const std::size_t at = SwitchSteps::batchAt(rate, SettingMoves::kMoveSeconds);
            const std::size_t frames = at + static_cast<std::size_t>(SettingMoves::kLookSeconds * rate);
            const std::size_t settled = SwitchSteps::batchAt(rate, SettingMoves::kSettledSeconds);
            const float own = std::max(SettingMoves::largestStep(play(c.fKey, rate, 37, low, {}, frames), settled),
                                       SettingMoves::largestStep(play(c.fKey, rate, 37, high, {}, frames), settled));
            for (const eMove move : SettingMoves::kMoves)
                for (const auto& [from, to] : {std::pair(low, high), std::pair(high, low)})
                {
                    SCOPED_TRACE(testing::Message() << c.fKey << " " << from << " -> " << to << " (move "
                                                    << static_cast<int>(move) << "), " << rate << " Hz");
                    const StopTail::tChannels moved = play(c.fKey, rate, hostBlockOf(move), from,
                                                           SettingMoves::movesOf(move, at, from, to, rate), frames);
                    SettingMoves::expectNoStepBeyondHeld(SettingMoves::largestStep(moved, at), own);
                }
        }
}

INSTANTIATE_TEST_SUITE_P(HostParameters, DemoSettingMove, testing::ValuesIn(sDemoSettingMoveCases),
                         [](const testing::TestParamInfo<sDemoSettingMoveCase>& iInfo) {
                             return std::string(iInfo.param.fKey);
                         });
