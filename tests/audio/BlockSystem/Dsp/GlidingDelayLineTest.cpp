#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <vector>

#include "BlockSystem/Dsp/GlidingDelayLine.h"

namespace {

constexpr int kOldDelay = 4;
constexpr int kNewDelay = 20;
constexpr int kGlideFrames = 8;

/// A frame of a sound that is never silent.
float soundAt(int iFrame)
{
    return 0.5f + 0.25f * std::sin(0.3f * static_cast<float>(iFrame));
}

/// What a line plays (read, then write) over iBefore, forgotten before
/// frame iForgetAt (none for -1), then moved to kNewDelay and fed the sound
/// for 64 frames; from iStart's delay. Returns the 64 frames after the move.
std::vector<float> playMoved(int iStart, const std::vector<float>& iBefore, int iForgetAt)
{
    Block::cGlidingDelayLine line;
    line.prepare(64, kGlideFrames);
    line.setDelay(static_cast<float>(iStart));
    for (std::size_t n = 0; n < iBefore.size(); ++n)
    {
        if (static_cast<int>(n) == iForgetAt)
            line.forget();
        line.read();
        line.write(iBefore[n]);
    }
    line.setDelay(static_cast<float>(kNewDelay));
    std::vector<float> out;
    for (int n = 0; n < 64; ++n)
    {
        out.push_back(line.read());
        line.write(soundAt(n));
    }
    return out;
}

struct sQuietMoveCase
{
    const char* fName;
    int fSoundFrames;   ///< of sound first
    int fSilentFrames;  ///< of silence after it
    int fForgetAt = -1; ///< the frame the line is forgotten at, -1: never
    /// The move is taken at once (the run plays as a line held at the new
    /// delay plays), else it glides.
    bool fAtOnce = false;
};

} // namespace

// A delay moved while the line holds nothing but silence within reach of
// its old and its new tap has nothing to glide from: it is taken at once,
// so a sound that comes after plays at the new delay from its first frame.
// Where a tap still reads sound, the move glides.
TEST(GlidingDelayLine, ADelayMovedOverSilenceIsTakenAtOnceAndOverSoundGlides)
{
    const sQuietMoveCase cases[] = {
        {"silence alone since prepare", 0, 10, -1, true},
        {"silence over the new tap after a sound", 30, kNewDelay, -1, true},
        {"silence short of the new tap after a sound", 30, kNewDelay - 1, -1, false},
        {"silence short of the old tap after a sound", 30, kOldDelay - 1, -1, false},
        {"silence after a forget", 30, 3, 30, true},
        {"a sound after a forget", 33, 0, 30, false},
    };
    for (const sQuietMoveCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        std::vector<float> before;
        for (int n = 0; n < c.fSoundFrames; ++n)
            before.push_back(soundAt(n));
        before.resize(before.size() + static_cast<std::size_t>(c.fSilentFrames), 0.0f);
        const std::vector<float> moved = playMoved(kOldDelay, before, c.fForgetAt);
        const std::vector<float> held = playMoved(kNewDelay, before, c.fForgetAt);
        EXPECT_EQ(moved == held, c.fAtOnce);
    }
}
