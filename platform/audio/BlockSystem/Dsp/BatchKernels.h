#pragma once
// Whole-batch forms of the per-sample filters and delay reads of the DSP
// toolkit. The recurrences are latency-bound: each sample of a channel waits
// for the previous one. These kernels run independent channels side by side,
// four to an SSE register on x86-64 (two for the Linkwitz-Riley pair, which
// runs in double precision), so a stereo or four-channel batch costs about
// what one channel costs per sample.
//
// Each kernel gives exactly the samples and the final state that the
// per-sample member it replaces gives when called channel after channel,
// frame after frame: the same operations in the same precision and order
// per channel, the denormal flush included (the build keeps -ffp-contract=off
// and no fast math). Without SSE2, and for a single channel, the kernels run
// those per-sample members themselves; the choice is made at compile time.
//
// Called on the owning block's audio thread; the caller owns every state,
// line and buffer. Nothing here allocates, locks or throws. Input and output
// channels may be the same buffer (in place); any other overlap between
// channels is not allowed. Any number of channels and frames (0 does nothing).
#include <cstdint>

#include "BlockSystem/Dsp/DspPrimitives.h"
#include "BlockSystem/Dsp/FilterDesign.h"
#include "BlockSystem/Dsp/FixedDelayLine.h"

/// True when the kernels below run channels in SSE lanes in this build.
bool batchKernelsUseSse();

/// oOutput[c][k] := ioStates[c].process(iCoefs, iInput[c][k]) for every
/// channel c and frame k; one coefficient record for all channels.
void processBiquadBatch(const cBiquadCoefs& iCoefs, cBiquadState* ioStates, const float* const* iInput,
                        float* const* oOutput, int iChannels, int iFrames);

/// ioStates[c].process(iCoefs, iInput[c][k], &oLow[c][k], &oHigh[c][k]) for
/// every channel and frame (the high band negated, as the splitter gives it),
/// channels two at a time. oLow may be the input.
void processLinkwitzRileyBatch(const cLinkwitzRileyCoefs& iCoefs, cLinkwitzRileySplitter* ioStates,
                               const float* const* iInput, float* const* oLow, float* const* oHigh, int iChannels,
                               int iFrames);

/// iCoefs.lowPass(iInput[c][k], ioY1[c]) for every channel and frame;
/// ioY1[c] is the channel's y1.
void processOnePoleLowPassBatch(const cOnePoleCoeffs& iCoefs, float* ioY1, const float* const* iInput,
                                float* const* oOutput, int iChannels, int iFrames);

/// iCoefs.highPass(iInput[c][k], ioX1[c], ioY1[c]) for every channel and frame.
void processOnePoleHighPassBatch(const cOnePoleCoeffs& iCoefs, float* ioX1, float* ioY1, const float* const* iInput,
                                 float* const* oOutput, int iChannels, int iFrames);

/// Largest stage count of processOnePoleLowPassCascadeBatch.
constexpr int kMaxOnePoleCascade = 4;

/// iStages low-pass one-poles in series on every channel (iStages clamped to
/// 1 .. kMaxOnePoleCascade): per frame, stage s filters the output of stage
/// s - 1 with iCoefs.lowPass and y1 ioStageY1[s][c]. oLast gets the last
/// stage's output, oBeforeLast its input (the channel's input for one
/// stage). The stages of a frame run together, so each stage's recurrence
/// overlaps the others'. oLast may be the input.
void processOnePoleLowPassCascadeBatch(const cOnePoleCoeffs& iCoefs, int iStages, float* const* ioStageY1,
                                       const float* const* iInput, float* const* oLast, float* const* oBeforeLast,
                                       int iChannels, int iFrames);

/// ioStates[c].processLowPass(iCoeffs, iInput[c][k]) for every channel and
/// frame; high, band and notch are left in the states as that call leaves them.
void processSVFLowPassBatch(const cSVFCoeffs& iCoeffs, cSVFState* ioStates, const float* const* iInput,
                            float* const* oOutput, int iChannels, int iFrames);

/// The read-first pattern on line c for every frame: out := *fCursor;
/// *fCursor := in; advance(). Lines may differ in length; a line shorter than
/// the batch delivers what it was given earlier in the same call. Every line
/// must have had setCapacity.
void processDelayBatch(cFixedDelayLineBase<float>* const* ioLines, const float* const* iInput, float* const* oOutput,
                       int iChannels, int iFrames);

/// The read-first pattern through the all-pass on line c for every frame:
/// out := readInterpolated(); *fCursor := in; advance(). Each line keeps its
/// own length and coefficient.
void processFractionalDelayBatch(cFixedDelayLine* const* ioLines, const float* const* iInput, float* const* oOutput,
                                 int iChannels, int iFrames);

/// oValues[k] := oscillatorTick(ioLfo) for k = 0 .. iFrames - 1. The sine,
/// cosine and triangle shapes are evaluated four phases at a time; any other
/// shape is called phase by phase in order, so stateful shapes see the same
/// calls.
void oscillatorBatch(cLfo& ioLfo, float* oValues, int iFrames);

/// oValues[k] := the output of ioSmoother.process(.., iTarget) for k = 0 ..
/// iFrames - 1. Returns true when any of those calls would have returned true.
bool rampSmootherBatch(cRampSmoother& ioSmoother, float iTarget, float* oValues, int iFrames);
