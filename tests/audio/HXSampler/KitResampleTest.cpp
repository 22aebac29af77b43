// The kit-piece main channel's one-pass SSE resampling and mono mix (stored
// or added into an output), and a channel
// pair's two streams resampled together, against their scalar references:
// the same output bits, position, fraction and reads batch after batch, over
// rates, pitch factors, start offsets, sample rates, short and aligned reads,
// gains that glide or settle and values that are not finite.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "HXSampler/Voice.h"
#include "KitVoiceTestSupport.h"

namespace {

using namespace Block;
using PevrelTest::cRawSource;

// One setup given to both sides of a comparison. fRate serves the start as well as the batches,
// and fMaxRead is 0 in the cases that don't shorten the reads.
struct sResampleCase
{
    const char* fName;
    double fRate;
    float fSourceRate;
    float fPitchSpread; ///< pitch factor g: 1 + spread (g - 3.5) / 8
    int32_t fOffset;
    int32_t fMaxRead;
};

// The output runs at 48000, so two cases have data at another rate: 44100 / 48000 = 0.91875 and
// 96000 / 48000 = 2. The rate of 40 goes beyond the limit of 16 on the step.
const sResampleCase kResampleCases[] = {
    {"unity", 1.0, 48000.0f, 0.0f, 0, 0},
    {"44.1 kHz data at 48 kHz", 1.0, 44100.0f, 0.0f, 5, 0},
    {"a rate below one with pitch groups", 0.7331, 48000.0f, 0.3f, 13, 0},
    {"fast with short reads", 3.91, 96000.0f, 0.5f, 63, 97},
    {"the step clamped to 16", 40.0, 48000.0f, 0.2f, 1, 0},
    {"a whole step of 2", 2.0, 48000.0f, 0.0f, 7, 0},
    {"a tiny rate", 0.0013, 48000.0f, 0.1f, 3, 0},
    {"a step just below one", 0.99991, 48000.0f, 0.0f, 0, 0},
};

// Reads only the sample rate and the read limit from the case; rate, offset and spread belong to
// the stream. The ramp's samples are overwritten with a sine on the left and a cosine of half the
// height on the right, so swapped channels change the output.
cRawSource makeSource(const sResampleCase& iCase, float iLeftSpeed, float iRightSpeed)
{
    cRawSource source = cRawSource::ramp(200000, 0.0f, iCase.fSourceRate, -1.0f);
    for (int n = 0; n < 200000; ++n)
    {
        source.fLeft[static_cast<std::size_t>(n)] = std::sin(iLeftSpeed * static_cast<float>(n));
        source.fRight[static_cast<std::size_t>(n)] = std::cos(iRightSpeed * static_cast<float>(n)) * 0.5f;
    }
    source.fMaxRead = iCase.fMaxRead;
    return source;
}

// Compares bytes, because == would let -0 pass for +0 and would reject a NaN that both sides
// produce alike.
bool sameBits(const float* iA, const float* iB, int iCount)
{
    return std::memcmp(iA, iB, sizeof(float) * static_cast<std::size_t>(iCount)) == 0;
}

// Both channels read one source but keep their own position, fraction and gains. These carry over
// into the next batch, so comparing them after each batch finds a difference even before it
// reaches the samples.
TEST(KitResample, TheSSEMainChannelEqualsTheScalarReference)
{
    for (const sResampleCase& c : kResampleCases)
    {
        SCOPED_TRACE(c.fName);
        cRawSource source = cRawSource::ramp(200000, 0.0f, c.fSourceRate, -1.0f);
        for (int n = 0; n < 200000; ++n)
        {
            source.fLeft[static_cast<std::size_t>(n)] = std::sin(0.013f * static_cast<float>(n));
            source.fRight[static_cast<std::size_t>(n)] = std::cos(0.0071f * static_cast<float>(n)) * 0.5f;
        }
        source.fMaxRead = c.fMaxRead;
        cAEKPMainChannel fast;
        cAEKPMainChannel reference;
        for (cAEKPMainChannel* channel : {&fast, &reference})
        {
            channel->fStream.SetOutputRate(48000.0f);
            channel->fStream.AttachSource(&source, c.fRate, c.fOffset);
            channel->fSmoothCoeff = 0.0052f;
        }
        float pitch[kKPPitchValues];
        // With a spread of 0.3 the factors run from 1 - 0.3 * 3.5 / 8 = 0.86875 at g = 0 to
        // 1.13125 at g = 7; a spread of 0 makes them all 1.
        for (int g = 0; g < kKPPitchValues; ++g)
            pitch[g] = 1.0f + c.fPitchSpread * (static_cast<float>(g) - 3.5f) / 8.0f;
        for (int b = 0; b < 300 && fast.fStream.IsPlaying(); ++b)
        {
            // Targets that jump now and then, so the gains glide and snap.
            const float level = (b / 40) % 2 == 0 ? 0.8f : 0.25f;
            // The level target changes every 40 batches and the balance target at 25, 75, 100, 150
            // and so on, so within the 300 batches the two never jump together.
            const float balance = (b / 25) % 3 == 0 ? 0.5f : 0.9f;
            PevrelTest::sKitBatch fastOut;
            PevrelTest::sKitBatch referenceOut;
            fast.ResampleMonoMix(c.fRate, pitch, level, balance, fastOut.fData);
            reference.ResampleMonoMixReference(c.fRate, pitch, level, balance, referenceOut.fData);
            // A mismatch ends the test at once. The state carries over, so later batches would
            // differ as well and hide where it began.
            ASSERT_TRUE(sameBits(fastOut.fData, referenceOut.fData, kKPBatchFrames)) << "batch " << b;
            ASSERT_EQ(fast.fStream.fPosition, reference.fStream.fPosition) << "batch " << b;
            ASSERT_TRUE(sameBits(&fast.fStream.fFraction, &reference.fStream.fFraction, 1)) << "batch " << b;
            ASSERT_TRUE(sameBits(&fast.fLevelGain, &reference.fLevelGain, 1)) << "batch " << b;
            ASSERT_TRUE(sameBits(&fast.fBalance, &reference.fBalance, 1)) << "batch " << b;
        }
        // The streams were given the address of a local source, so they let go of it before this
        // pass of the loop ends and the source is destroyed.
        fast.fStream.Detach();
        reference.fStream.Detach();
    }
}

// The start has a rate of its own, so a case can place the first fraction just beside a whole
// frame and then run at another step. Two equal values in fLevels or fBalances mean a target that
// doesn't switch.
struct sCachedPassCase
{
    const char* fName;
    double fAttachRate; ///< rate of the start, which sets the first fraction
    double fRate;
    float fPitch[kKPPitchValues];
    int32_t fOffset;
    int32_t fMaxRead;
    int32_t fAlignment;
    float fLevels[2]; ///< level target, switching every 40 batches
    float fBalances[2]; ///< balance target, switching every 25 batches
};

constexpr float kInf = std::numeric_limits<float>::infinity();
// An ordering test against NaN is false whichever way round it is written, so two forms of the
// same clamp can treat it differently.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The pitch factors multiply the rate by group, so at rate 1 the factors 2, 0.5 and 0.25 mix whole
// and partial steps in one batch. Cases with NaN or infinity ask for agreement with the reference,
// not for a particular result.
const sCachedPassCase kCachedPassCases[] = {
    {"unity, settled gains", 1.0, 1.0, {1, 1, 1, 1, 1, 1, 1, 1}, 0, 0, 1, {0.8f, 0.8f}, {0.5f, 0.5f}},
    {"a fraction just below a whole frame", 1.0000001, 1.0, {1, 1, 1, 1, 1, 1, 1, 1}, 1, 0, 1, {0.8f, 0.3f},
     {0.5f, 0.9f}},
    {"a start late in the batch at a step near one", 0.9999999, 1.0000003, {1, 1, 1, 1, 1, 1, 1, 1}, 61, 0, 1,
     {0.7f, 0.7f}, {0.2f, 0.2f}},
    {"whole and half steps by group", 1.0, 1.0, {1, 2, 0.5f, 1, 3, 1, 0.25f, 1}, 2, 0, 1, {0.8f, 0.25f},
     {0.5f, 0.9f}},
    {"pitch groups that spread the phases", 0.7331, 0.7331, {0.91f, 0.97f, 1.01f, 1.13f, 1.2f, 0.83f, 1.0f, 1.07f},
     13, 0, 1, {0.8f, 0.25f}, {0.5f, 0.9f}},
    {"short aligned reads", 1.37, 1.37, {1, 1, 1, 1, 1, 1, 1, 1}, 5, 97, 7, {0.6f, 0.6f}, {0.5f, 0.5f}},
    {"an infinite pitch factor clamped to 16", 1.0, 1.0, {1, kInf, 1, 1, 1, 1, 1, 1}, 0, 0, 1, {0.8f, 0.8f},
     {0.5f, 0.5f}},
    {"a rate that is not a number", 1.0, std::numeric_limits<double>::quiet_NaN(), {1, 1, 1, 1, 1, 1, 1, 1}, 3, 0,
     1, {0.8f, 0.8f}, {0.5f, 0.5f}},
    {"a negative rate", 1.0, -2.0, {1, 1, 1, 1, 1, 1, 1, 1}, 3, 0, 1, {0.8f, 0.8f}, {0.5f, 0.5f}},
    {"gains settled at minus zero", 1.0, 1.0, {1, 1, 1, 1, 1, 1, 1, 1}, 0, 0, 1, {-0.0f, 0.0f}, {-0.0f, 1.0f}},
    {"a level that is not a number", 1.0, 1.0, {1, 1, 1, 1, 1, 1, 1, 1}, 0, 0, 1, {kNaN, 0.5f}, {0.5f, 0.5f}},
};

// Batches alternate between the stored and the added pass, against the
// reference's batch stored or added in scalar code as a voice's output step
// adds it; short and aligned reads refill the cache inside batches.
TEST(KitResample, TheMainChannelsOnePassEqualsTheScalarReference)
{
    for (const sCachedPassCase& c : kCachedPassCases)
    {
        SCOPED_TRACE(c.fName);
        // makeSource doesn't look at the spread, so the 0 has no effect; the pitch factors come
        // from c.fPitch.
        const sResampleCase sourceCase{c.fName, c.fRate, 48000.0f, 0.0f, c.fOffset, c.fMaxRead};
        // Each side has its own source with equal data, because a source counts its reads and
        // requests and these counts are compared below. A shared one would mix the two sides.
        cRawSource fastSource = makeSource(sourceCase, 0.013f, 0.0071f);
        cRawSource referenceSource = makeSource(sourceCase, 0.013f, 0.0071f);
        // Set before AttachSource, so the alignment holds for whatever the stream reads from its
        // start on.
        fastSource.fAlignment = c.fAlignment;
        referenceSource.fAlignment = c.fAlignment;
        cAEKPMainChannel fast;
        cAEKPMainChannel reference;
        fast.fStream.SetOutputRate(48000.0f);
        reference.fStream.SetOutputRate(48000.0f);
        fast.fStream.AttachSource(&fastSource, c.fAttachRate, c.fOffset);
        reference.fStream.AttachSource(&referenceSource, c.fAttachRate, c.fOffset);
        fast.fSmoothCoeff = 0.0052f;
        reference.fSmoothCoeff = 0.0052f;
        // The reference decides when the case ends, so a fast stream that stopped too early
        // wouldn't end the loop with it.
        for (int b = 0; b < 300 && reference.fStream.IsPlaying(); ++b)
        {
            SCOPED_TRACE(b);
            // 40 and 25 first meet at 200, the one batch where both targets can switch together.
            // In the minus zero case the switch at batch 40 goes from -0 to +0 and changes nothing
            // but the sign bit.
            const float level = c.fLevels[(b / 40) % 2];
            const float balance = c.fBalances[(b / 25) % 2];
            PevrelTest::sKitBatch fastOut;
            PevrelTest::sKitBatch referenceOut;
            PevrelTest::sKitBatch mix;
            for (int f = 0; f < kKPBatchFrames; ++f)
            {
                // Both outputs start with the same content, mostly not zero. A storing pass has to
                // replace it and an adding pass has to keep it; in a cleared buffer the two would
                // look alike.
                fastOut.fData[f] = std::cos(0.37f * static_cast<float>(f + b));
                referenceOut.fData[f] = fastOut.fData[f];
            }
            // One channel switches between storing and adding, so either pass must leave position,
            // fraction, cache and gains just as the reference does, or the next batch starts
            // wrong.
            if (b % 2 == 0)
            {
                fast.ResampleMonoMix(c.fRate, c.fPitch, level, balance, fastOut.fData);
                reference.ResampleMonoMixReference(c.fRate, c.fPitch, level, balance, referenceOut.fData);
            }
            else
            {
                fast.AddMonoMix(c.fRate, c.fPitch, level, balance, fastOut.fData);
                // The reference can only store, so its mix goes to a separate buffer and is added
                // afterwards. The mix is thus rounded to float before the addition, and the fast
                // pass must round at the same two points to get the same bits.
                reference.ResampleMonoMixReference(c.fRate, c.fPitch, level, balance, mix.fData);
                for (int f = 0; f < kKPBatchFrames; ++f)
                    referenceOut.fData[f] = referenceOut.fData[f] + mix.fData[f];
            }
            ASSERT_TRUE(sameBits(fastOut.fData, referenceOut.fData, kKPBatchFrames));
            ASSERT_EQ(fast.fStream.fPosition, reference.fStream.fPosition);
            ASSERT_TRUE(sameBits(&fast.fStream.fFraction, &reference.fStream.fFraction, 1));
            ASSERT_TRUE(sameBits(&fast.fLevelGain, &reference.fLevelGain, 1));
            ASSERT_TRUE(sameBits(&fast.fBalance, &reference.fBalance, 1));
            // Equal samples don't prove equal reading, as a pass that refills too soon could still
            // give the same output. The cache range and the counts tie the refills to those of the
            // reference.
            ASSERT_EQ(fast.fStream.fCacheStart, reference.fStream.fCacheStart);
            ASSERT_EQ(fast.fStream.fCacheCount, reference.fStream.fCacheCount);
            ASSERT_EQ(fastSource.fReads, referenceSource.fReads);
            ASSERT_EQ(fastSource.fRequests, referenceSource.fRequests);
        }
        fast.fStream.Detach();
        reference.fStream.Detach();
    }
}

// One call advances both streams of the pair, while the references take a call each. The two
// sources differ in wave speed, so a lane filled from the wrong stream shows up.
TEST(KitResample, APairsStreamsTogetherEqualEachStreamsScalarReference)
{
    for (const sResampleCase& c : kResampleCases)
    {
        SCOPED_TRACE(c.fName);
        cRawSource sourceA = makeSource(c, 0.013f, 0.0071f);
        cRawSource sourceB = makeSource(c, 0.0029f, 0.021f);
        cAEKPSampleStream pairA, pairB, referenceA, referenceB;
        cAEKPSampleStream* streams[] = {&pairA, &pairB, &referenceA, &referenceB};
        // Each source serves a stream of the pair and its reference, which works here because the
        // read counts aren't compared.
        cRawSource* sources[] = {&sourceA, &sourceB, &sourceA, &sourceB};
        for (int k = 0; k < 4; ++k)
        {
            streams[k]->SetOutputRate(48000.0f);
            streams[k]->AttachSource(sources[k], c.fRate, c.fOffset);
        }
        float pitch[kKPPitchValues];
        for (int g = 0; g < kKPPitchValues; ++g)
            pitch[g] = 1.0f + c.fPitchSpread * (static_cast<float>(g) - 3.5f) / 8.0f;
        for (int b = 0; b < 300 && pairA.IsPlaying(); ++b)
        {
            PevrelTest::sKitBatch lanes[4];
            PevrelTest::sKitBatch referenceLanes[4];
            // Lanes 0 and 1 are left and right of stream A, lanes 2 and 3 those of stream B.
            float* lanePtrs[4] = {lanes[0].fData, lanes[1].fData, lanes[2].fData, lanes[3].fData};
            cAEKPSampleStream::ResampleStereoPair(pairA, pairB, c.fRate, pitch, lanePtrs);
            referenceA.ResampleStereoReference(c.fRate, pitch, referenceLanes[0].fData, referenceLanes[1].fData);
            referenceB.ResampleStereoReference(c.fRate, pitch, referenceLanes[2].fData, referenceLanes[3].fData);
            for (int lane = 0; lane < 4; ++lane)
                ASSERT_TRUE(sameBits(lanes[lane].fData, referenceLanes[lane].fData, kKPBatchFrames))
                    << "batch " << b << " lane " << lane;
            for (cAEKPSampleStream* pair : {&pairA, &pairB})
            {
                // Both streams are held against reference A alone. All four start at the same
                // offset and run with the same rate and pitch, so they must stand at the same
                // place, and the pair can't drift apart unnoticed.
                ASSERT_EQ(pair->fPosition, referenceA.fPosition) << "batch " << b;
                ASSERT_TRUE(sameBits(&pair->fFraction, &referenceA.fFraction, 1)) << "batch " << b;
            }
        }
        for (cAEKPSampleStream* stream : streams)
            stream->Detach();
    }
}

// A pair's streams together over the edge cases of the main channel's one
// pass, reads and caches included.
TEST(KitResample, APairsStreamsTogetherEqualTheReferenceAtTheEdges)
{
    // Pair resampling has no gains, so the level and balance targets go unused. The cases for
    // settled gains, minus zero and the NaN level therefore all give the streams the same input.
    for (const sCachedPassCase& c : kCachedPassCases)
    {
        SCOPED_TRACE(c.fName);
        const sResampleCase sourceCase{c.fName, c.fRate, 48000.0f, 0.0f, c.fOffset, c.fMaxRead};
        // Entry k of the pair matches entry k + 2 of the references: the same data in a separate
        // source, so that each has its own read counts.
        cRawSource sources[4] = {makeSource(sourceCase, 0.013f, 0.0071f), makeSource(sourceCase, 0.0029f, 0.021f),
                                 makeSource(sourceCase, 0.013f, 0.0071f), makeSource(sourceCase, 0.0029f, 0.021f)};
        cAEKPSampleStream streams[4]; // pair A, pair B, reference A, reference B
        for (int k = 0; k < 4; ++k)
        {
            sources[k].fAlignment = c.fAlignment;
            streams[k].SetOutputRate(48000.0f);
            streams[k].AttachSource(&sources[k], c.fAttachRate, c.fOffset);
        }
        for (int b = 0; b < 300 && streams[2].IsPlaying(); ++b)
        {
            SCOPED_TRACE(b);
            PevrelTest::sKitBatch lanes[4];
            PevrelTest::sKitBatch referenceLanes[4];
            float* lanePtrs[4] = {lanes[0].fData, lanes[1].fData, lanes[2].fData, lanes[3].fData};
            cAEKPSampleStream::ResampleStereoPair(streams[0], streams[1], c.fRate, c.fPitch, lanePtrs);
            streams[2].ResampleStereoReference(c.fRate, c.fPitch, referenceLanes[0].fData, referenceLanes[1].fData);
            streams[3].ResampleStereoReference(c.fRate, c.fPitch, referenceLanes[2].fData, referenceLanes[3].fData);
            for (int lane = 0; lane < 4; ++lane)
                ASSERT_TRUE(sameBits(lanes[lane].fData, referenceLanes[lane].fData, kKPBatchFrames)) << "lane " << lane;
            for (int k = 0; k < 2; ++k)
            {
                // Position and fraction are common to the pair, so both streams are compared with
                // stream 2. Caches and counts depend on the source, so each is compared with the
                // stream that reads the same data.
                ASSERT_EQ(streams[k].fPosition, streams[2].fPosition);
                ASSERT_TRUE(sameBits(&streams[k].fFraction, &streams[2].fFraction, 1));
                ASSERT_EQ(streams[k].fCacheStart, streams[k + 2].fCacheStart);
                ASSERT_EQ(streams[k].fCacheCount, streams[k + 2].fCacheCount);
                ASSERT_EQ(sources[k].fReads, sources[k + 2].fReads);
                ASSERT_EQ(sources[k].fRequests, sources[k + 2].fRequests);
            }
        }
        for (cAEKPSampleStream& stream : streams)
            stream.Detach();
    }
}

} // namespace
