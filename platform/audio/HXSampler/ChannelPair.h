#pragma once
// One of a kit-piece voice's four channel pairs: pair i carries stack
// channels 2i + 1 (A) and 2i + 2 (B) as four lanes, A left, A right, B left,
// B right, and keeps what those lanes carry from batch to batch: the
// smoothed mixer matrices, the HiLo states and the EQ and filter states.
//
// Owned by its voice; used on the engine's audio thread only. Plain data:
// nothing here allocates, locks or throws.
#include "HXSampler/VoiceTone.h"

namespace Block {

/// Lanes of a channel pair.
constexpr int kKPPairLanes = 4;

struct cAEKPChannelPair
{
    /// Smoothed matrix elements (A m0, A m1, B m0, B m1): into the left outputs.
    float fP[kKPPairLanes] = {};
    /// Smoothed matrix elements (A m2, A m3, B m2, B m3): into the right outputs.
    float fQ[kKPPairLanes] = {};
    /// HiLo low-pass state of each lane.
    float fHiLoLow[kKPPairLanes] = {};
    /// HiLo high-pass state of each lane; below 1e-6 a silent lane has ended.
    float fHiLoTail[kKPPairLanes] = {};
    cAEKPEQState fEQ[kKPPairLanes];
    cAEKPFilterState fFilter[kKPPairLanes];

    /// Sets the smoothed matrices to the targets without a glide.
    void SnapMatrices(const float* iTargetA, const float* iTargetB);
    /// Clears the HiLo, EQ and filter states.
    void ClearStates();
    /// True while any lane's HiLo tail is at least 1e-6 in magnitude.
    bool HasTail() const;
};

} // namespace Block
