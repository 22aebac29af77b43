/*
 * Runs two implementations of the same audio processing from equal start states and requires equal
 * outputs and, for the state values it checks, equal final states. Most tests describe a kernel as
 * an sKernelRun, a set of callbacks over state held in the test body, and hand it to
 * expectSameAsPerSample. That function makes the input, runs the reference, saves its state,
 * resets, runs the batch in uneven pieces and compares. The saved copy is needed because both runs
 * use the same state objects. The oscillator, the ramp and the one-channel biquad have loops of
 * their own, and the last test counts allocations instead of comparing samples.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AllocCounter.h"
#include "BlockSystem/Dsp/BatchKernels.h"

// Every batch kernel against the per-sample code it replaces, sample for
// sample and bit for bit, on several channel counts (lane groups, a lone
// channel, a group plus one) and on calls of uneven length.
namespace {

enum eSignal
{
    kNoise,
    // 300 frames of noise scaled by 30000, then exact zeros. What comes out after frame 300 is the
    // filter's own decay from a large state down towards very small values.
    kSilenceAfterLoud
};

struct sSignalCase
{
    const char* fName;
    eSignal fSignal;
};

constexpr sSignalCase kSignals[] = {{"noise", kNoise}, {"silence after loud input", kSilenceAfterLoud}};
constexpr int kChannelCounts[] = {1, 2, 3, 4, 5, 8};
// One pass through kCallFrames covers 64 + 64 + 37 + 1 + 64 + 27 + 3 = 260 frames. Seven passes
// make 1820, four more calls bring it to 1986, and the last call is cut from 64 to 62 frames.
constexpr int kTotalFrames = 2048;
// Call lengths cycle through these: whole batches, lane-group tails, single frames.
constexpr int kCallFrames[] = {64, 64, 37, 1, 64, 27, 3};

using tLaneInputs = std::vector<std::vector<float>>;

// Each channel its own input: a lane that takes another's input shows.
tLaneInputs makeInput(eSignal iSignal, int iChannels)
{
    tLaneInputs input(static_cast<size_t>(iChannels), std::vector<float>(kTotalFrames));
    // The seed is fixed, so a signal and channel count give the same samples on each call. The
    // state runs on from channel to channel and is not seeded again, which is what gives the
    // channels different noise.
    uint32_t state = 12345;
    for (int c = 0; c < iChannels; ++c)
    {
        for (int k = 0; k < kTotalFrames; ++k)
        {
            // Unsigned arithmetic wraps modulo 2^32 by definition, so the sequence does not depend
            // on the platform.
            state = state * 1664525u + 1013904223u;
            // The shift leaves 24 bits, 0 to 2^24 - 1. Subtracting 2^23 and dividing by 2^23 gives
            // [-1, 1): 0 becomes -1, 2^23 becomes 0. Such integers fit a float's 24-bit
            // significand, so the conversion does not round.
            const float noise = static_cast<float>(static_cast<int32_t>(state >> 8) - (1 << 23)) / 8388608.0f;
            // For noise the gain also depends on the channel: channel 0 gets 0.25, channel 2 gets
            // 1.25 and channel 7 gets 3.75. The loud signal uses the same scale in all channels.
            if (iSignal == kNoise)
                input[c][k] = noise * (0.25f + 0.5f * static_cast<float>(c));
            else
                input[c][k] = k < 300 ? noise * 30000.0f : 0.0f;
        }
    }
    return input;
}

// Calls iRun(first frame, frames) over the whole signal in uneven pieces.
void inPieces(const std::function<void(int, int)>& iRun)
{
    int done = 0;
    for (int call = 0; done < kTotalFrames; ++call)
    {
        // The minimum cuts the last piece so that the pieces cover the signal exactly, without
        // overlap and in rising order. State that a kernel carries from one call to the next
        // therefore meets the samples in the reference's order.
        const int frames = std::min(kCallFrames[call % std::size(kCallFrames)], kTotalFrames - done);
        iRun(done, frames);
        done += frames;
    }
}

// The pointers refer into the vectors passed in, already moved on to the piece's first frame. They
// hold until one of those vectors is resized or replaced.
std::vector<const float*> readPointers(const tLaneInputs& iChannels, int iOffset)
{
    std::vector<const float*> pointers;
    for (const auto& channel : iChannels)
        pointers.push_back(channel.data() + iOffset);
    return pointers;
}

std::vector<float*> writePointers(tLaneInputs& ioChannels, int iOffset)
{
    std::vector<float*> pointers;
    for (auto& channel : ioChannels)
        pointers.push_back(channel.data() + iOffset);
    return pointers;
}

// Bit patterns, so -0 differs from 0 and equal NaNs compare equal.
void expectSameBits(const tLaneInputs& iExpected, const tLaneInputs& iActual)
{
    // An ASSERT in a helper returns from this helper and not from the test that called it. A
    // difference is therefore reported once per call, at its first frame, and the caller goes on
    // to compare states.
    ASSERT_EQ(iExpected.size(), iActual.size());
    for (size_t c = 0; c < iExpected.size(); ++c)
        for (size_t k = 0; k < iExpected[c].size(); ++k)
            ASSERT_EQ(std::bit_cast<uint32_t>(iExpected[c][k]), std::bit_cast<uint32_t>(iActual[c][k]))
                << "channel " << c << " frame " << k << ": " << iExpected[c][k] << " against " << iActual[c][k];
}

// Chosen when both values are floats, while the overload below takes two doubles. A call that
// mixes the two types is ambiguous and does not compile, so no value is silently widened before
// its bits are compared. EXPECT lets the remaining state values still be reported after one
// differs.
void expectSameBits(float iExpected, float iActual, const char* iWhat)
{
    EXPECT_EQ(std::bit_cast<uint32_t>(iExpected), std::bit_cast<uint32_t>(iActual))
        << iWhat << ": " << iExpected << " against " << iActual;
}

/// The states of the filters that run in double precision.
void expectSameBits(double iExpected, double iActual, const char* iWhat)
{
    EXPECT_EQ(std::bit_cast<uint64_t>(iExpected), std::bit_cast<uint64_t>(iActual))
        << iWhat << ": " << iExpected << " against " << iActual;
}

// Runs fReference (per sample: channel, frame, input; returns the output)
// and fBatch (first frame, pointers of a piece, channels, frames) on every signal and channel count,
// once into separate output buffers and once in place; iCompareStates
// checks the final states of both runs.
struct sKernelRun
{
    // Called before the reference run and again before the batch run, so it must bring back the
    // complete start state, including any extra output buffers the callbacks keep.
    std::function<void(int iChannels)> fReset;
    // Called for all frames of one channel before the next channel begins, with the frame counted
    // from the start of the signal. State must therefore be kept per channel.
    std::function<float(int iChannel, int iFrame, float iInput)> fReference;
    // The pointers already stand at the piece's first frame. The frame number is passed as well
    // for kernels with a second output, whose buffers this struct does not know and the callback
    // has to offset itself.
    std::function<void(int iFirstFrame, const float* const*, float* const*, int iChannels, int iFrames)> fBatch;
    // Must copy whatever fCompareStates needs from the reference run, because the reset that
    // follows wipes it.
    std::function<void()> fSaveReferenceState;
    std::function<void()> fCompareStates;
};

// Order within a combination: reset, reference, save, reset, batch, compare. The callbacks capture
// locals of the calling test by reference, so the run must be used while those are alive.
void expectSameAsPerSample(sKernelRun& ioRun)
{
    for (const sSignalCase& signal : kSignals)
    {
        for (int channels : kChannelCounts)
        {
            for (bool inPlace : {false, true})
            {
                SCOPED_TRACE(std::string(signal.fName) + ", " + std::to_string(channels) + " channels" +
                             (inPlace ? ", in place" : ""));
                const tLaneInputs input = makeInput(signal.fSignal, channels);
                // Copied for its shape; the loop below overwrites all of its samples.
                tLaneInputs expected = input;
                ioRun.fReset(channels);
                for (int c = 0; c < channels; ++c)
                    for (int k = 0; k < kTotalFrames; ++k)
                        expected[c][k] = ioRun.fReference(c, k, input[c][k]);
                ioRun.fSaveReferenceState();

                ioRun.fReset(channels);
                // In place, the buffer starts as a copy of the input and is overwritten piece by
                // piece. Otherwise it starts as zeros, so a frame the kernel leaves out shows up
                // against a nonzero expected sample.
                tLaneInputs actual = inPlace ? input : tLaneInputs(input.size(), std::vector<float>(kTotalFrames));
                inPieces([&](int iFirst, int iFrames) {
                    // In place, both pointer sets give the same addresses. Because the pieces do
                    // not overlap, the frames of a later piece still hold unprocessed input when
                    // their turn comes.
                    const auto in = inPlace ? readPointers(actual, iFirst) : readPointers(input, iFirst);
                    const auto out = writePointers(actual, iFirst);
                    ioRun.fBatch(iFirst, in.data(), out.data(), channels, iFrames);
                });
                expectSameBits(expected, actual);
                ioRun.fCompareStates();
            }
        }
    }
}

template <typename tState>
struct sStates
{
    std::vector<tState> fStates;
    std::vector<tState> fReference;
    // Replaces all elements with default-constructed ones. The array may move here, so callbacks
    // ask for data() in each call and do not keep the pointer.
    void reset(int iChannels) { fStates.assign(static_cast<size_t>(iChannels), tState()); }
    void save() { fReference = fStates; }
};

} // namespace

TEST(BatchKernels, LanesAreUsedWhereTheBuildHasSse2)
{
#if defined(__SSE2__)
    // The macro is the one seen when this test is compiled. The test and the kernels have to be
    // built with the same instruction set options for the answers to agree.
    EXPECT_TRUE(batchKernelsUseSse());
#else
    EXPECT_FALSE(batchKernelsUseSse());
#endif
}

TEST(BatchKernels, BiquadOfEveryKindGivesThePerSampleSamples)
{
    struct sBiquadCase
    {
        // One of the kBiquad constants, or 99, which stands for a kind without a constant in this
        // table.
        int fKind;
        // A fraction of the sample rate: 3000 Hz at 48 kHz is 0.0625.
        float fFrequency;
        float fQ;
        // Its unit depends on the kind: 12.3 is in decibels for kBiquadPeakingDb, while 0.3 is a
        // plain factor for kBiquadPeakingFactor.
        float fGain;
    };
    // The rows reach from very low corners, 80 / 48000 being about 0.0017, up to 0.49 with a Q of
    // 20, which rings strongly just below half the sample rate.
    const sBiquadCase cases[] = {{kBiquadLowPass, 0.01f, 0.707f, 0.0f},     {kBiquadBandPass, 0.1f, 4.0f, 0.0f},
                                 {kBiquadHighPass, 80.0f / 48000.0f, 0.707f, 0.0f}, {kBiquadNotch, 0.2f, 1.0f, 0.0f},
                                 {kBiquadPeakingDb, 3000.0f / 48000.0f, 0.2f, 12.3f},
                                 {kBiquadPeakingFactor, 0.05f, 2.0f, 0.3f}, {kBiquadLowShelf, 0.005f, 0.7f, -9.0f},
                                 {kBiquadHighShelf, 0.3f, 0.7f, 6.0f},     {kBiquadLowPass, 0.49f, 20.0f, 0.0f},
                                 {99, 0.1f, 1.0f, 0.0f}};
    for (const sBiquadCase& kase : cases)
    {
        SCOPED_TRACE("kind " + std::to_string(kase.fKind) + " at " + std::to_string(kase.fFrequency));
        cBiquadCoefs coefs;
        // Computed once and shared by both runs. The test therefore compares the processing and
        // says nothing about whether the coefficients themselves are right.
        CalcBiquadCoefs(coefs, kase.fKind, kase.fFrequency, kase.fQ, kase.fGain);
        sStates<cBiquadState> states;
        // The callbacks come in the order of sKernelRun's members: reset, reference, batch, save,
        // compare. All capture by reference, so the reference and the batch work on the same
        // states object, one after the other.
        sKernelRun run{[&](int n) { states.reset(n); },
                       [&](int c, int, float x) { return states.fStates[c].process(coefs, x); },
                       [&](int, const float* const* in, float* const* out, int n, int frames) {
                           processBiquadBatch(coefs, states.fStates.data(), in, out, n, frames);
                       },
                       [&] { states.save(); },
                       [&] {
                           for (size_t c = 0; c < states.fStates.size(); ++c)
                           {
                               expectSameBits(states.fReference[c].fX1, states.fStates[c].fX1, "x1");
                               expectSameBits(states.fReference[c].fX2, states.fStates[c].fX2, "x2");
                               expectSameBits(states.fReference[c].fY1, states.fStates[c].fY1, "y1");
                               expectSameBits(states.fReference[c].fY2, states.fStates[c].fY2, "y2");
                           }
                       }};
        expectSameAsPerSample(run);
    }
}

// One channel carries each sample on before its denormal guard and corrects
// it where the guard differs; these signals are where it does: quiet levels
// (a correction about every other sample, then the plain loop), sums next to
// a power of two, signed zeros and values the guard cannot pass through.
TEST(BatchKernels, OneChannelBiquadGivesThePerSampleSamplesAtEveryLevel)
{
    struct sLevelCase
    {
        const char* fName;
        std::function<float(int, float)> fSample; ///< frame, noise in [-1, 1)
    };
    const float inf = std::numeric_limits<float>::infinity();
    // The first case rises 10 dB every 128 frames: the exponent is -7 at frame 0, reaches 0 at
    // frame 1792 and is 0.5 in the steps after frame 1920. The decay ends near e^-20, about 1e-9.
    // The powers of two halve every 64 frames from 1 to 2^-19, start again at frame 1280, and the
    // noise puts samples just above and just below each of them.
    const sLevelCase cases[] = {
        {"noise at -140 .. 0 dB in steps", [](int k, float n) { return n * std::pow(10.0f, -7.0f + 0.5f * float(k / 128)); }},
        {"noise at -80 dB", [](int, float n) { return n * 1.0e-4f; }},
        {"noise at -60 dB with loud bursts", [](int k, float n) { return n * (k % 300 < 20 ? 0.8f : 1.0e-3f); }},
        {"decay into silence", [](int k, float n) { return n * std::exp(-0.01f * float(k)); }},
        {"steps near powers of two", [](int k, float n) { return std::ldexp(1.0f, -(k / 64) % 20) * (1.0f + 1.0e-4f * n); }},
        // -0, +0, -0 in a row through the high-pass sums to -0, which the guard makes +0.
        {"signed zeros and tiny values", [](int k, float) { return k % 4 == 3 ? 1.0e-30f : (k % 2 == 0 ? -0.0f : 0.0f); }},
        {"infinities and NaN", [inf](int k, float n) {
             // Each special value appears in a single frame, with noise all around it. The frames
             // fall inside longer calls, 700 in one that covers 686 to 749 for instance, so what
             // the state becomes afterwards is compared both within a call and across later ones.
             return k == 700 ? inf : (k == 1200 ? -inf : (k == 1500 ? std::nanf("") : n));
         }},
    };
    // Three different filters: a wide boost, a low-pass with a very low corner and a resonant
    // high-pass. The trace tells them apart by their a1.
    cBiquadCoefs coefs[3];
    CalcBiquadCoefs(coefs[0], kBiquadPeakingDb, 3000.0f / 48000.0f, 0.2f, 12.3f);
    CalcBiquadCoefs(coefs[1], kBiquadLowPass, 0.001f, 0.707f, 0.0f);
    CalcBiquadCoefs(coefs[2], kBiquadHighPass, 0.3f, 4.0f, 0.0f);
    for (const sLevelCase& kase : cases)
    {
        for (const cBiquadCoefs& coef : coefs)
        {
            SCOPED_TRACE(std::string(kase.fName) + ", a1 " + std::to_string(coef.fA1));
            tLaneInputs input(1, std::vector<float>(kTotalFrames));
            // Seeded again for each combination, so the three filters get identical samples within
            // a case.
            uint32_t state = 777;
            for (int k = 0; k < kTotalFrames; ++k)
            {
                state = state * 1664525u + 1013904223u;
                input[0][k] = kase.fSample(k, static_cast<float>(static_cast<int32_t>(state >> 8) - (1 << 23)) / 8388608.0f);
            }
            cBiquadState reference;
            tLaneInputs expected = input;
            for (float& sample : expected[0])
                sample = reference.process(coef, sample);

            // Declared outside the pieces, because the state has to carry on from one call to the
            // next as the reference's does from sample to sample.
            cBiquadState batched;
            tLaneInputs actual(1, std::vector<float>(kTotalFrames));
            inPieces([&](int iFirst, int iFrames) {
                const auto in = readPointers(input, iFirst);
                const auto out = writePointers(actual, iFirst);
                // With a channel count of one, the address of a single state serves as the state
                // array.
                processBiquadBatch(coef, &batched, in.data(), out.data(), 1, iFrames);
            });
            expectSameBits(expected, actual);
            expectSameBits(reference.fY1, batched.fY1, "y1");
            expectSameBits(reference.fY2, batched.fY2, "y2");
            expectSameBits(reference.fX1, batched.fX1, "x1");
        }
    }
}

TEST(BatchKernels, LinkwitzRileySplitGivesThePerSampleBands)
{
    for (float hz : {40.0f, 1000.0f, 20000.0f})
    {
        SCOPED_TRACE(std::to_string(hz) + " Hz");
        cLinkwitzRileyCoefs coefs;
        CalcLinkwitzRileyCoefs(coefs, hz, 48000.0f);
        sStates<cLinkwitzRileySplitter> states;
        // The harness compares one output, which here is the low band. The high band goes through
        // these buffers, and the callbacks fill, save and compare it themselves.
        tLaneInputs expectedHigh, actualHigh, referenceHigh;
        sKernelRun run{[&](int n) {
                           states.reset(n);
                           // This also runs before the batch and zeroes expectedHigh, which is why
                           // the save callback first copies it to referenceHigh.
                           expectedHigh.assign(static_cast<size_t>(n), std::vector<float>(kTotalFrames));
                           actualHigh = expectedHigh;
                       },
                       [&](int c, int k, float x) {
                           float low, high;
                           // One call gives both bands and advances the state once. The high band
                           // is stored by frame and the low band returned to the harness.
                           states.fStates[c].process(coefs, x, &low, &high);
                           expectedHigh[c][k] = high;
                           return low;
                       },
                       [&](int first, const float* const* in, float* const* low, int n, int frames) {
                           // The low pointers arrive already offset to the piece. The high buffers
                           // belong to this test and need the same offset, or each piece would
                           // overwrite the start of the buffer.
                           const auto high = writePointers(actualHigh, first);
                           processLinkwitzRileyBatch(coefs, states.fStates.data(), in, low, high.data(), n, frames);
                       },
                       [&] {
                           states.save();
                           referenceHigh = expectedHigh;
                       },
                       [&] {
                           expectSameBits(referenceHigh, actualHigh);
                           for (size_t c = 0; c < states.fStates.size(); ++c)
                           {
                               expectSameBits(states.fReference[c].fLowY1, states.fStates[c].fLowY1, "low y1");
                               expectSameBits(states.fReference[c].fHighY2, states.fStates[c].fHighY2, "high y2");
                               expectSameBits(states.fReference[c].fX2, states.fStates[c].fX2, "x2");
                           }
                       }};
        expectSameAsPerSample(run);
    }
}

TEST(BatchKernels, OnePoleLowAndHighPassGiveThePerSampleSamples)
{
    for (float frequency : {0.0005f, 0.02f, 0.5f})
    {
        SCOPED_TRACE("frequency " + std::to_string(frequency));
        cOnePoleCoeffs coefs;
        coefs.setFrequency(frequency);
        // This filter's state is bare floats, one array element per channel. The low-pass uses
        // only y1; x1 then stays zero in both runs, so the shared comparison still holds.
        std::vector<float> x1, y1, referenceX1, referenceY1;
        // The three callbacks below serve both the low-pass and the high-pass run. Each run begins
        // with a reset, so nothing carries over from one filter to the other.
        auto reset = [&](int n) {
            x1.assign(static_cast<size_t>(n), 0.0f);
            y1.assign(static_cast<size_t>(n), 0.0f);
        };
        auto save = [&] {
            referenceX1 = x1;
            referenceY1 = y1;
        };
        auto compare = [&] {
            for (size_t c = 0; c < y1.size(); ++c)
            {
                expectSameBits(referenceX1[c], x1[c], "x1");
                expectSameBits(referenceY1[c], y1[c], "y1");
            }
        };
        {
            SCOPED_TRACE("low-pass");
            // lowPass takes the channel's y1 by reference and updates it, so the state moves on as
            // a side effect of computing the output.
            sKernelRun run{reset, [&](int c, int, float x) { return coefs.lowPass(x, y1[c]); },
                           [&](int, const float* const* in, float* const* out, int n, int frames) {
                               processOnePoleLowPassBatch(coefs, y1.data(), in, out, n, frames);
                           },
                           save, compare};
            expectSameAsPerSample(run);
        }
        {
            SCOPED_TRACE("high-pass");
            sKernelRun run{reset, [&](int c, int, float x) { return coefs.highPass(x, x1[c], y1[c]); },
                           [&](int, const float* const* in, float* const* out, int n, int frames) {
                               processOnePoleHighPassBatch(coefs, x1.data(), y1.data(), in, out, n, frames);
                           },
                           save, compare};
            expectSameAsPerSample(run);
        }
    }
}

TEST(BatchKernels, OnePoleCascadeGivesThePerSampleStages)
{
    cOnePoleCoeffs coefs;
    coefs.setFrequency(0.013f);
    // 0 and 7 stages are clamped to 1 and 4.
    for (int stages : {0, 1, 2, 3, 4, 7})
    {
        SCOPED_TRACE(std::to_string(stages) + " stages");
        // The reference loop needs the clamped number: 0 gives 1 and 7 gives 4. The batch kernel
        // is passed the raw number, so its own clamping is under test.
        const int used = std::clamp(stages, 1, kMaxOnePoleCascade);
        tLaneInputs y1, referenceY1, expectedBefore, actualBefore, referenceBefore;
        sKernelRun run{[&](int n) {
                           // Indexed by stage first and channel second, unlike the sample buffers.
                           // All rows exist even when fewer stages run, so the comparison also
                           // shows a kernel that writes to the state of an unused stage.
                           y1.assign(kMaxOnePoleCascade, std::vector<float>(static_cast<size_t>(n)));
                           expectedBefore.assign(static_cast<size_t>(n), std::vector<float>(kTotalFrames));
                           actualBefore = expectedBefore;
                       },
                       [&](int c, int k, float x) {
                           float stageIn = x;
                           float stageOut = x;
                           for (int s = 0; s < used; ++s)
                           {
                               // After the loop stageIn is the input of the last stage. With one
                               // stage that is x itself; with three it is the second stage's
                               // output.
                               stageIn = stageOut;
                               stageOut = coefs.lowPass(stageIn, y1[s][c]);
                           }
                           expectedBefore[c][k] = stageIn;
                           return stageOut;
                       },
                       [&](int first, const float* const* in, float* const* out, int n, int frames) {
                           // This second output is the signal before the last stage. With one
                           // stage it equals the input, which in the in-place run shares its
                           // memory with the output, so the kernel has to take the value before
                           // overwriting it.
                           const auto before = writePointers(actualBefore, first);
                           // writePointers is reused here for one pointer per stage. The offset
                           // stays 0 because these rows are counted in channels and not in frames.
                           const auto states = writePointers(y1, 0);
                           processOnePoleLowPassCascadeBatch(coefs, stages, states.data(), in, out, before.data(), n,
                                                             frames);
                       },
                       [&] {
                           referenceY1 = y1;
                           referenceBefore = expectedBefore;
                       },
                       [&] {
                           expectSameBits(referenceBefore, actualBefore);
                           expectSameBits(referenceY1, y1);
                       }};
        expectSameAsPerSample(run);
    }
}

TEST(BatchKernels, StateVariableLowPassGivesThePerSampleSamplesAndState)
{
    struct sSvfCase
    {
        const char* fName;
        float fFrequency;
        // Chooses the setter as well: -1 takes the frequency alone, while 0.05 and 1.5 go in as
        // the resonance.
        float fResonance; ///< below 0: setFrequency
    };
    const sSvfCase cases[] = {{"clamped high", 0.6f, -1.0f},
                              {"low", 0.001f, -1.0f},
                              {"resonant", 2000.0f / 96000.0f, 0.05f},
                              {"damped", 0.2f, 1.5f}};
    for (const sSvfCase& kase : cases)
    {
        SCOPED_TRACE(kase.fName);
        cSVFCoeffs coeffs;
        if (kase.fResonance < 0.0f)
            coeffs.setFrequency(kase.fFrequency);
        else
            coeffs.setFrequencyAndQ(kase.fFrequency, kase.fResonance);
        sStates<cSVFState> states;
        sKernelRun run{[&](int n) { states.reset(n); },
                       [&](int c, int, float x) { return states.fStates[c].processLowPass(coeffs, x); },
                       [&](int, const float* const* in, float* const* out, int n, int frames) {
                           processSVFLowPassBatch(coeffs, states.fStates.data(), in, out, n, frames);
                       },
                       [&] { states.save(); },
                       [&] {
                           // All four values of the state are checked, although the output is the
                           // low-pass alone. A kernel that skipped writing back band, high or
                           // notch would still give the right samples within a call.
                           for (size_t c = 0; c < states.fStates.size(); ++c)
                           {
                               expectSameBits(states.fReference[c].fLow, states.fStates[c].fLow, "low");
                               expectSameBits(states.fReference[c].fBand, states.fStates[c].fBand, "band");
                               expectSameBits(states.fReference[c].fHigh, states.fStates[c].fHigh, "high");
                               expectSameBits(states.fReference[c].fNotch, states.fStates[c].fNotch, "notch");
                           }
                       }};
        expectSameAsPerSample(run);
    }
}

namespace {

// Lines of different lengths per channel, shorter and longer than a call.
struct sLines
{
    // Held by pointer so that a line keeps its address while the vector grows.
    std::vector<std::unique_ptr<cFixedDelayLine>> fLines;

    // Builds new lines, so the batch run starts from fresh rings, at other addresses perhaps than
    // those of the reference run.
    void reset(int iChannels, bool iInterpolate)
    {
        fLines.clear();
        for (int c = 0; c < iChannels; ++c)
        {
            // One delay for each of up to eight channels. 1.2, 2 and 5.9 are much shorter than a
            // call of 64, so samples written in a call are read back within it; 63 and 64.5 lie on
            // either side of that length, and 480.37 spans many calls. All stay below the capacity
            // of 1024.
            static constexpr float kDelays[] = {1.2f, 480.37f, 63.0f, 70.6f, 2.0f, 64.5f, 5.9f, 200.0f};
            auto line = std::make_unique<cFixedDelayLine>();
            line->setCapacity(1024);
            line->setDelay(kDelays[c % std::size(kDelays)], iInterpolate, 0);
            fLines.push_back(std::move(line));
        }
    }
    // The two kernels take arrays of different pointer types, the derived line or its base, and
    // the conversion happens on push_back. The array is a temporary: data() holds until the end of
    // the call expression it is written in.
    template <typename tLine>
    std::vector<tLine*> pointers()
    {
        std::vector<tLine*> result;
        for (auto& line : fLines)
            result.push_back(line.get());
        return result;
    }
};

} // namespace

TEST(BatchKernels, DelayLinesGiveThePerSampleReadsAndKeepTheirRings)
{
    for (bool interpolate : {false, true})
    {
        SCOPED_TRACE(interpolate ? "fractional" : "whole samples");
        sLines lines;
        std::vector<std::vector<float>> referenceRings;
        std::vector<float> referenceX1, referenceY1;
        std::vector<ptrdiff_t> referenceCursors;
        sKernelRun run{[&](int n) { lines.reset(n, interpolate); },
                       [&](int c, int, float x) {
                           cFixedDelayLine& line = *lines.fLines[c];
                           // The read must come before the write, because both use the cursor's
                           // slot: it holds the sample written one trip round the ring ago, and x
                           // then replaces it. Only after that may the cursor advance.
                           const float out = interpolate ? line.readInterpolated() : *line.fCursor;
                           *line.fCursor = x;
                           line.advance();
                           return out;
                       },
                       [&](int, const float* const* in, float* const* out, int n, int frames) {
                           if (interpolate)
                               processFractionalDelayBatch(lines.pointers<cFixedDelayLine>().data(), in, out, n,
                                                           frames);
                           else
                               processDelayBatch(lines.pointers<cFixedDelayLineBase<float>>().data(), in, out, n,
                                                 frames);
                       },
                       [&] {
                           // The save runs again for each signal, channel count and buffer mode
                           // and appends below, so entries of the previous combination have to go
                           // first.
                           referenceRings.clear();
                           referenceCursors.clear();
                           referenceX1.clear();
                           referenceY1.clear();
                           for (auto& line : lines.fLines)
                           {
                               referenceRings.emplace_back(line->fBuffer, line->fBuffer + line->fLength);
                               // Kept as an offset from the buffer's start, since the batch run
                               // has newly allocated rings and raw pointers could not be compared.
                               referenceCursors.push_back(line->fCursor - line->fBuffer);
                               referenceX1.push_back(line->fAllPassX1);
                               referenceY1.push_back(line->fAllPassY1);
                           }
                       },
                       [&] {
                           for (size_t c = 0; c < lines.fLines.size(); ++c)
                           {
                               const cFixedDelayLine& line = *lines.fLines[c];
                               EXPECT_EQ(referenceCursors[c], line.fCursor - line.fBuffer) << "channel " << c;
                               // The whole ring is compared, not just the part read so far. A
                               // kernel that stored a wrong sample to be read only after the
                               // signal ends is still caught. This comparison is by value, so
                               // zeros of either sign count as equal.
                               EXPECT_EQ(referenceRings[c],
                                         std::vector<float>(line.fBuffer, line.fBuffer + line.fLength))
                                   << "channel " << c;
                               expectSameBits(referenceX1[c], line.fAllPassX1, "x1");
                               expectSameBits(referenceY1[c], line.fAllPassY1, "y1");
                           }
                       }};
        expectSameAsPerSample(run);
    }
}

namespace {

template <typename F>
void runInFreshThread(F iFunction)
{
    std::thread worker(iFunction);
    worker.join();
}

} // namespace

TEST(BatchKernels, LfoOfEveryShapeGivesThePerTickValues)
{
    std::vector<tLfoShape> shapes = {lfoSine, lfoRandomHold, lfoRandom};
    // Indices 0 to 6 in both polarities add 14 shapes to the three above, 17 in all. Higher
    // indices would give back the random shape passed as the last argument.
    for (int index = 0; index < 7; ++index)
        for (bool inverted : {false, true})
            shapes.push_back(lfoShapeForIndex(index, inverted, lfoRandomHold));
    // The first increment moves the phase only from 0.1 to about 0.228 over 2048 ticks, so it
    // never wraps. 0.37 wraps every two or three ticks, and 2.3 passes more than one whole period
    // in a single tick.
    for (float increment : {3.0f / 48000.0f, 0.37f, 2.3f})
    {
        for (size_t s = 0; s < shapes.size(); ++s)
        {
            SCOPED_TRACE("shape " + std::to_string(s) + ", increment " + std::to_string(increment));
            cLfo reference;
            reference.fShape = shapes[s];
            reference.fIncrement = increment;
            reference.setPhase(0.1f);
            // Copied after the phase is set and before any tick, so both oscillators start from
            // identical phase and shape state.
            cLfo batch = reference;
            std::vector<float> expected(kTotalFrames), actual(kTotalFrames);
            // The random shapes draw from a per-thread generator seeded alike in every thread.
            runInFreshThread([&] {
                for (float& value : expected)
                    value = oscillatorTick(reference);
            });
            // All pieces run in one thread, so the generator's draws carry on across calls. A
            // second thread separate from the reference's is needed for them to start again at the
            // seed; in a shared one the batch would get the later draws.
            runInFreshThread([&] { inPieces([&](int first, int frames) { oscillatorBatch(batch, &actual[first], frames); }); });
            expectSameBits({expected}, {actual});
            expectSameBits(reference.fPhase, batch.fPhase, "phase");
            expectSameBits(reference.fShapeState[0], batch.fShapeState[0], "shape state 0");
            expectSameBits(reference.fShapeState[1], batch.fShapeState[1], "shape state 1");
        }
    }
}

TEST(BatchKernels, RampSmootherGivesThePerCallOutputsAndChanges)
{
    struct sRampCase
    {
        const char* fName;
        int32_t fSteps;
        float fMaxStep;
        std::vector<float> fTargets; ///< one per call of 64 frames, then per call of 5
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A ramp takes its steps plus one samples. The 200-step ramp to 1 needs 201, so at 64 frames a
    // call it ends 9 samples into the fourth; the one to -0.5 gets 128 samples and is turned round
    // midway. The 3-step ramp ends inside even a 5-frame call. At most 0.1 a sample, the way to 10
    // takes about 100 samples, more than the 63 steps asked for.
    const sRampCase cases[] = {{"long ramps", 200, 1000000.0f, {0.0f, 1.0f, 1.0f, 1.0f, 1.0f, -0.5f, -0.5f, 0.25f}},
                               {"short ramps", 3, 1000000.0f, {0.0f, 1.0f, 1.0f, 0.0f, 0.0f}},
                               {"limited step", 63, 0.1f, {0.0f, 10.0f, 10.0f, -3.0f, -3.0f}},
                               {"too small to ramp", 64, 1000000.0f, {0.0f, 0.001f, 0.001f}},
                               {"not a number", 64, 1000000.0f, {0.0f, nan, nan, 1.0f, 1.0f}}};
    for (const sRampCase& kase : cases)
    {
        for (int frames : {64, 5})
        {
            SCOPED_TRACE(std::string(kase.fName) + ", " + std::to_string(frames) + " frames a call");
            cRampSmoother reference;
            reference.fSteps = kase.fSteps;
            reference.fMaxStep = kase.fMaxStep;
            cRampSmoother batch = reference;
            for (float target : kase.fTargets)
            {
                std::vector<float> expected(static_cast<size_t>(frames)), actual(expected.size());
                bool expectedChange = false;
                // process stands on the left of the or, so it runs for each sample even once a
                // change has been seen. The other way round, the first change would stop the
                // reference from advancing.
                for (float& value : expected)
                    expectedChange = reference.process(&value, target) || expectedChange;
                // The batch returns one flag for the whole call: whether any of its samples
                // reported a change.
                EXPECT_EQ(expectedChange, rampSmootherBatch(batch, target, actual.data(), frames));
                expectSameBits({expected}, {actual});
                expectSameBits(reference.fOutput, batch.fOutput, "output");
                // Position and count are checked after each target, so a ramp that is still under
                // way at the end of a call must be resumable at the same step.
                EXPECT_EQ(reference.fPosition, batch.fPosition);
                EXPECT_EQ(reference.fCount, batch.fCount);
            }
        }
    }
}

TEST(BatchKernels, NothingIsAllocatedOnTheAudioPath)
{
    // Five channels, one more than a group of four float lanes, so the path for a leftover channel
    // is counted too.
    constexpr int kChannels = 5;
    tLaneInputs io = makeInput(kNoise, kChannels);
    // Both pointer lists refer to io, so the kernels below run in place, each on the output of the
    // one before. The sample values do not matter here.
    const auto in = readPointers(io, 0);
    const auto out = writePointers(io, 0);
    cBiquadCoefs biquad;
    CalcBiquadCoefs(biquad, kBiquadPeakingDb, 0.05f, 1.0f, 6.0f);
    cBiquadState biquadStates[kChannels];
    cLinkwitzRileyCoefs split;
    CalcLinkwitzRileyCoefs(split, 1000.0f, 48000.0f);
    cLinkwitzRileySplitter splitters[kChannels];
    tLaneInputs high = io;
    const auto highOut = writePointers(high, 0);
    cSVFCoeffs svf;
    svf.setFrequency(0.1f);
    cSVFState svfStates[kChannels];
    cOnePoleCoeffs onePole;
    onePole.setFrequency(0.01f);
    float x1[kChannels] = {}, y1[kChannels] = {};
    cFixedDelayLine lines[kChannels];
    cFixedDelayLine* linePointers[kChannels];
    cFixedDelayLineBase<float>* basePointers[kChannels];
    for (int c = 0; c < kChannels; ++c)
    {
        lines[c].setCapacity(256);
        // The same five lines go to both delay kernels, once through base pointers and once
        // through their own type.
        lines[c].setDelay(100.5f, true, 0);
        linePointers[c] = &lines[c];
        basePointers[c] = &lines[c];
    }
    cLfo lfo;
    cRampSmoother ramp;
    float values[Block::kBatchFrames];

    // Opened after all the set-up, since the vectors, pointer lists and delay buffers above
    // allocate. From here to the count only kernel calls run, on arrays that already exist.
    PevrelTest::AllocationScope scope;
    processBiquadBatch(biquad, biquadStates, in.data(), out.data(), kChannels, Block::kBatchFrames);
    processLinkwitzRileyBatch(split, splitters, in.data(), out.data(), highOut.data(), kChannels, Block::kBatchFrames);
    processSVFLowPassBatch(svf, svfStates, in.data(), out.data(), kChannels, Block::kBatchFrames);
    processOnePoleLowPassBatch(onePole, y1, in.data(), out.data(), kChannels, Block::kBatchFrames);
    processOnePoleHighPassBatch(onePole, x1, y1, in.data(), out.data(), kChannels, Block::kBatchFrames);
    processDelayBatch(basePointers, in.data(), out.data(), kChannels, Block::kBatchFrames);
    processFractionalDelayBatch(linePointers, in.data(), out.data(), kChannels, Block::kBatchFrames);
    oscillatorBatch(lfo, values, Block::kBatchFrames);
    rampSmootherBatch(ramp, 0.5f, values, Block::kBatchFrames);
    EXPECT_EQ(0u, scope.count());
}
