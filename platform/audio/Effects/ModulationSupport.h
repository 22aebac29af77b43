#pragma once
// Pieces shared by the modulation effects (flutter, wobbler, bit colour): a
// clamp that tames NaN, control values
// taken through slew limiters, the limiter set-up of their prepare, and the
// "size" cells of their arguments that switch on the visualisation feeds.
// The limiter helpers run on the audio thread and never allocate; the feed
// set-up runs in the block's constructor.
#include <string>

#include "BlockSystem/AudioViz/AudioVizFeed.h"
#include "BlockSystem/BlockInterfaces.h"
#include "BlockSystem/Dsp/DspPrimitives.h"

namespace Block {

/// Clamps, a NaN going to the lower edge (model values can be anything).
inline float clampTo(float iValue, float iLow, float iHigh)
{
    if (!(iValue > iLow))
        return iLow;
    return iValue < iHigh ? iValue : iHigh;
}

/// Feeds the plain value to the limiter (which keeps 1/16384 units) and
/// returns the limited value in plain units.
inline float slewTo(cSlewLimiter& ioLimiter, float iValue)
{
    ioLimiter.process(&ioLimiter.fValue, iValue);
    return ioLimiter.fValue / 16384.0f;
}

/// Maximum step fs x iStepPerSecond / 64 (in 1/16384 units), rate
/// 1 - exp(-pi x 999.99994 x step), threshold 0.016384.
void prepareSlewLimiter(cSlewLimiter& ioLimiter, float iSampleRate, float iStepPerSecond);

/// For every "size" cell with a next cell: both feeds get a history of that
/// many points ("1" and "2") with the interval and peak mode given.
void initFeedsFromArguments(const cConstructInfo& iInfo, cAudioVizFeed& ioFirst, cAudioVizFeed& ioSecond,
                            float iIntervalMs, int iPeakMode);

} // namespace Block
