#pragma once
// One voice of the basic sampler: plays a slot's sample from a start offset
// inside a batch at the slot's rate and play mode (forward or reverse once,
// forward loop, ping-pong loop), with the velocity gain, the slot's optional
// amplitude envelope (cAEEnvelope), fades at the sample's edges and the loop
// seam, the loop extension (a looped sample keeps decaying as the unlooped
// one would), four-point Catmull-Rom interpolation and the slot's 2x2 level
// matrix into a stereo pair.
//
// Threads: the block owns its voices and uses them on the audio thread only;
// a voice points at a slot of the same block. Nothing here allocates, locks
// or throws. Every read stays within the slot's checked channels: frames
// past the end read as the last frame, and a voice that runs before frame 0
// stops.
#include <cstdint>

#include "HXShared/Envelope.h"

namespace Block {

class cBasicSamplerSlot;

class cBasicSamplerVoice
{
public:
    /// Refreshes the slot and starts playing it at frame iStartOffset
    /// (0..63) of the current batch. Nothing starts (false) when the slot has
    /// no sample of at least 4 frames, all four levels are 0 or the rate is
    /// not finite; a voice that was playing then keeps playing.
    bool start(cBasicSamplerSlot& ioSlot, int iStartOffset, int iVelocity, int iNote);
    /// Adds this batch (from the start offset to frame 63) into the outputs,
    /// which may be the same buffer. Returns whether the voice was active.
    bool render(float* ioLeft, float* ioRight);
    /// render() taken one frame at a time through every check: the
    /// reference the runs of render() must equal bit for bit (tests).
    bool renderReference(float* ioLeft, float* ioRight);
    /// Ends the voice at once.
    void stop() { fActive = false; }
    /// Releases the envelope (note-off with the slot's gate flag, controller
    /// 123): it heads for its end from the current level.
    void release();

    bool isActive() const { return fActive; }
    /// The envelope's gate is held (false without an envelope).
    bool isGateHeld() const { return fEnvelopeOn && fEnvelope.isGateHeld(); }
    int getNote() const { return fNote; }
    cBasicSamplerSlot* getSlot() const { return fSlot; }
    int32_t getPosition() const { return fPosition; }
    float getFraction() const { return fFraction; }
    float getVelocityGain() const { return fVelocityGain; }
    const cAEEnvelope& getEnvelope() const { return fEnvelope; }

private:
    /// Frame iIndex of a channel of iLength frames; past the end: the last.
    static float frameAt(const float* iChannel, int32_t iIndex, int32_t iLength)
    {
        return iChannel[iIndex < iLength ? iIndex : iLength - 1];
    }
    /// What a batch reads from the slot, and the sample indexes whose
    /// frames take none of the edge or seam fades.
    struct sBatch;
    struct sRun;
    bool beginBatch(sBatch& oBatch);
    /// Frame iFrame at the current position through every check, then
    /// one step; false when the voice stopped.
    bool renderFrame(const sBatch& iBatch, float iGain, int iFrame, float* ioLeft, float* ioRight);
    /// Whether the current position starts a run, and which.
    bool findRun(const sBatch& iBatch, sRun& oRun) const;
    /// A run's position, frames and stages (renderRun()).
    template <bool tBackwards, bool tEnvelope>
    class cRunPlayer;
    /// Frames from iFrame while the position stays in the run; returns the
    /// frame after the last one played (the voice may have stopped).
    template <bool tBackwards, bool tEnvelope>
    int renderRun(const sBatch& iBatch, const sRun& iRun, cAEEnvelopeStepper& ioStepper, int iFrame, float* ioLeft,
                  float* ioRight);
    bool renderBatch(float* ioLeft, float* ioRight, bool iRuns);
    void advance(float iRate);

    cBasicSamplerSlot* fSlot = nullptr;
    int32_t fPosition = 0;
    float fFraction = 0.0f;
    int32_t fStartOffset = 0;
    int32_t fNote = 0;
    bool fActive = false;
    bool fEnvelopeOn = false;
    cAEEnvelope fEnvelope;
    /// The stepper's curve at the end of the last batch render() played,
    /// handed to the next batch's stepper while the envelope and the slot's
    /// table stay as they were (the slot's refresh count fKeptRefreshes), so
    /// its first step is a step of the curve like any other.
    sAEEnvelopeCurve fKeptCurve;
    uint32_t fKeptRefreshes = 0;
    bool fCurveKept = false;
    float fVelocityGain = 1.0f;
    bool fReverse = false;
    bool fLoop = false;
    bool fPingPong = false;
    int32_t fLoopLength = 0;
};

/// Whether the voices' eight-frame passes may run in AVX2 lanes where the
/// processor has them (the default). Off, those frames go four at a time in
/// SSE2 lanes, as on a processor without AVX2: tests use it to hold both
/// passes to the frame-by-frame reference on one machine.
void setBasicSamplerAvx2Allowed(bool iAllowed);

} // namespace Block
