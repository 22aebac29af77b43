// The gliding delay line keeps its ring across a prepare of the same
// capacity and a forget, and never clears it: what it reads after either
// must be frames written since, never the past before (nor memory never
// written, which a run under valgrind reports). A delay moved over nothing
// but silence is taken at once.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "BlockSystem/Dsp/GlidingDelayLine.h"

namespace {

/// How the line is handed on between the loud past and the quiet present.
enum class eHandOver
{
    kPrepareSame,
    kPrepareSmaller,
    kPrepareLarger,
    kForget
};

struct sHandOverCase
{
    const char* fName;
    eHandOver fHandOver;
    /// A delay moved a few frames before the hand-over (a crossfade in flight).
    bool fCrossfadeInFlight;
    /// The delay asked after the hand-over (0: none asked, the line keeps its own).
    float fDelayAfter;
};

const sHandOverCase sHandOverCases[] = {
    {"prepare again, same delay", eHandOver::kPrepareSame, false, 300.0f},
    {"prepare again mid-crossfade, no delay asked", eHandOver::kPrepareSame, true, 0.0f},
    {"prepare again mid-crossfade, new delay", eHandOver::kPrepareSame, true, 50.0f},
    {"prepare smaller, no delay asked", eHandOver::kPrepareSmaller, true, 0.0f},
    {"prepare smaller, longest delay", eHandOver::kPrepareSmaller, false, 1e9f},
    {"prepare larger, longest delay", eHandOver::kPrepareLarger, true, 1e9f},
    {"forget mid-crossfade, no delay asked", eHandOver::kForget, true, 0.0f},
    {"forget mid-crossfade, new delay", eHandOver::kForget, true, 700.0f},
    {"forget, delay below 1 and no number", eHandOver::kForget, false, NAN},
};

constexpr int32_t kCapacity = 1000;
constexpr int32_t kGlideFrames = 64;
constexpr float kLoud = 1000.0f;

} // namespace

// The loud past fills the whole ring; after the hand-over only a quiet
// signal (at most 1) is written, so any output above 1 read the past.
TEST(GlidingDelayLine, NoReadAfterAPrepareOrAForgetReachesTheFramesBefore)
{
    for (const sHandOverCase& c : sHandOverCases)
    {
        SCOPED_TRACE(c.fName);
        Block::cGlidingDelayLine line;
        line.prepare(kCapacity, kGlideFrames);
        line.setDelay(900.0f);
        for (int32_t n = 0; n < 3 * kCapacity; ++n)
        {
            if (c.fCrossfadeInFlight && n == 3 * kCapacity - 10)
                line.setDelay(200.0f);
            line.read();
            line.write(kLoud + static_cast<float>(n));
        }
        switch (c.fHandOver)
        {
        case eHandOver::kPrepareSame: line.prepare(kCapacity, kGlideFrames); break;
        case eHandOver::kPrepareSmaller: line.prepare(kCapacity / 4, kGlideFrames); break;
        case eHandOver::kPrepareLarger: line.prepare(2 * kCapacity, kGlideFrames); break;
        case eHandOver::kForget: line.forget(); break;
        }
        if (c.fDelayAfter != 0.0f)
            line.setDelay(c.fDelayAfter);
        float loudest = 0.0f;
        for (int32_t n = 0; n < 3 * kCapacity; ++n)
        {
            // A delay moved now and then on the way, also mid-crossfade.
            if (n % 333 == 0)
                line.setDelay(static_cast<float>(1 + (n * 7) % (2 * kCapacity)));
            const float out = line.read();
            ASSERT_TRUE(std::isfinite(out)) << "frame " << n;
            loudest = std::max(loudest, std::fabs(out));
            line.write(std::sin(0.01f * static_cast<float>(n)));
            ASSERT_LT(line.getLongestRead(), 2 * kCapacity) << "frame " << n;
        }
        EXPECT_LE(loudest, 1.0f);
    }
}

namespace {

constexpr int kOldDelay = 4;
constexpr int kNewDelay = 20;
constexpr int kMoveGlideFrames = 8;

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
    line.prepare(64, kMoveGlideFrames);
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
