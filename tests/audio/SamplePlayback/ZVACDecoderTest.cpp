// The decoding kernels against the scalar reference decoder of the test
// codec, bit for bit, and against values worked out by hand.
#include "SamplePlayback/ZVACDecoder.h"
#include "SamplePlayback/ZVACSample.h"

#include "AllocCounter.h"
#include "ZVACTestCodec.h"
#include "ZVACTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace SampleTest;

namespace {

/// A one-block stereo file whose payload is iPayload, kinds as given.
std::unique_ptr<cAEZVACStreamData> oneBlock(int32_t iKindA, int32_t iKindB, const std::string& iPayload,
                                            int32_t iFrames = 2048)
{
    cBytes b(false);
    b.u32(0x3a5920b3).u32(2).u32(uint32_t(iFrames)).u32(0).u32(0).f32(44100.0f).u32(296).u32(0).u32(312);
    b.u32(uint32_t(iPayload.size())).fill(256);
    b.f32(0.0f).f32(1.0f).u32(0).bytes({iKindA, iKindB, 0, 0});
    b.fBytes += iPayload;
    auto data = std::make_unique<cAEZVACStreamData>(streamOf(b.fBytes), nullptr);
    data->LoadBlock(0);
    return data;
}

std::string randomBytes(std::mt19937& ioRandom, size_t iCount)
{
    std::string bytes(iCount, '\0');
    for (char& c : bytes)
        c = char(ioRandom() & 0xFF);
    return bytes;
}

} // namespace

TEST(ZVACDecoder, EveryPairOfKindsMatchesTheReferenceBitForBit)
{
    std::mt19937 random(1234);
    for (int32_t kindA = 0; kindA < 10; ++kindA)
        for (int32_t kindB = 0; kindB < 10; ++kindB)
        {
            SCOPED_TRACE(testing::Message() << "kinds " << kindA << "," << kindB);
            const size_t size = size_t(zvacSubBlockBytes(kindA, kindB));
            std::string payload = randomBytes(random, size * 32);
            // Scale indices that keep the running sums finite.
            for (size_t s = 0; s < 32; ++s)
                for (size_t at = 0; at < size_t((kindA != 0) + (kindB != 0)); ++at)
                    payload[s * size + 2 * at] = char(20 + random() % 236);
            const auto data = oneBlock(kindA, kindB, payload);
            float left[2048], right[2048];
            ASSERT_EQ(cAEZVACSample::DecodeCluster(*data, 0, 0, 32, left, right), 32);
            for (size_t s = 0; s < 32; ++s)
            {
                float refLeft[64], refRight[64];
                const size_t used = kindA == 0 && kindB == 0
                                        ? 0
                                        : PevrelTest::referenceDecodeSubBlock(
                                              reinterpret_cast<const uint8_t*>(payload.data()) + s * size, kindA, kindB,
                                              refLeft, refRight);
                if (kindA == 0 && kindB == 0)
                    std::fill(refLeft, refLeft + 64, 0.0f), std::fill(refRight, refRight + 64, 0.0f);
                EXPECT_EQ(used, size);
                for (size_t k = 0; k < 64; ++k)
                {
                    ASSERT_EQ(bitsOf(left[s * 64 + k]), bitsOf(refLeft[k])) << "sub-block " << s << " frame " << k;
                    ASSERT_EQ(bitsOf(right[s * 64 + k]), bitsOf(refRight[k])) << "sub-block " << s << " frame " << k;
                }
            }
            // The kernel consumes 16 x (wA + wB) bytes.
            const uint8_t codes[128] = {};
            float l[64], r[64];
            EXPECT_EQ(DecodeZVACSubBlock(codes, kindA, kindB, 0.5f, 0.5f, 0.0f, 0.0f, l, r) - codes,
                      16 * (zvacGroupBytes(kindA) + zvacGroupBytes(kindB)));
        }
}

