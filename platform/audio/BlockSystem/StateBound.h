#pragma once
// The one bound on what a block or plug keeps of its input in a memory (an
// envelope follower, a filter, a feedback line, a saturation stage).
//
// The engine lets no NaN or infinity in (Audio/AudioEngine.h), but a host may
// still hand on a huge finite sample (a plug-in before ours gone wild, a
// broken file), up to the largest float. Taken whole, such a sample
// overflows a square or a sum to infinity, and a memory that holds one plays
// a mute or a DC until the input falls digitally silent; even where it
// stays finite it leaves a follower hundreds of dB above the sound, which
// its release then takes many of its own times to forget. A block feeds its
// memories the sample held within kLoudestKept instead: what lies beyond
// says nothing more about the sound, and a spike at the bound rings out in
// the block's own times, as any loud click would.
//
// Pure inline functions; any thread; nothing allocates, locks or traces.
#include <cmath>

namespace Block {

/// The largest magnitude a memory of a block's input takes: +24 dBFS, far
/// above any level a mix runs at, floating-point headroom included.
constexpr float kLoudestKept = 16.0f;

/// iSample held within +-kLoudestKept; a sample inside the bound keeps its
/// bits. A NaN or an infinity, which the engine lets in nowhere but a block
/// fed directly may still see, is taken as 0, as the engine takes it.
inline float keptLevel(float iSample)
{
    if (std::fabs(iSample) <= kLoudestKept)
        return iSample;
    return std::isfinite(iSample) ? std::copysign(kLoudestKept, iSample) : 0.0f;
}

/// keptLevel over iCount samples in place, for a stage that takes a whole
/// buffer into its memories (and whose output replaces it).
inline void keepLevels(float* ioSamples, int iCount)
{
    for (int n = 0; n < iCount; ++n)
        ioSamples[n] = keptLevel(ioSamples[n]);
}

} // namespace Block
