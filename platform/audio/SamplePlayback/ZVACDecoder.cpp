/*
 * Decodes sub-blocks of ZVAC codes into left and right float frames. decodeZVACCluster locates a
 * run of sub-blocks in one block, reads the scale and start bytes ahead of the codes and has
 * DecodeZVACSubBlock expand the rest. Each pair of kinds has its own kernel, so code width and
 * prediction are settled at compile time and one table lookup per sub-block replaces tests in the
 * inner loop. Prediction state is built anew for each sub-block, so decoding can begin at any of
 * them.
 */
#include "SamplePlayback/ZVACDecoder.h"

#include "SamplePlayback/ZVACVector.h"

#include <algorithm>
#include <array>
#include <utility>

namespace {

using namespace ZVACVector;

/// The four codes of one group of a channel of kind kKind, as floats.
template <int kKind>
inline tFloat4 groupCodes(const uint8_t* iBytes)
{
    // Codes are packed from the highest bits down. At 4 bits the bytes 0x12 0x34 give 1, 2, 3, 4;
    // at 6 bits the bytes 0x04 0x20 0xC4 give the same four codes.
    constexpr int kBits = zvacCodeBits(kKind);
    if constexpr (kBits == 4)
        return fromInts(iBytes[0] >> 4, iBytes[0] & 15, iBytes[1] >> 4, iBytes[1] & 15);
    else if constexpr (kBits == 6)
        return fromInts(iBytes[0] >> 2, (iBytes[0] & 3) << 4 | iBytes[1] >> 4, (iBytes[1] & 15) << 2 | iBytes[2] >> 6,
                        iBytes[2] & 63);
    else
        return fromInts(iBytes[0], iBytes[1], iBytes[2], iBytes[3]);
}

/// One channel's prediction state inside a sub-block.
template <int kKind>
struct sChannel
{
    sChannel(float iStep, float iStart)
        : fOffset(broadcast(-zvacCodeOffset(kKind))), fStep(broadcast(iStep)), fStart(broadcast(iStart)), fY(iStart)
    {
    }

    /// The channel's next 4 values from the group's bytes.
    inline tFloat4 next(const uint8_t* iBytes)
    {
        constexpr eZVACPrediction kPrediction = zvacPrediction(kKind);
        if constexpr (kPrediction == eZVACPrediction::kSilent)
            return zero();
        else
        {
            // Take differences 1, 2, -1, 0 and a start of 10. The plain kind adds each to the
            // start: 11, 12, 9, 10. The running sum gives 11, 13, 12, 12. The remaining kind sums
            // twice, with slopes 1, 3, 2, 2 and values 11, 14, 16, 18.
            const tFloat4 differences = mul(add(groupCodes<kKind>(iBytes), fOffset), fStep);
            if constexpr (kPrediction == eZVACPrediction::kPlain)
                return add(fStart, differences);
            else
            {
                // The sums run in frame order: a lane-parallel scan would round
                // differently from the format's arithmetic.
                alignas(16) float values[4];
                store(values, differences);
                for (float& value : values)
                {
                    if constexpr (kPrediction == eZVACPrediction::kRunningSum)
                        fY = fY + value;
                    else
                    {
                        // The slope is updated before the value, so a difference already acts on
                        // its own frame. Both carry over to the next group.
                        fG = fG + value;
                        fY = fY + fG;
                    }
                    value = fY;
                }
                return load(values);
            }
        }
    }

    tFloat4 fOffset;
    tFloat4 fStep;
    tFloat4 fStart;
    float fY;
    float fG = 0.0f;
};

// The codes alternate, one group of A and then one of B. A holds the half sum of the two outputs
// and B the half difference: A = 3 and B = 1 give left 4 and right 2, and a silent B makes both
// sides equal. The result points just past the codes used.
template <int kKindA, int kKindB>
const uint8_t* kernel(const uint8_t* iCodes, float iStepA, float iStepB, float iStartA, float iStartB, float* oLeft,
                      float* oRight)
{
    constexpr int kBytesA = zvacGroupBytes(kKindA);
    constexpr int kBytesB = zvacGroupBytes(kKindB);
    sChannel<kKindA> a(iStepA, iStartA);
    sChannel<kKindB> b(iStepB, iStartB);
    for (int group = 0; group < kZVACFramesPerSubBlock / 4; ++group)
    {
        const tFloat4 valueA = a.next(iCodes);
        const tFloat4 valueB = b.next(iCodes + kBytesA);
        iCodes += kBytesA + kBytesB;
        store(oLeft + 4 * group, add(valueA, valueB));
        store(oRight + 4 * group, sub(valueA, valueB));
    }
    return iCodes;
}

using tKernelRow = std::array<tZVACKernel, kZVACKindCount>;

template <int kKindA, int... kKindB>
constexpr tKernelRow kernelRow(std::integer_sequence<int, kKindB...>)
{
    return {&kernel<kKindA, kKindB>...};
}

/// The dispatcher of kind A: picks the kernel of kind B.
template <int kKindA>
const uint8_t* kernelDispatch(const uint8_t* iCodes, int32_t iKindB, float iStepA, float iStepB, float iStartA,
                              float iStartB, float* oLeft, float* oRight)
{
    // The position in the row is the kind of B, because the integer sequence counts up from 0. The
    // lookup itself has no range check; DecodeZVACSubBlock tests both kinds first.
    static constexpr tKernelRow kRow = kernelRow<kKindA>(std::make_integer_sequence<int, kZVACKindCount>());
    return kRow[size_t(iKindB)](iCodes, iStepA, iStepB, iStartA, iStartB, oLeft, oRight);
}

using tDispatch = const uint8_t* (*)(const uint8_t*, int32_t, float, float, float, float, float*, float*);

template <int... kKindA>
constexpr std::array<tDispatch, kZVACKindCount> dispatchers(std::integer_sequence<int, kKindA...>)
{
    return {&kernelDispatch<kKindA>...};
}

constexpr std::array<tDispatch, kZVACKindCount> kDispatchers =
    dispatchers(std::make_integer_sequence<int, kZVACKindCount>());

template <int... kKindA>
constexpr std::array<tKernelRow, kZVACKindCount> kernelTable(std::integer_sequence<int, kKindA...>)
{
    return {kernelRow<kKindA>(std::make_integer_sequence<int, kZVACKindCount>())...};
}

// Holds the same kernels as the dispatchers reach, indexed by A's kind and then B's, so that a
// caller can fetch one pointer and reuse it.
constexpr std::array<tKernelRow, kZVACKindCount> kKernels = kernelTable(std::make_integer_sequence<int, kZVACKindCount>());

bool validKind(int32_t iKind)
{
    return iKind >= 0 && iKind < kZVACKindCount;
}

void zeros(float* oLeft, float* oRight, int32_t iFrames)
{
    std::fill(oLeft, oLeft + iFrames, 0.0f);
    std::fill(oRight, oRight + iFrames, 0.0f);
}

} // namespace

