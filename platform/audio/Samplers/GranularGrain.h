#pragma once
// One grain of the granular sampler and the arithmetic shared by its emission
// and rendering: a short piece of the sample, read from a start frame at its
// own rate under a window whose ends fade in and out.
//
// Audio thread only; nothing here allocates, locks or throws. The sample
// data is read through a view whose channels the caller checked; a read
// outside a channel gives 0, so no start offset, position or length that a
// script may set can reach memory beyond the arrays.
#include <cstdint>

namespace Block {

/// Channels of sample data as the granular sampler reads them: one or two
/// channels of at least fFrames floats each.
struct sGrainSource
{
    const float* fChannels[2] = {nullptr, nullptr};
    int32_t fChannelCount = 0; ///< 0: no sample
    int32_t fFrames = 0;       ///< frames every channel holds
};

/// Truncates towards 0, saturating at the int32 range; NaN gives 0.
int32_t saturatingTrunc(double iValue);

/// The frame of a channel, 0 outside it.
inline float readFrame(const sGrainSource& iSource, int iChannel, int64_t iIndex)
{
    if (iIndex < 0 || iIndex >= iSource.fFrames)
        return 0.0f;
    return iSource.fChannels[iChannel][iIndex];
}

/// The frame at index + fraction: linear between index and index + 1 when
/// interpolating, else the frame at the index.
inline float readInterpolated(const sGrainSource& iSource, int iChannel, int64_t iIndex, float iFraction,
                              bool iInterpolate)
{
    const float a = readFrame(iSource, iChannel, iIndex);
    if (!iInterpolate)
        return a;
    return a + (readFrame(iSource, iChannel, iIndex + 1) - a) * iFraction;
}

/// A grain's start frame mirrored into the sample: a negative start at 0, a
/// start beyond the length at the length; what mirroring leaves outside
/// (beyond twice the length either way) is held at the nearer end.
float mirrorGrainStart(float iStart, float iLength);

struct cGrain
{
    static constexpr int32_t kFree = 999999999;

    int32_t fPosition = 0;   ///< frame in the sample
    float fFraction = 0.0f;  ///< 0 <= fraction < 1 beyond the position
    float fRate = 1.0f;      ///< sample frames per output frame, > 0
    int32_t fLength = 0;     ///< frames
    int32_t fAge = kFree;    ///< <= 0 waiting, 1..length sounding, kFree free
    bool fInterpolate = true;
    int32_t fFadeLength = 0; ///< frames of each end's fade

    bool isFree() const { return fAge == kFree; }
    void free() { fAge = kFree; }

    /// The window at the grain's age: 1 without a fade; else with
    /// h = length / 2 and u = h - |age - h|, u / fade while u < fade.
    float window() const;

    /// Adds one batch of the grain to the output channels (output channel j
    /// reads source channel j mod the source's channel count), read at
    /// start offset + position. The grain becomes free when its age passes
    /// its length or its position + 1 reaches the sample length.
    void render(const sGrainSource& iSource, float* const* ioOutput, int iOutputChannels, int32_t iStartOffset,
                int32_t iSampleLength);
};

} // namespace Block