TEST(ZVACDecoder, RunsOfSubBlocksEqualSingleSubBlocksAndStopAtTheBlockEnd)
{
    std::mt19937 random(99);
    const int32_t size = zvacSubBlockBytes(9, 5);
    const auto data = oneBlock(9, 5, randomBytes(random, size_t(size) * 32));
    float whole[2][2048];
    ASSERT_EQ(cAEZVACSample::DecodeCluster(*data, 0, 0, 40, whole[0], whole[1]), 32);
    for (int32_t s = 0; s < 32; ++s)
    {
        float one[2][64];
        ASSERT_EQ(cAEZVACSample::DecodeCluster(*data, 0, s, 1, one[0], one[1]), 1);
        EXPECT_EQ(std::memcmp(one[0], whole[0] + 64 * s, sizeof one[0]), 0) << s;
        EXPECT_EQ(std::memcmp(one[1], whole[1] + 64 * s, sizeof one[1]), 0) << s;
    }
    float tail[2][64 * 5];
    EXPECT_EQ(cAEZVACSample::DecodeCluster(*data, 0, 30, 5, tail[0], tail[1]), 2);
    EXPECT_EQ(std::memcmp(tail[0], whole[0] + 64 * 30, sizeof(float) * 128), 0);
}

TEST(ZVACDecoder, AShortBlockDecodesOnlyTheSubBlocksItHolds)
{
    // Two and a half sub-blocks of (3, 3): the rest decodes as zeros and no
    // byte past the payload is read (the buffer is exactly the payload).
    std::mt19937 random(5);
    const int32_t size = zvacSubBlockBytes(3, 3);
    const auto data = oneBlock(3, 3, randomBytes(random, size_t(size) * 5 / 2), 150);
    float left[2048], right[2048];
    std::fill(left, left + 2048, 7.0f);
    ASSERT_EQ(cAEZVACSample::DecodeCluster(*data, 0, 0, 32, left, right), 32);
    EXPECT_NE(left[64 + 63], 0.0f);
    for (int k = 128; k < 2048; ++k)
        ASSERT_EQ(left[k], 0.0f) << k;
    float one[2][64];
    EXPECT_EQ(cAEZVACSample::DecodeCluster(*data, 0, 31, 1, one[0], one[1]), 1);
    EXPECT_EQ(one[0][0], 0.0f);
}

