#pragma once
// The kit-piece voices' tone stages, in the order a channel runs them: a
// 12-band peaking EQ whose gains follow an envelope, a drive, one of the
// filter types (state-variable, four-pole cascades, one-pole) whose cutoff
// follows key, velocity, XMod and the filter envelope, and last the HiLo
// pair (one-pole low-pass, then the high-pass taken off it) together with
// the amplitude values.
//
// A voice owns one cAEKPFilterRamp and two cAEKPEQSet records; each of its
// channels owns its filter, EQ and HiLo states. The main channel runs one
// lane, a channel pair four (A left, A right, B left, B right) with the same
// coefficients. Everything here runs on the audio thread of the voice's
// engine: no allocation, no lock, no exception. Settings arrive as plain
// values (the voice copies them from its slot once per batch), and values
// out of their 0..1 ranges are clamped so that no setting can make a state
// infinite or NaN.
#include <cstdint>

#include "BlockSystem/Dsp/DspPrimitives.h"
#include "BlockSystem/Dsp/FilterDesign.h"
#include "HXSampler/KPSlotParams.h"

namespace Block {

/// Frames per batch of the kit-piece engine.
constexpr int kKPBatchFrames = 64;
/// Filter coefficient entries per batch (one per update step of 2 frames).
constexpr int kKPFilterRampEntries = 32;
/// EQ envelope values per batch (one per 8 frames).
constexpr int kKPEQGroups = 8;
/// Amplitude values per batch (one per 2 frames).
constexpr int kKPAmpValues = 32;

/// The filter update step in frames from the engine's FilterEnvUpdateRate:
/// clamped to 2..64, since the ramp holds one entry per two frames.
int ClampFilterUpdateStep(int iStep);

/// The filter settings of a slot as the voice reads them for one batch.
struct sAEKPFilterSettings
{
    int fType = 0;              ///< Filter_Type, truncated
    float fCutoff = 0.5f;       ///< Filter_Cutoff, 0..1
    float fXMod2Cutoff = 0.5f;  ///< 0.5 = no XMod
    float fKey2Cutoff = 0.5f;   ///< 0.5 = no key tracking
    float fVel2Cutoff = 0.5f;   ///< 0.5 = no velocity tracking
    float fResonance = 0.0f;    ///< 0..1
    float fDrive = 0.0f;        ///< 0..1, 0 = no drive
    float fEnvAmount = 0.5f;    ///< FilterEnv_Amount
    float fSampleRate = 44100.0f;
};

/// The family a filter type belongs to.
enum eAEKPFilterFamily : int
{
    kKPFilterNone = 0,   ///< any other type: unfiltered (the drive still applies)
    kKPFilterSVF2x = 1,  ///< 0..4: 2x state-variable (4 poles for type 1)
    kKPFilterSVF1x = 2,  ///< 20..25: 1x state-variable (4 poles for 21, 25)
    kKPFilterOnePole = 3 ///< 30, 31
};
eAEKPFilterFamily FilterFamilyOf(int iType);

/// A slot's filter settings as they stand (Filter_Type truncated).
sAEKPFilterSettings FilterSettingsOf(const cAEKPSlotParams& iSlot);

/// The normalised cutoff (cycles per sample) for filter envelope value E,
/// the engine's smoothed XMod, envelope depth A, key-tracking note n and
/// velocity v (0..1): g = (2 key - 1)(n - 84) + (c' + E A amount) 120 +
/// (2 vel - 1) 120 v + 12 clamped to 12..132 (a NaN g counts as 12), then
/// min(440 2^((g - 69) / 12) / rate, 0.4999).
float FilterCutoff(float iEnvValue, float iXMod, float iEnvDepth, int iNote, float iVelocity,
                   const sAEKPFilterSettings& iSettings);

/// Damping of types 0..4 at a resonance (clamped to 0..1): type 1 has its
/// own law (0.2 at full resonance), the others 1.3492136 (1 - r) + 0.065.
float FilterDamping2x(int iType, float iResonance);
/// Damping of types 20..25: 2 (1 - r)^2, r clamped to 0..1.
float FilterDamping1x(float iResonance);

/// The voice's filter coefficients for one batch: entry k serves the frames
/// k L .. k L + L - 1 for a power-of-two step L, entry 0 every frame for
/// any other L. Between batches the last entry is the next ramp's start,
/// and the damping of types 0..4 glides by at most 0.015 per batch.
struct cAEKPFilterRamp
{
    cSVFCoeffs fSVFRamp[kKPFilterRampEntries];
    cOnePoleCoeffs fOnePoleRamp[kKPFilterRampEntries];
    float fSmoothedDamping = -1.0f; ///< -1: unset
    int fLastFilterType = -1;
    bool fFirstUpdate = true;       ///< the next update computes its own start
    int fType = 0;                  ///< the type of the last update
    int fShift = 1;                 ///< frame >> shift = entry; -1: entry 0 only
    int fEntries = 32;              ///< 64 / L of the last update