// Both kinds must lie in 0 .. kZVACKindCount - 1; they index the table directly.
tZVACKernel zvacKernel(int32_t iKindA, int32_t iKindB)
{
    return kKernels[size_t(iKindA)][size_t(iKindB)];
}

const uint8_t* DecodeZVACSubBlock(const uint8_t* iCodes, int32_t iKindA, int32_t iKindB, float iStepA, float iStepB,
                                  float iStartA, float iStartB, float* oLeft, float* oRight)
{
    // The length of the codes depends on the kinds, so for an unknown kind no following position
    // can be given: the output is silence and the result null.
    if (!validKind(iKindA) || !validKind(iKindB))
    {
        zeros(oLeft, oRight, kZVACFramesPerSubBlock);
        return nullptr;
    }
    return kDispatchers[size_t(iKindA)](iCodes, iKindB, iStepA, iStepB, iStartA, iStartB, oLeft, oRight);
}

int32_t decodeZVACCluster(const cAEZVACStreamData& iData, int32_t iBlock, int32_t iFirstSubBlock, int32_t iCount,
                          float* oLeft, float* oRight)
{
    if (iBlock < 0 || iBlock >= iData.blockCount() || iFirstSubBlock < 0 || iFirstSubBlock >= kZVACSubBlocksPerBlock)
        return 0;
    const int32_t count = std::clamp(iCount, 0, kZVACSubBlocksPerBlock - iFirstSubBlock);
    const sZVACBlock& block = iData.block(iBlock);
    const int32_t kindA = block.fKindA;
    const int32_t kindB = block.fKindB;
    const int32_t size = zvacSubBlockBytes(kindA, kindB);
    // Only sub-blocks that the block's bytes hold whole are decoded.
    const int32_t held = size == 0 ? 0 : std::min(block.fBytes / size, kZVACSubBlocksPerBlock);
    // With 100 bytes and a size of 30, three sub-blocks are held. Asked for 4 from sub-block 1,
    // this decodes 2, fills 2 with zeros and still returns 4, so missing data is heard as silence
    // and does not shorten the result.
    const int32_t decoded = std::clamp(held - iFirstSubBlock, 0, count);
    if (!validKind(kindA) || !validKind(kindB) || (kindA == 0 && kindB == 0))
    {
        zeros(oLeft, oRight, count * kZVACFramesPerSubBlock);
        return count;
    }
    const float* scale = zvacScaleTable();
    const float* start = zvacStartTable();
    const float factorA = zvacStepFactor(kindA);
    const float factorB = zvacStepFactor(kindB);
    // The kinds hold for the whole block, so its sub-blocks are equally long and the first one
    // wanted is found by multiplication.
    const uint8_t* position = iData.payload() + block.fOffset + ptrdiff_t(iFirstSubBlock) * size;
    for (int32_t s = 0; s < decoded; ++s)
    {
        float stepA = 0.0f, startA = 0.0f, stepB = 0.0f, startB = 0.0f;
        // A channel of kind 0 has no scale and start bytes, so the position must not move for it.
        // A's pair comes before B's.
        if (kindA != 0)
        {
            stepA = scale[position[0]] * factorA;
            startA = start[position[1]];
            position += 2;
        }
        if (kindB != 0)
        {
            stepB = scale[position[0]] * factorB;
            startB = start[position[1]];
            position += 2;
        }
        // Both kinds were checked above, so the returned position is not null and serves as the
        // start of the next sub-block.
        position = DecodeZVACSubBlock(position, kindA, kindB, stepA, stepB, startA, startB,
                                      oLeft + s * kZVACFramesPerSubBlock, oRight + s * kZVACFramesPerSubBlock);
    }
    zeros(oLeft + decoded * kZVACFramesPerSubBlock, oRight + decoded * kZVACFramesPerSubBlock,
          (count - decoded) * kZVACFramesPerSubBlock);
    return count;
}
