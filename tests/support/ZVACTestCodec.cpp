/*
 * Turns stereo floats into a ZVAC file in memory and decodes single sub-blocks back. encodeZVAC
 * cuts the input into blocks, codes the half sum and half difference of the sides separately, and
 * appends each block to a payload and a table. Each sub-block is coded by running the decoder's
 * arithmetic alongside, trying step sizes until nothing clips. The header is written last, because
 * its offsets depend on the sizes of table and payload. The byte order in writeBlock and packGroup
 * must stay in step with referenceDecodeSubBlock, which reads the same layout.
 */
#include "ZVACTestCodec.h"

#include "SamplePlayback/ZVACFormat.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

namespace PevrelTest {

namespace {

constexpr int kFrames = kZVACFramesPerSubBlock;
using tSub = std::array<float, kFrames>;

/// One channel of one sub-block, coded.
struct sCoded
{
    uint8_t fScale = 0;
    uint8_t fStart = 0;
    std::array<uint8_t, kFrames> fCodes{};
    float fError = 0.0f;
    bool fClipped = false;
};

// Searches all 256 entries, so the table need not be sorted; among equally near entries the lowest
// index wins.
uint8_t nearestStart(float iTarget)
{
    const float* start = zvacStartTable();
    int best = 0;
    for (int i = 1; i < 256; ++i)
        if (std::fabs(start[i] - iTarget) < std::fabs(start[best] - iTarget))
            best = i;
    return uint8_t(best);
}

/// Codes iX with the given indices, simulating the decoder step by step.
sCoded codeWith(int32_t iKind, const tSub& iX, uint8_t iScale, uint8_t iStart)
{
    sCoded coded;
    coded.fScale = iScale;
    coded.fStart = iStart;
    const eZVACPrediction prediction = zvacPrediction(iKind);
    const float step = zvacScaleTable()[iScale] * zvacStepFactor(iKind);
    const float start = zvacStartTable()[iStart];
    const float negOffset = -zvacCodeOffset(iKind);
    const int32_t top = (1 << zvacCodeBits(iKind)) - 1;
    float y = start;
    float g = 0.0f;
    for (int k = 0; k < kFrames; ++k)
    {
        // The difference is taken from the simulated output, not from the previous input, so one
        // frame's rounding error is made good in the next. With a running sum from 0, a step of
        // 0.1 and codes on whole steps, inputs 0.14 and 0.28 give 0.1 and then 0.3; differences
        // between inputs would give 0.2.
        float wanted = 0.0f;
        if (prediction == eZVACPrediction::kPlain)
            wanted = iX[size_t(k)] - start;
        else if (prediction == eZVACPrediction::kRunningSum)
            wanted = iX[size_t(k)] - y;
        else
            wanted = (iX[size_t(k)] - y) - g;
        const double ideal = std::nearbyint(double(wanted) / double(step) - double(negOffset));
        // A code outside 0 to top is held at the nearer end and marks the sub-block as clipped:
        // with 4 bits top is 15, so an ideal of 17 becomes 15.
        const int32_t code = int32_t(std::clamp(ideal, 0.0, double(top)));
        coded.fClipped = coded.fClipped || double(code) != ideal;
        coded.fCodes[size_t(k)] = uint8_t(code);
        const float d = (float(code) + negOffset) * step;
        if (prediction == eZVACPrediction::kPlain)
            y = start + d;
        else if (prediction == eZVACPrediction::kRunningSum)
            y = y + d;
        else
        {
            // The slope takes this frame's difference before it is added to y, which is why wanted
            // subtracts the old slope as well as the old y.
            g = g + d;
            y = y + g;
        }
        coded.fError = std::max(coded.fError, std::fabs(y - iX[size_t(k)]));
    }
    return coded;
}

/// The finest step that codes iX without clipping (or the coarsest step).
sCoded codeSubBlock(int32_t iKind, const tSub& iX)
{
    const eZVACPrediction prediction = zvacPrediction(iKind);
    float lowest = iX[0], highest = iX[0];
    for (float x : iX)
    {
        lowest = std::min(lowest, x);
        highest = std::max(highest, x);
    }
    // Plain codes all count from the start value, so the middle of the range halves the largest
    // difference: 0.4 for samples from 0.2 to 0.6. The sums only need to begin near the first
    // sample.
    const uint8_t start = nearestStart(prediction == eZVACPrediction::kPlain ? 0.5f * (lowest + highest) : iX[0]);
    // Open-loop estimate of the largest difference to code.
    float previous = zvacStartTable()[start], slope = 0.0f, need = 0.0f;
    for (float x : iX)
    {
        float d = x - previous;
        if (prediction == eZVACPrediction::kPlain)
            d = x - zvacStartTable()[start];
        else if (prediction == eZVACPrediction::kDoubleRunningSum)
        {
            const float newSlope = x - previous;
            d = newSlope - slope;
            slope = newSlope;
        }
        previous = x;
        need = std::max(need, std::fabs(d));
    }
    // The scale at which the largest difference just reaches the code offset. The floor keeps a
    // sub-block without differences from asking for the logarithm of 0.
    const double wantedScale = std::max(double(need) / zvacCodeOffset(iKind) / zvacStepFactor(iKind), 1e-30);
    // Takes the scale to halve every ten indices: a wanted scale of 1 gives 30 and 0.5 gives 40.
    // The search begins three indices finer, at 33 or 43, since the need is only an estimate, and
    // goes back to coarser steps while codes clip. At index 0 a clipped result is kept, and its
    // fError shows the loss.
    int index = std::clamp(int(std::floor(30.0 - 10.0 * std::log2(wantedScale))) + 3, 0, 255);
    sCoded coded = codeWith(iKind, iX, uint8_t(index), start);
    while (coded.fClipped && index > 0)
        coded = codeWith(iKind, iX, uint8_t(--index), start);
    return coded;
}

// One channel of a whole block under one kind; for kind 0 the sub-blocks keep their defaults and
// fError alone counts.
struct sChannelBlock
{
    int32_t fKind = 0;
    std::array<sCoded, kZVACSubBlocksPerBlock> fSubs{};
    float fError = 0.0f;
};

sChannelBlock codeChannel(int32_t iKind, const std::vector<tSub>& iSubs)
{
    sChannelBlock block;
    block.fKind = iKind;
    for (size_t s = 0; s < iSubs.size(); ++s)
    {
        // Kind 0 stores nothing and decodes to zeros, so its error is the largest magnitude. Equal
        // left and right sides make B all zeros, which kind 0 codes without error.
        if (iKind == 0)
        {
            for (float x : iSubs[s])
                block.fError = std::max(block.fError, std::fabs(x));
            continue;
        }
        block.fSubs[s] = codeSubBlock(iKind, iSubs[s]);
        block.fError = std::max(block.fError, block.fSubs[s].fError);
    }
    return block;
}

/// The cheapest kind within the bound, else the most accurate.
sChannelBlock chooseChannel(const std::vector<tSub>& iSubs, float iBound)
{
    sChannelBlock best;
    best.fError = std::numeric_limits<float>::infinity();
    // The order decides the result: the first kind within the bound is returned without trying the
    // rest. Where none is, the strict comparison below keeps the earlier of two equally accurate
    // kinds.
    for (int32_t kind : {0, 1, 4, 7, 2, 5, 8, 3, 6, 9})
    {
        sChannelBlock coded = codeChannel(kind, iSubs);
        if (coded.fError <= iBound)
            return coded;
        if (coded.fError < best.fError)
            best = coded;
    }
    return best;
}

// Packs four codes, the first in the highest bits, into half as many bytes as a code has bits.
// Codes 1, 2, 3, 4 become the bytes 12 34 in hex at 4 bits and 04 20 C4 at 6; a kind without codes
// adds nothing.
void packGroup(std::string& ioOut, int32_t iKind, const uint8_t* iCodes)
{
    switch (zvacCodeBits(iKind))
    {
    case 4:
        ioOut.push_back(char(iCodes[0] << 4 | iCodes[1]));
        ioOut.push_back(char(iCodes[2] << 4 | iCodes[3]));
        break;
    case 6:
    {
        const uint32_t v = uint32_t(iCodes[0]) << 18 | uint32_t(iCodes[1]) << 12 | uint32_t(iCodes[2]) << 6 | iCodes[3];
        ioOut.push_back(char(v >> 16));
        ioOut.push_back(char(v >> 8));
        ioOut.push_back(char(v));
        break;
    }
    case 8:
        ioOut.append(reinterpret_cast<const char*>(iCodes), 4);
        break;
    default:
        break;
    }
}

// Each sub-block has the scale and start bytes of A, then of B, then groups of four frames
// alternating A and B. A channel of kind 0 has no bytes in either place. With 4 bits for A and 6
// for B, 64 frames take 4 + 16 * (2 + 3) = 84 bytes.
void writeBlock(std::string& ioPayload, const sChannelBlock& iA, const sChannelBlock& iB)
{
    for (int s = 0; s < kZVACSubBlocksPerBlock; ++s)
    {
        for (const sChannelBlock* channel : {&iA, &iB})
            if (channel->fKind != 0)
            {
                ioPayload.push_back(char(channel->fSubs[size_t(s)].fScale));
                ioPayload.push_back(char(channel->fSubs[size_t(s)].fStart));
            }
        for (int group = 0; group < kFrames / 4; ++group)
            for (const sChannelBlock* channel : {&iA, &iB})
                packGroup(ioPayload, channel->fKind, channel->fSubs[size_t(s)].fCodes.data() + 4 * group);
    }
}

// Appends fields byte by byte, so the result does not depend on the machine's own byte order. It
// keeps a reference to the string, which must outlive it.
class cFieldWriter
{
public:
    cFieldWriter(std::string& ioOut, bool iBigEndian) : fOut(ioOut), fBigEndian(iBigEndian) {}
    void u32(uint32_t iValue)
    {
        for (int i = 0; i < 4; ++i)
            fOut.push_back(char(iValue >> (fBigEndian ? 24 - 8 * i : 8 * i)));
    }
    void f32(float iValue)
    {
        uint32_t bits;
        std::memcpy(&bits, &iValue, sizeof bits);
        u32(bits);
    }

private:
    std::string& fOut;
    bool fBigEndian;
};

} // namespace

sZVACEncoded encodeZVAC(const std::vector<float>& iLeft, const std::vector<float>& iRight,
                        const sZVACEncodeOptions& iOptions)
{
    sZVACEncoded encoded;
    const int32_t frames = int32_t(iLeft.size());
    // Rounds up, so a last block may be partly padding; no frames give no blocks and an output of
    // the header alone.
    const int32_t blocks = (frames + kZVACFramesPerBlock - 1) / kZVACFramesPerBlock;
    const bool bigEndian = iOptions.fForm == 1;
    std::string payload;
    std::string table;
    cFieldWriter tableFields(table, bigEndian);
    for (int32_t b = 0; b < blocks; ++b)
    {
        std::vector<tSub> subsA(kZVACSubBlocksPerBlock), subsB(kZVACSubBlocksPerBlock);
        float level = 0.0f;
        for (int32_t f = 0; f < kZVACFramesPerBlock; ++f)
        {
            const int32_t frame = b * kZVACFramesPerBlock + f;
            const float left = frame < frames ? iLeft[size_t(frame)] : 0.0f;
            const float right = frame < frames ? iRight[size_t(frame)] : 0.0f;
            // The peak is taken from the sides, not from A and B: left 1 and right 0 give a level
            // of 1, though A and B are only 0.5.
            level = std::max({level, std::fabs(left), std::fabs(right)});
            subsA[size_t(f / kFrames)][size_t(f % kFrames)] = (left + right) * 0.5f;
            subsB[size_t(f / kFrames)][size_t(f % kFrames)] = (left - right) * 0.5f;
        }
        sChannelBlock a, b2;
        if (iOptions.fKinds.empty())
        {
            a = chooseChannel(subsA, iOptions.fErrorBound);
            b2 = chooseChannel(subsB, iOptions.fErrorBound);
        }
        else
        {
            const auto& kinds = iOptions.fKinds[size_t(b) % iOptions.fKinds.size()];
            a = codeChannel(kinds.first, subsA);
            b2 = codeChannel(kinds.second, subsB);
        }
        encoded.fBlockKinds.emplace_back(a.fKind, b2.fKind);
        // This error is that of A and B. A side is their sum or difference, so it can be off by
        // about twice as much.
        encoded.fMaxError = std::max({encoded.fMaxError, a.fError, b2.fError});
        tableFields.f32(0.0f);
        tableFields.f32(level);
        // Must come before writeBlock: the size so far is where this block begins, counted from
        // the start of the payload.
        tableFields.u32(uint32_t(payload.size()));
        table.push_back(char(a.fKind));
        table.push_back(char(b2.fKind));
        table.append(2, '\0');
        writeBlock(payload, a, b2);
    }

    const int32_t headerBytes = bigEndian ? kZVACForm1HeaderBytes : kZVACForm2HeaderBytes;
    // With a 296-byte header and two 16-byte entries, a table placed first lies at 296 and the
    // payload at 328. Placed last, after 1000 bytes of payload, the table lies at 1296 and the
    // payload at 296.
    const uint32_t tableOffset =
        uint32_t(iOptions.fTableFirst ? headerBytes : headerBytes + int32_t(payload.size()));
    const uint32_t dataOffset = uint32_t(iOptions.fTableFirst ? headerBytes + int32_t(table.size()) : headerBytes);
    std::string& out = encoded.fZvac;
    cFieldWriter header(out, bigEndian);
    header.u32(bigEndian ? kZVACMagicForm1 : kZVACMagicForm2);
    header.u32(uint32_t(iOptions.fChannels));
    header.u32(uint32_t(frames));
    header.u32(0);
    header.u32(0);
    header.f32(iOptions.fSampleRate);
    header.u32(tableOffset);
    if (!bigEndian)
        header.u32(0);
    header.u32(dataOffset);
    if (!bigEndian)
    {
        header.u32(uint32_t(payload.size()));
        out.append(256, '\0');
    }
    out += iOptions.fTableFirst ? table + payload : payload + table;
    if (iOptions.fPrefixBytes > 0)
    {
        // The copy reaches at least to the table's end: a request for 100 bytes becomes 328 in the
        // example above. With the table last that is the whole file.
        const size_t least = size_t(std::max(tableOffset + table.size(), size_t(headerBytes)));
        encoded.fPre = out.substr(0, std::max(size_t(iOptions.fPrefixBytes), least));
    }
    return encoded;
}

// The kinds come from the caller, as the sub-block's bytes do not hold them. Nothing checks a
// length, so iBytes must hold the complete sub-block; the returned size leads to the next one.
size_t referenceDecodeSubBlock(const uint8_t* iBytes, int32_t iKindA, int32_t iKindB, float* oLeft, float* oRight)
{
    const uint8_t* p = iBytes;
    struct sState
    {
        int32_t fKind;
        float fStep = 0.0f, fY = 0.0f, fG = 0.0f, fStart = 0.0f;
        float fValues[kFrames] = {};
    } channels[2] = {{iKindA}, {iKindB}};
    for (sState& c : channels)
        if (c.fKind != 0)
        {
            c.fStep = zvacScaleTable()[p[0]] * zvacStepFactor(c.fKind);
            c.fStart = zvacStartTable()[p[1]];
            c.fY = c.fStart;
            p += 2;
        }
    for (int group = 0; group < kFrames / 4; ++group)
        for (sState& c : channels)
        {
            const int bits = zvacCodeBits(c.fKind);
            if (bits == 0)
                continue;
            // The group's codes as one big-endian number, first frame highest.
            uint32_t number = 0;
            // Four codes fill half as many bytes as a code has bits: 6 bits read 3 bytes, and the
            // codes are then taken at shifts 18, 12, 6 and 0.
            for (int i = 0; i < bits / 2; ++i)
                number = number << 8 | *p++;
            for (int k = 0; k < 4; ++k)
            {
                const uint32_t code = (number >> (bits * (3 - k))) & ((1u << bits) - 1);
                const float d = (float(code) - zvacCodeOffset(c.fKind)) * c.fStep;
                float& out = c.fValues[4 * group + k];
                switch (zvacPrediction(c.fKind))
                {
                case eZVACPrediction::kPlain:
                    out = c.fStart + d;
                    break;
                case eZVACPrediction::kRunningSum:
                    out = c.fY = c.fY + d;
                    break;
                default:
                    // Same order as in codeWith, slope first; another order would drift from what
                    // the encoder simulated.
                    c.fG = c.fG + d;
                    out = c.fY = c.fY + c.fG;
                    break;
                }
            }
        }
    for (int k = 0; k < kFrames; ++k)
    {
        // Undoes the halving: A = 0.4 and B = 0.2 give left 0.6 and right 0.2. A channel of kind 0
        // still holds its zeros here.
        oLeft[k] = channels[0].fValues[k] + channels[1].fValues[k];
        oRight[k] = channels[0].fValues[k] - channels[1].fValues[k];
    }
    return size_t(p - iBytes);
}

} // namespace PevrelTest
