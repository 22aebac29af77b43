#pragma once
// One stream of a kit-piece voice: a sample source read through a 1024-frame
// two-channel cache and resampled with a 256-phase Catmull-Rom interpolator,
// four output frames at a time, at a step that follows the voice's rate and
// the pitch factor of each 8-frame group.
//
// A voice owns its streams; they run on the engine's audio thread only. The
// interpolation table is process-wide and built once (the first caller
// builds it, every later one reads it; the engine asks for it while it is
// constructed, so the audio thread only reads). Refills ask the source's
// loader for the frames ahead and read what is there: never a wait, a lock,
// an allocation or an exception here.
#include <cstdint>

#include "SamplePlayback/SampleDataSupplier.h"

namespace Block {

/// Frames per cache channel.
constexpr int kKPCacheFrames = 1024;
/// Interpolation phases per frame.
constexpr int kKPInterpolationPhases = 256;
/// Largest source step per output frame.
constexpr float kKPMaxStep = 16.0f;

/// Row k holds the weights, for t = k / 256, of the samples at -1, 0, +1 and
/// +2 around the read point: -0.5 t (1 - t)^2, 1.5 t^3 - 2.5 t^2 + 1,
/// -1.5 t^3 + 2 t^2 + 0.5 t, 0.5 t^3 - 0.5 t^2 (double precision, stored
/// as float). Built once for the process (std::call_once).
const float (*KitInterpolationTable())[4];

class cAEKPSampleStream
{
public:
    /// 1 / output rate (1/44100 for a rate that is not positive); detaches
    /// the source and empties the cache.
    void SetOutputRate(float iRate);
    /// Attaches a source (null: none) so that its frame 0 sounds iOffset
    /// output frames into the batch at the given rate; a changed source
    /// swaps one user from the old to the new and empties the cache.
    void AttachSource(iAESampleDataSupplier* iSource, double iRate, int32_t iOffset);
    /// Gives the source's user back.
    void Detach() { AttachSource(nullptr, 1.0, 0); }
    /// A source is attached and the position is before its end.
    bool IsPlaying() const { return fSource != nullptr && fPosition < fSource->GetLength(); }
    /// Detaches a source whose position reached its end.
    void DetachAtEnd()
    {
        if (fSource != nullptr && fPosition >= fSource->GetLength())
            Detach();
    }

    /// Makes the cache cover iCount frames from iFirst, keeping what it
    /// holds from iFirst on; a source that delivers nothing ends the refill
    /// with zeros.
    void FillCache(int32_t iFirst, int32_t iCount);

    /// Both channels for 64 frames at iRate with the pitch factor of each
    /// 8-frame group; advances the position.
    void ResampleStereo(double iRate, const float* iPitch, float* oLeft, float* oRight);
    /// ResampleStereo() group by group through the scalar interpolator: the
    /// reference its SSE path must equal bit for bit (tests).
    void ResampleStereoReference(double iRate, const float* iPitch, float* oLeft, float* oRight);
    /// ResampleStereo()'s batch mixed to mono in one pass (refilling the
    /// cache where it would): group g of four frames is l (1 - b) a + r b a,
    /// with a and b gliding from iGains[g] and iBalances[g] toward
    /// iGains[g + 1] and iBalances[g + 1] in quarters (17 values each),
    /// stored, or with iAdd added to what the output holds (output + mix).
    void ResampleMonoMixInto(double iRate, const float* iPitch, const float* iGains, const float* iBalances,
                             float* ioOutput, bool iAdd);
    /// A and B at A's position and rate into four lanes (A left, A right,
    /// B left, B right); B's position then follows A's.
    static void ResampleStereoPair(cAEKPSampleStream& ioA, cAEKPSampleStream& ioB, double iRate, const float* iPitch,
                                   float* const* oLanes);

    float fInvOutputRate = 1.0f / 44100.0f;
    int32_t fPosition = 0;      ///< source frames
    float fFraction = 0.0f;     ///< 1/256 frames, 0 <= value < 256
    iAESampleDataSupplier* fSource = nullptr;
    int32_t fCacheStart = 0;
    int32_t fCacheCount = 0;
    alignas(16) float fCache[2][kKPCacheFrames];

private:
    /// Source frames per output frame, at most 16 (float products, so a
    /// unity rate at equal rates is exactly 1).
    float stepFor(double iRate, float iPitch) const;
    float stepAt(double iRate, float iPitch, float iSourceRate) const;
    float sourceRate() const;
    void resampleStereo(double iRate, const float* iPitch, float* oLeft, float* oRight, bool iReference);
    void ensureCached(int32_t iFirst, int32_t iLast);
    /// Four frames of both channels: w0 y-1 + w1 y0 + w2 y1 + w3 y2 with
    /// the weights of each frame's phase, summed left to right.
    void interpolate(const float (*iTable)[4], const int32_t* iIndex, const int32_t* iPhase, float* oLeft,
                     float* oRight) const;
    void interpolateReference(const int32_t* iIndex, const int32_t* iPhase, float* oLeft, float* oRight) const;
};

} // namespace Block
