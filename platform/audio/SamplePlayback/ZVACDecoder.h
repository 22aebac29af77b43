#pragma once
// Decoding of ZVAC blocks into float frames: a three-level dispatch on the
// block's two coding kinds (sub-block -> dispatcher of kind A -> kernel of the
// pair), so no decision on kinds is taken inside the per-frame work. Each of
// the 100 kernels is one straight-line routine over 16 groups of 4 frames in
// 4-lane vectors (ZVACVector.h); running sums are added lane by lane in frame
// order, so the output is bit for bit the plain single-precision arithmetic
// of the format.
//
// Threads: any number of threads decode at once; decoding reads only the
// open state's tables, the loaded bytes and the process-wide tables, and
// writes the caller's buffers. It never allocates, locks or throws, and never
// reads past the block's own bytes.
#include "SamplePlayback/ZVACFormat.h"

#include <cstdint>

/// One kernel: decodes 64 frames of one sub-block from iCodes (its first code
/// byte, after the index bytes) into oLeft and oRight and returns the
/// position after its codes.
using tZVACKernel = const uint8_t* (*)(const uint8_t* iCodes, float iStepA, float iStepB, float iStartA,
                                       float iStartB, float* oLeft, float* oRight);

/// Decodes one sub-block for kinds iKindA and iKindB (step = scale x the
/// kind's step factor, start = the start table's entry). Returns the position
/// after the sub-block's codes; a kind above 9 writes 64 zeros to both
/// outputs and returns null.
const uint8_t* DecodeZVACSubBlock(const uint8_t* iCodes, int32_t iKindA, int32_t iKindB, float iStepA, float iStepB,
                                  float iStartA, float iStartB, float* oLeft, float* oRight);

/// The kernel of one pair of kinds (both 0..9).
tZVACKernel zvacKernel(int32_t iKindA, int32_t iKindB);

/// Decodes min(iCount, 32 - iFirstSubBlock) sub-blocks of a loaded block from
/// sub-block iFirstSubBlock (0..31) into 64 frames each of oLeft and oRight,
/// and returns how many. Sub-blocks that the block's bytes do not hold whole
/// (a short last block) and blocks of two silent channels give zeros. A block
/// or sub-block index outside the sample decodes nothing (0).
int32_t decodeZVACCluster(const cAEZVACStreamData& iData, int32_t iBlock, int32_t iFirstSubBlock, int32_t iCount,
                          float* oLeft, float* oRight);