    /// Back to the constructed state (a starting voice).
    void Reset();
    /// The coefficients for this batch from the U = 64 / L filter envelope
    /// values (L = ClampFilterUpdateStep(iStep)).
    void Update(const sAEKPFilterSettings& iSettings, int iStep, const float* iEnvValues, float iXMod,
                float iEnvDepth, int iNote, float iVelocity);
    /// The entry that serves a frame of the batch.
    int EntryOf(int iFrame) const { return fShift < 0 ? 0 : iFrame >> fShift; }
};

/// Filter state of one lane.
struct cAEKPFilterState
{
    cSVFCascade fSVF;       ///< fFirst alone for the two-pole types
    float fOnePoleX1 = 0.0f;
    float fOnePoleY1 = 0.0f;
};

/// Runs iLaneCount 64-frame lanes in place through the ramp's filter type,
/// lane k with state *ioStates[k]; unfiltered types leave them unchanged.
void ProcessFilterLanes(const cAEKPFilterRamp& iRamp, cAEKPFilterState* const* ioStates, float* const* ioLanes,
                        int iLaneCount);

/// The drive's gain k and make-up m for a drive d (clamped to 0..1).
struct cAEKPDrive
{
    float fK = 0.0f;
    float fMakeup = 1.0f;

    explicit cAEKPDrive(float iDrive);
    bool IsActive() const { return fK != 0.0f; }
    /// x := x (k + 1) / (|x| k + 1) m for 64 frames.
    void Apply(float* ioBuffer) const;
};

/// One EQ coefficient set of a voice. A band's corner reaches 20 Hz (lower
/// at a low pitch) at any rate: it designs and runs in double precision, where
/// single precision would move its response by a large part of itself
/// (BlockSystem/Dsp/FilterDesign.h).
struct cAEKPEQSet
{
    bool fActive[kKPEQBands] = {};
    cPreciseBiquadCoefs fCoefs[kKPEQBands];
    float fBaseGain[kKPEQBands] = {};
    float fAppliedGain[kKPEQBands] = {};

    /// Designs every band whose frequency is above 0 at frequency x iScale
    /// (Hz to cycles per sample, with the pitch factor), clamped to 0..0.49,
    /// and Q at least 0.01: a zero Q or a frequency at Nyquist would make
    /// the band's coefficients infinite.
    void Design(const sAEKPEQBand* iBands, float iScale);
};

/// EQ state of one lane.
struct cAEKPEQState
{
    cPreciseBiquadState fBands[kKPEQBands];
};

/// Runs iLaneCount lanes (lane k with state *ioStates[k]) through the
/// active bands; per group of 8 frames a band whose wanted gain
/// -(envelope value x base gain) differs from the applied one is redesigned
/// first, once for all lanes.
void ProcessEQLanes(cAEKPEQSet& ioSet, cAEKPEQState* const* ioStates, const float* iEnvValues,
                    float* const* ioLanes, int iLaneCount);

/// HiLo coefficients of a slot: active unless h is 1 and l is 0.
inline bool IsHiLoActive(float iLowPass, float iHighPass)
{
    return iLowPass != 1.0f || iHighPass != 0.0f;
}

/// Adds a main-channel buffer into a destination with its 32 amplitude
/// values through the HiLo pair (x = sample x amp, + 1e-9 on the first frame
/// of each group of four; y += (x - y) h; z += (y - z) l; out y - z); the
/// states are the channel's low-pass y' and tail z'.
void AddWithHiLo(const float* iInput, const float* iAmp, float iLowPass, float iHighPass, float& ioLow,
                 float& ioTail, float* ioDestination);
/// Adds the buffer times its amplitude values (one per two frames).
void AddWithAmp(const float* iInput, const float* iAmp, float* ioDestination);

} // namespace Block
