#pragma once
// A ZVAC encoder and a plain scalar decoder for tests and benchmarks only
// (never shipped; the front end pevrel_zvac_encode writes files from WAV).
//
// The encoder writes either header form, the block table before or after the
// payload, and an optional ".pre" prefix copy. It codes A = (L + R) / 2 and
// B = (L - R) / 2 with kinds forced per block or chosen per channel by an
// error bound, and quantises closed-loop in the decoder's own float32
// arithmetic, so running sums never drift from what a decoder computes.
// Every block holds 32 sub-blocks (silence past the end); a block's level is
// its peak, spare values and reserved fields are 0.
//
// The reference decoder follows the format one frame at a time, reading codes
// as one big-endian number per group: the kernels are checked against it.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace PevrelTest {

struct sZVACEncodeOptions
{
    /// Header form 1 (big-endian, 32 bytes) or 2 (little-endian, 296 bytes).
    int32_t fForm = 2;
    /// The block table before the payload (else after it).
    bool fTableFirst = true;
    /// Only sets the header's channel count (1: mono).
    int32_t fChannels = 2;
    float fSampleRate = 44100.0f;
    /// Kinds (A, B) of block i are entry i modulo the count; empty: each
    /// channel takes the cheapest kind whose error stays within fErrorBound.
    std::vector<std::pair<int32_t, int32_t>> fKinds;
    float fErrorBound = 1.0e-4f;
    /// Bytes of the ".pre" copy (none at 0); raised to the header and table.
    int32_t fPrefixBytes = 0;
};

struct sZVACEncoded
{
    std::string fZvac;
    /// Empty without a prefix file.
    std::string fPre;
    /// The kinds (A, B) of every block.
    std::vector<std::pair<int32_t, int32_t>> fBlockKinds;
    /// The largest difference between a decoded channel value (A or B) and
    /// its input.
    float fMaxError = 0.0f;
};

/// Encodes equal-length channels (a mono sample passes the same one twice).
sZVACEncoded encodeZVAC(const std::vector<float>& iLeft, const std::vector<float>& iRight,
                        const sZVACEncodeOptions& iOptions);

/// Decodes one sub-block that starts at its index bytes into 64 frames of
/// oLeft and oRight; returns its size in bytes.
size_t referenceDecodeSubBlock(const uint8_t* iBytes, int32_t iKindA, int32_t iKindB, float* oLeft, float* oRight);

} // namespace PevrelTest
