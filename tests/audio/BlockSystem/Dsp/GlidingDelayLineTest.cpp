// The gliding delay line keeps its ring across a prepare of the same
// capacity and a forget, and never clears it: what it reads after either
// must be frames written since, never the past before (nor memory never
// written, which a run under valgrind reports).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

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