TEST(ZVACDecoder, DecodesHandWorkedSubBlocks)
{
    // Scale index 30 (scale 1), start index 0 (0) or 1 (-1).
    struct sHandCase
    {
        const char* fWhat;
        int32_t fKindA, fKindB;
        std::vector<uint8_t> fBytes;  // index bytes, then the first group; later groups repeat fFill
        std::vector<uint8_t> fFill;
        int32_t fFrame;
        float fLeft, fRight;
    };
    const float s16 = 1.0f / 16.0f;
    const sHandCase cases[] = {
        // Kind 1, codes 8: (8 - 7.5) / 16 = 0.5 x step on both outputs.
        {"plain 4-bit, code 8", 1, 0, {30, 0, 0x88, 0x88}, {0x88, 0x88}, 37, 0.5f * s16, 0.5f * s16},
        // Nibble order: byte 0x8F gives codes 8 then 15; 0x07 gives 0 then 7.
        {"high nibble first", 1, 0, {30, 0, 0x8F, 0x07}, {0x88, 0x88}, 1, 7.5f * s16, 7.5f * s16},
        {"low nibble of the second byte", 1, 0, {30, 0, 0x8F, 0x07}, {0x88, 0x88}, 2, -7.5f * s16, -7.5f * s16},
        // Index order: scale first (20: scale 2), start second (128: 2^-16).
        {"scale then start", 1, 0, {20, 128, 0xFF, 0xFF}, {0xFF, 0xFF}, 0, 2.0f * 7.5f * s16 + 0x1p-16f,
         2.0f * 7.5f * s16 + 0x1p-16f},
        // 6-bit codes FC 0F C0 are 63, 0, 63, 0; B = -1 + 31.5/64 at frame 0,
        // left = B, right = -B.
        {"6-bit order, sign of B", 0, 2, {30, 1, 0xFC, 0x0F, 0xC0}, {0x82, 0x08, 0x20}, 0, -1.0f + 31.5f / 64.0f,
         1.0f - 31.5f / 64.0f},
        {"6-bit second code", 0, 2, {30, 1, 0xFC, 0x0F, 0xC0}, {0x82, 0x08, 0x20}, 1, -1.0f - 31.5f / 64.0f,
         1.0f + 31.5f / 64.0f},
        // Later groups 82 08 20 are codes 32: B = -1 + 0.5/64.
        {"6-bit codes 32", 0, 2, {30, 1, 0xFC, 0x0F, 0xC0}, {0x82, 0x08, 0x20}, 63, -1.0f + 0.5f / 64.0f,
         1.0f - 0.5f / 64.0f},
        // 8-bit codes 0 and 255 at step 1/256.
        {"8-bit code 0", 3, 0, {30, 0, 0x00, 0xFF, 0, 0}, {0x80, 0x80, 0x80, 0x80}, 0, -127.5f / 256.0f,
         -127.5f / 256.0f},
        {"8-bit code 255", 3, 0, {30, 0, 0x00, 0xFF, 0, 0}, {0x80, 0x80, 0x80, 0x80}, 1, 127.5f / 256.0f,
         127.5f / 256.0f},
        // Running sum of 0.5 x step per frame from start 0: frame 63 is 32 x step.
        {"running sum", 4, 0, {30, 0, 0x88, 0x88}, {0x88, 0x88}, 63, 32.0f * s16, 32.0f * s16},
        // Double running sum: frame k - 1 is 0.5 x step x k(k + 1)/2; k = 10.
        {"double running sum", 7, 0, {30, 0, 0x88, 0x88}, {0x88, 0x88}, 9, 0.5f * s16 * 55.0f, 0.5f * s16 * 55.0f},
        // Both channels: A plain 0.5 x step (kind 1), B plain start -1 (kind 1,
        // codes 8): left = A + B, right = A - B.
        {"both channels", 1, 1, {30, 0, 30, 1, 0x88, 0x88, 0x88, 0x88}, {0x88, 0x88, 0x88, 0x88}, 5,
         0.5f * s16 + (-1.0f + 0.5f * s16), 0.5f * s16 - (-1.0f + 0.5f * s16)},
    };
    for (const sHandCase& c : cases)
    {
        SCOPED_TRACE(c.fWhat);
        std::string payload(c.fBytes.begin(), c.fBytes.end());
        for (int group = 1; group < 16; ++group)
            payload.append(c.fFill.begin(), c.fFill.end());
        ASSERT_EQ(int32_t(payload.size()), zvacSubBlockBytes(c.fKindA, c.fKindB));
        const auto data = oneBlock(c.fKindA, c.fKindB, payload, 64);
        float left[64], right[64];
        ASSERT_EQ(cAEZVACSample::DecodeCluster(*data, 0, 0, 1, left, right), 1);
        EXPECT_EQ(left[c.fFrame], c.fLeft);
        EXPECT_EQ(right[c.fFrame], c.fRight);
    }
}

TEST(ZVACDecoder, TwoSilentChannelsReadNoBytesAndDecodeAllocatesNothing)
{
    const auto silent = oneBlock(0, 0, "");
    float left[2048], right[2048];
    std::fill(left, left + 2048, 1.0f);
    std::fill(right, right + 2048, 1.0f);
    {
        PevrelTest::AllocationScope scope;
        EXPECT_EQ(cAEZVACSample::DecodeCluster(*silent, 0, 0, 32, left, right), 32);
        EXPECT_EQ(scope.count(), 0u);
    }
    for (int k = 0; k < 2048; ++k)
        ASSERT_TRUE(left[k] == 0.0f && right[k] == 0.0f) << k;

    std::mt19937 random(3);
    const auto busy = oneBlock(9, 9, randomBytes(random, size_t(zvacSubBlockBytes(9, 9)) * 32));
    PevrelTest::AllocationScope scope;
    EXPECT_EQ(cAEZVACSample::DecodeCluster(*busy, 0, 0, 32, left, right), 32);
    EXPECT_EQ(scope.count(), 0u);
}
