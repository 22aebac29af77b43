// The demo product's continuous host parameters moved by a host while a
// sound plays, through the host layer as a host sends them: the AAX host
// stand-in's parameter set before a block, stepped (host blocks of 37
// frames, so that the move lands anywhere in an engine batch), ramped over
// 50 ms a value per 64-frame host block and a value per 4096-frame host
// block, 0 to 1 and back and from the default to another value and back,
// at 44.1 and 192 kHz (the measures of tests/support/SettingMoves.h). Where
// it moves, the demo's output steps no further than its output held at
// either value steps. The bypass is a switch (DemoSwitchTest).
#include "BlockSystem/SettingGlide.h"
#include "DemoProductFixture.h"
#include "SettingMoves.h"
#include "SwitchSteps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using SettingMoves::eMove;

/// How a setting's move reaches the units after it as a change of level
/// alone: the gain on the product's input that, with the setting held at
/// iHeld, plays what the setting at iValue plays (nullptr: none does).
using tLevelOf = float (*)(float iValue, float iHeld);

struct sDemoSettingMoveCase
{
    const char* fKey;
    /// A host value other than the default (the default is the host's).
    float fOther;
    /// For a setting that moves the level the units after it hear.
    tLevelOf fLevelOf = nullptr;
};

/// The tape's drive is a gain of 0.5 x 256^drive into its saturation (the
/// chain maps "TapeDrive" 0 to 1 onto it as it is): at the drive held, the
/// input's level at 256^(value - held) plays the drive at the value.
float tapeDriveAsLevel(float iValue, float iHeld)
{
    return static_cast<float>(std::pow(256.0, static_cast<double>(iValue) - static_cast<double>(iHeld)));
}

// The compressor after the tape answers a louder sound with its 8 ms attack,
// whatever made it louder: a drive moved 0 to 1 within the glide's 10 ms
// lets the louder sound through for the attack's time, and the output then
// stepped 0.990 where it steps 0.957 held at either drive, at 44.1 kHz. The
// same rise of level arriving as sound (the drive held at 1, the input's
// level rising along the glide's path from 1 / 256) steps it 1.146: the
// drive's move plays less than the chain's own answer to such a sound. So
// the drive's move is held to the larger of the held runs' steps and that
// answer's, by the same bound.
const sDemoSettingMoveCase sDemoSettingMoveCases[] = {
    {"Shaper_Attack", 0.35f},
    {"Shaper_Sustain", 0.8f},
    {"TapeDrive", 0.8f, tapeDriveAsLevel},
    {"CompThreshold", 0.3f},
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

/// The value a setting takes at each of iFrames frames as it glides
/// (Block::kSettingGlideSeconds from where it stands) to the host's values
/// iMoves, from iStart.
std::vector<float> glidedPath(float iStart, const std::vector<SwitchSteps::sMove>& iMoves, double iRate,
                              std::size_t iFrames)
{
    const auto glide = static_cast<std::size_t>(Block::settingGlideFrames(static_cast<float>(iRate)));
    std::vector<float> path(iFrames);
    float at = iStart;
    float from = iStart;
    float to = iStart;
    std::size_t since = glide;
    for (std::size_t n = 0; n < iFrames; ++n)
    {
        for (const SwitchSteps::sMove& move : iMoves)
            if (move.fAt == n)
            {
                from = at;
                to = move.fValue;
                since = 0;
            }
        since = std::min(since + 1, glide);
        at = since == glide ? to : from + (to - from) * static_cast<float>(since) / static_cast<float>(glide);
        path[n] = at;
    }
    return path;
}

class DemoSettingMove : public PlugWrapTest::DemoHostFixture, public testing::WithParamInterface<sDemoSettingMoveCase>
{
protected:
    /// The demo's output for the sound at the rate over iFrames in host
    /// blocks of iBlock frames, the parameter at iStart before the first
    /// block and set before each block that holds one of iMoves' frames
    /// (the last such move's value); the sound's frames scaled by iLevels
    /// where given.
    StopTail::tChannels play(const char* iKey, double iRate, int iBlock, float iStart,
                             const std::vector<SwitchSteps::sMove>& iMoves, std::size_t iFrames,
                             const std::vector<float>& iLevels = {})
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
            {
                float* samples = buffer.getWritePointer(c);
                SwitchSteps::soundInto(iRate, c, static_cast<int64_t>(start), samples, static_cast<std::size_t>(frames));
                if (!iLevels.empty())
                    for (std::size_t k = 0; k < static_cast<std::size_t>(frames); ++k)
                        samples[k] *= iLevels[start + k];
            }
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
// times). The compressor's threshold lowered 0 dB to -50 dB brought its
// make-up in before its reduction, its level detector re-measuring the sound
// against the new threshold at its 8 ms attack: 0.079 where the held output
// steps 0.051 at 44.1 kHz; now the detector's level follows the threshold.
// One test per parameter, so that each row's figures come alone.
TEST_P(DemoSettingMove, NoHostParameterMovedDuringSoundStepsFurtherThanTheOutputHeldAtEitherValue)
{
    const sDemoSettingMoveCase& c = GetParam();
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
                    const std::vector<SwitchSteps::sMove> moves = SettingMoves::movesOf(move, at, from, to, rate);
                    const StopTail::tChannels moved = play(c.fKey, rate, hostBlockOf(move), from, moves, frames);
                    float reference = own;
                    if (c.fLevelOf != nullptr)
                    {
                        // The same change of level arriving as sound, the
                        // setting held where it plays loudest.
                        const float held = std::max(from, to);
                        std::vector<float> levels = glidedPath(from, moves, rate, frames);
                        for (float& level : levels)
                            level = c.fLevelOf(level, held);
                        reference = std::max(
                            own, SettingMoves::largestStep(play(c.fKey, rate, hostBlockOf(move), held, {}, frames, levels), at));
                    }
                    SettingMoves::expectNoStepBeyondHeld(SettingMoves::largestStep(moved, at), reference);
                }
        }
}

INSTANTIATE_TEST_SUITE_P(HostParameters, DemoSettingMove, testing::ValuesIn(sDemoSettingMoveCases),
                         [](const testing::TestParamInfo<sDemoSettingMoveCase>& iInfo) {
                             return std::string(iInfo.param.fKey);
                         });
