/*
 * Jumps a channel pair's smoothed matrices to their targets, zeroes the states its lanes carry
 * between batches, and tests whether the HiLo still rings.
 */
#include "HXSampler/ChannelPair.h"

#include <cmath>

namespace Block {

void cAEKPChannelPair::SnapMatrices(const float* iTargetA, const float* iTargetB)
{
    fP[0] = iTargetA[0];
    fP[1] = iTargetA[1];
    fP[2] = iTargetB[0];
    fP[3] = iTargetB[1];
    // Elements 2 and 3 of each target feed the right outputs, hence Q.
    fQ[0] = iTargetA[2];
    fQ[1] = iTargetA[3];
    fQ[2] = iTargetB[2];
    fQ[3] = iTargetB[3];
}

void cAEKPChannelPair::ClearStates()
{
    for (int lane = 0; lane < kKPPairLanes; ++lane)
    {
        fHiLoLow[lane] = 0.0f;
        fHiLoTail[lane] = 0.0f;
        fEQ[lane] = cAEKPEQState();
        fFilter[lane] = cAEKPFilterState();
    }
}

bool cAEKPChannelPair::HasTail() const
{
    for (float tail : fHiLoTail)
        if (std::fabs(tail) >= 1e-6f)
            return true;
    return false;
}

} // namespace Block
