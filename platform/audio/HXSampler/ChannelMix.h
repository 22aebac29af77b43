#pragma once
// Render side of the kit-piece channel mixer: the four kernels that take a
// channel pair's four lanes through amplitude, HiLo and the smoothed 2 x 2
// mixer matrices into their destinations, the choice between them, and the
// distribution of a source rendered into a scratch buffer to every output of
// its routing list.
//
// Called by a voice's render on the engine's audio thread. Buffers are
// 64-frame, 16-byte aligned float arrays owned by the engine or the voice;
// the kernels add into the destinations and never allocate, lock or throw.
// Routing lists are built off this path, when the slot's mixer text changes.
#include <cstdint>

#include "HXSampler/ChannelPair.h"

namespace Block {

/// Output channels a source can reach beyond its primary one, plus the -1 end.
constexpr int kKPExtraOutputSlots = 18;

enum eAEKPMixKernel : int
{
    kKPMixFull = 0,           ///< HiLo, gliding or cross-feeding matrices
    kKPMixDiagonal = 1,       ///< HiLo, settled matrices with m1 = m2 = 0
    kKPMixFullNoHiLo = 2,
    kKPMixDiagonalNoHiLo = 3
};

/// The arguments every kernel takes. Targets are (m0, m1, m2, m3) of A and
/// B; amplitude values one per two frames; destinations and lanes in the
/// order A left, A right, B left, B right.
struct sAEKPMixArgs
{
    float fLowPass = 1.0f;   ///< HiLo h; 1 with the HiLo off
    float fHighPass = 0.0f;  ///< HiLo l; 0 with the HiLo off
    const float* fAmp = nullptr;
    const float* fTargetA = nullptr;
    const float* fTargetB = nullptr;
    float fSmoothCoeff = 1.0f; ///< share of the remaining distance per four frames
    float* const* fDestinations = nullptr;
    const float* const* fLanes = nullptr;
};

/// HiLo variants while the HiLo is active; diagonal variants when both
/// targets have m1 = m2 = 0 and the smoothed matrices equal the targets.
eAEKPMixKernel ChooseMixKernel(const cAEKPChannelPair& iPair, const sAEKPMixArgs& iArgs);

/// Per group of four frames: P glides toward (A m0, A m1, B m0, B m1), the
/// lanes are scaled by their amplitude values (+1e-9 on the group's first
/// frame) and run through the HiLo (y = x h + y'(1 - h), o = y - z with
/// z = y l + z'(1 - l)), Q glides toward (A m2, A m3, B m2, B m3), and
/// each destination gets its channel's two lanes through P and Q. Elements
/// within 1e-4 of their targets then snap to them.
void MixPairFull(cAEKPChannelPair& ioPair, const sAEKPMixArgs& iArgs);
/// The HiLo of MixPairFull, then each lane times its channel's target m0;
/// the smoothed matrices stay as they are.
void MixPairDiagonal(cAEKPChannelPair& ioPair, const sAEKPMixArgs& iArgs);
/// MixPairFull without the HiLo (and without its 1e-9); clears the HiLo states.
void MixPairFullNoHiLo(cAEKPChannelPair& ioPair, const sAEKPMixArgs& iArgs);
/// MixPairDiagonal without the HiLo; clears the HiLo states.
void MixPairDiagonalNoHiLo(cAEKPChannelPair& ioPair, const sAEKPMixArgs& iArgs);
/// The kernel ChooseMixKernel picks.
void MixPair(cAEKPChannelPair& ioPair, const sAEKPMixArgs& iArgs);

/// Marks output channel c as sounding in a bit set of 32-bit words.
inline void ClearSilentBit(uint32_t* ioSilentBits, int iChannel)
{
    ioSilentBits[iChannel >> 5] &= ~(uint32_t(1) << (iChannel & 31));
}
inline bool IsSilentBitSet(const uint32_t* iSilentBits, int iChannel)
{
    return (iSilentBits[iChannel >> 5] >> (iChannel & 31)) & 1u;
}

/// Where a source renders: its primary output's buffer when it has no extra
/// outputs (the voice scratch buffer, dropped later, when it has no output
/// at all); else iSourceScratch, cleared first.
float* SourceDestination(int iPrimaryOutput, const int* iExtraOutputs, float* const* iOutputs,
                         float* iVoiceScratch, float* iSourceScratch);

/// After a source rendered: with extra outputs (list ended by -1, at most
/// 17) the buffer is added to the primary output and to each extra one;
/// without, it already is in its primary output. Every output it reached
/// loses its silent bit.
void DistributeSource(int iPrimaryOutput, const int* iExtraOutputs, float* const* ioOutputs, const float* iBuffer,
                      uint32_t* ioSilentBits);

} // namespace Block
