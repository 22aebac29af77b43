#pragma once
// One kit-piece slot's parameters: 127 model rows under
// prefix + slot name + "_" + parameter, and four mixer rows (_Level, _Pan,
// _Width, _Invert) per slot channel name, kept here in the converted form the
// voice engine reads: gains, pitch factors, envelope definitions with their
// phase steps, filter, EQ and note options, the channel routing and the mixer
// matrices. The object also holds the slot's kit-piece selection and its
// sample-loading walk.
//
// Threads and ownership: the engine makes one object per configured slot on
// the message thread and owns it; the slot configuration is shared and
// read-only. Row changes arrive through the construct information's first
// (queued) observer handle, so objectChanged, UpdateParameter, SetSampleRate
// and UpdateChannelMixer run on the audio thread between batches, and the
// voices read the public fields there without locks. The listener
// registrations are owned here and removed on destruction, so a destroyed
// object is never notified.
//
// Kit pieces: the audio thread only records wishes (UpdateKitPieceId stores a
// requested id; UpdateChannelMixer publishes new channel flags and marks them
// pending). Sample users and load requests are moved only by the message
// thread's idle pass (UpdateStacksPointer, the loading walk). The two threads
// share nothing but atomics.
//
// The audio path (UpdateParameter, SetSampleRate, UpdateKitPieceId,
// UpdateChannelMixer with a valid text) never allocates or locks; model values
// outside 0..1 never make a gain, coefficient or phase step non-finite.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "BlockSystem/BlockInterfaces.h"
#include "BlockSystem/ModelListeners.h"
#include "HXSampler/KPSlotRows.h"
#include "HXSampler/KitPieceConfig.h"
#include "HXSampler/OwnerCallbacks.h"
#include "HXShared/Envelope.h"
#include "Model/Observer.h"

class iSampleServices;
class iMultiSample;

namespace Block {

/// Rows every slot publishes before its channel rows (127; KPSlotRows.h).
constexpr int kKPSlotParamCount = kKPRowCount;
/// User id (row index) of the ChannelMixer text row (76).
constexpr int kKPChannelMixerParam = kKPRowChannelMixer;
/// Rows per slot channel name: _Level, _Pan, _Width, _Invert.
constexpr int kKPChannelRowsPerName = 4;
/// Kit-piece kinds: main, release, pedal-down layer, noises.
constexpr int kKPKinds = 4;
/// Channels of a stack alternative (close, overhead, room, 03 .. 08).
constexpr int kKPStackChannels = 9;
/// Mixer rows per table (stack channels 1..8 alternate between A and B).
constexpr int kKPMixerRows = 4;
/// EQ bands.
constexpr int kKPEQBands = 12;
/// Stacks a loading walk waits for at most.
constexpr int kKPMaxWalkEntries = 1024;
/// Stack queries one AdvanceLoadingWalk call makes for the engine.
constexpr int kKPWalkStepsPerIdle = 32;

/// Kit-piece kinds, also the index into the id arrays.
enum eKPKind
{
    kKPKindMain = 0,
    kKPKindRelease = 1,
    kKPKindPedalDown = 2,
    kKPKindNoises = 3
};

/// Name and default of a parameter row.
struct sKPSlotParamSpec
{
    const char* fName;
    float fDefault;
};
/// Row iIndex (0..126) of the table of slot parameters.
const sKPSlotParamSpec& kitPieceSlotParam(int iIndex);
/// Suffix and default of channel row k (0..3) of a channel name.
const sKPSlotParamSpec& kitPieceChannelRow(int iRow);

/// One mixer row: what one stack channel's left and right halves become.
struct sAEKPMixerRow
{
    /// fSign x FaderToGainBoost(_Level).
    float fGain = 1.0f;
    /// -1 .. 1.
    float fPan = 0.0f;
    /// -1 .. 1 (1 as recorded, 0 mono, -1 swapped).
    float fWidth = 1.0f;
    /// +1, or -1 with _Invert.
    float fSign = 1.0f;
    /// CalcPanWidthMatrix(fPan, fWidth) x fGain: left->left, right->left,
    /// left->right, right->right.
    alignas(16) float fMatrix[4] = {1.0f, 0.0f, 0.0f, 1.0f};
};

/// One EQ band as stored.
struct sAEKPEQBand
{
    /// 20 x 1000^v Hz, 0 = band off.
    float fFreq = 0.0f;
    float fGain = 0.0f;
    float fQ = 0.7f;
};

/// Segments of an envelope as its rows name them: the amplitude and filter
/// envelopes run attack, decay, sustain (its time is the hold) and release;
/// the pitch envelope a hold and a release.
enum eKPEnvSegment
{
    kKPAttack = 0,
    kKPDecay = 1,
    kKPSustain = 2,
    kKPRelease = 3,
    kKPPitchHold = 0,
    kKPPitchRelease = 1
};
/// Segments an envelope's rows describe at most.
constexpr int kKPEnvSegments = 4;

/// One segment's rows. Segment p of the envelope definition beside them
/// takes its phase step from fTime, its shape fShapes[p] from fCurve and
/// ends at fLevels[p + 1] = fLevel.
struct sAEKPEnvSegment
{
    /// Time knob 0..1, as the row holds it.
    float fTime = 0.0f;
    /// 0.00001 .. 0.99999 (0.5 = straight).
    float fCurve = 0.5f;
    /// In the envelope's own unit (amplitude: a gain).
    float fLevel = 1.0f;
};

/// One envelope's rows as stored: the amplitude, filter and pitch envelopes
/// alike, each using the parts its rows name. The definition the voices step
/// (sAEEnvelopeTable) is kept beside it in the slot.
struct sAEKPEnvelopeRows
{
    bool fEnable = false;
    /// Depth of the filter envelope (FilterEnv_Amount).
    float fAmount = 0.0f;
    /// Level of point 0 (FilterEnv_StartLevel; the pitch envelope's offset in
    /// octaves, PitchEnv_OffsetLevel, which it also holds through the hold).
    float fStartLevel = 0.0f;
    std::array<sAEKPEnvSegment, kKPEnvSegments> fSegments{};
    /// How much a soft note takes off the depth (FilterEnv_Vel2Amount,
    /// PitchEnv_VelSens).
    float fVel2Amount = 0.0f;
    /// How much a soft note lengthens the attack (AmpEnv_Vel2Attack,
    /// FilterEnv_Vel2Attack).
    float fVel2Attack = 0.0f;

    /// The attack's time knob for a note of velocity iVelocity (0..1), before
    /// it is clamped to 0..1.
    float attackKnob(float iVelocity) const
    {
        return fSegments[kKPAttack].fTime + (1.0f - iVelocity) * fVel2Attack;
    }
    /// The depth for a velocity iVelocity (0..1): 1 at full velocity.
    float depth(float iVelocity) const
    {
        return 1.0f - fVel2Amount * (1.0f - iVelocity);
    }
};

class cAEKPSlotParams final : public Model::iObserver
{
public:
    /// Publishes and binds the rows of iSlot for iChannelNames (at most eight
    /// get a mixer entry) and applies the model's current values. iOwner
    /// outlives this object. Message thread. Throws what the model throws
    /// and xKWFormatException "Invalid Channel-Mixer" for a stored mixer
    /// text naming a source above 16.
    cAEKPSlotParams(std::shared_ptr<const cAEKPSlot> iSlot, const cConstructInfo& iInfo, iOwnerCallbacks& iOwner,
                    const std::vector<std::string>& iChannelNames);
    /// Gives every sample user back (message thread, after the audio thread
    /// let go of the object). The owner is not told.
    ~cAEKPSlotParams() override;
    cAEKPSlotParams(const cAEKPSlotParams&) = delete;
    cAEKPSlotParams& operator=(const cAEKPSlotParams&) = delete;

    /// "SampleRate": SetSampleRate; user id 76: UpdateChannelMixer; any
    /// other row: UpdateParameter with the current rate and the row's value.
    void objectChanged(int32_t iObjectId, int32_t iUserId) override;
    /// Rate-dependent forms (a rate that is not positive and finite counts as
    /// 44100). Audio thread.
    void SetSampleRate(float iRate);
    /// Stores row iIndex's value v and what depends on it (iIndex below 127:
    /// parameter rows; from 127 on: channel rows). Audio thread.
    void UpdateParameter(float iRate, int32_t iIndex, float iValue);
    /// Rebuilds the routing from the ChannelMixer text and publishes the new
    /// stack-channel flags for the next idle pass. Throws xKWFormatException
    /// "Invalid Channel-Mixer" (columns before the bad one keep their new
    /// routing, the flags stay as they were). Audio thread.
    void UpdateChannelMixer();

    // ---- Kit-piece selection and loading -----------------------------------
    /// Records integer part of iValue as the requested id of kind iKind.
    /// Audio thread; no users move.
    void UpdateKitPieceId(int32_t iKind, float iValue);
    /// Moves this slot's users of kind iKind to the stacks of its requested
    /// id with the channel mask iMask (null: return at once when requested
    /// and current id agree and no channel flags are pending, else use the
    /// current flags): users and load requests go to the new stacks before
    /// the old ones lose theirs, then the requested id becomes current and
    /// the owner hears StacksChanged. Pending channel flags are applied to
    /// every kind first. Message thread only.
    void UpdateStacksPointer(int32_t iKind, const int32_t* iMask = nullptr);
    /// Applies channel flags published by UpdateChannelMixer, once, to every
    /// kind. Message thread only; UpdateStacksPointer calls it.
    void ApplyPendingChannelMask();
    /// A new walk over the (kind, stroke) stacks of the requested ids, at
    /// most kKPMaxWalkEntries. Message thread.
    void StartLoadingWalk();
    /// Queries at most iSteps stacks not yet found loaded; reports loaded
    /// entries and entries of the walk. Message thread.
    void AdvanceLoadingWalk(int32_t iSteps, int32_t& oLoaded, int32_t& oTotal);

    int32_t getRequestedKitPieceId(int32_t iKind) const
    {
        return fRequestedKitPieceIds[iKind].load(std::memory_order_acquire);
    }
    int32_t getKitPieceId(int32_t iKind) const { return fKitPieceIds[iKind].load(std::memory_order_acquire); }
    bool isStackChannelUsed(int32_t iChannel) const
    {
        return fStackChannelUsed[iChannel].load(std::memory_order_relaxed) != 0;
    }
    const cAEKPSlot& getSlot() const { return *fSlot; }
    /// Model id of row iIndex (parameter rows, then channel rows).
    int32_t getRowId(int32_t iIndex) const { return fRowIds[iIndex]; }
    int32_t getRowCount() const { return static_cast<int32_t>(fRowIds.size()); }

    // ---- Identity ----------------------------------------------------------
    std::shared_ptr<Model::iStore> fModel;
    std::string fPrefix;
    /// 127, then one more for each channel row created.
    int32_t fParamCount = kKPSlotParamCount;
    int32_t fSampleRateId = -1;
    std::shared_ptr<const cAEKPSlot> fSlot;
    std::shared_ptr<iSampleServices> fSampleServices;
    iOwnerCallbacks* fOwner;

    // ---- Kit pieces (ids written with atomic stores; 0 = none) ------------
    std::array<std::atomic<int32_t>, kKPKinds> fRequestedKitPieceIds{};
    std::array<std::atomic<int32_t>, kKPKinds> fKitPieceIds{};
    /// Per stack channel, not 0 while the routing uses it; written by
    /// UpdateChannelMixer, read by the voices and by the idle pass.
    std::array<std::atomic<int32_t>, kKPStackChannels> fStackChannelUsed{};
    /// Set by UpdateChannelMixer when fStackChannelUsed changed; cleared by
    /// the idle pass that applies it.
    std::atomic<bool> fChannelMaskPending{false};
    /// Loading walk: entries, those found loaded, per entry found loaded.
    int32_t fLoadTotal = 0;
    int32_t fLoadDone = 0;
    std::array<uint8_t, kKPMaxWalkEntries> fLoadDoneFlags{};

    // ---- Stored parameters (audio thread) ----------------------------------
    float fReleaseKPGain = 0.0f;
    float fPedalDownKPGain = 0.0f;
    float fNoisesKPGain = 0.0f;
    bool fSolo = false;
    bool fMute = false;
    float fLevel = 1.0f;
    float fMicBalance = 0.5f;
    bool fEnvFiltersEnable = false;
    bool fResponseEnable = false;
    bool fPitchEnable = false;
    float fPitchSemitones = 0.0f;
    float fPitchCourse = 0.0f;
    float fPitchOHRoomOffset = 0.0f;
    /// PitchEnv_Enable, _OffsetLevel (as fStartLevel), _Hold, _Release (the
    /// times of kKPPitchHold and kKPPitchRelease), _Curve (kKPPitchRelease's
    /// curve), _VelSens (as fVel2Amount).
    sAEKPEnvelopeRows fPitchEnvRows{.fEnable = true};
    /// AmpEnv_Enable, the time, curve and level rows of each segment, and
    /// _Vel2Attack; the levels through the fader law but _ReleaseLevel.
    sAEKPEnvelopeRows fAmpEnvRows{
        .fSegments = {{{0.0f, 0.5f, 1.0f}, {0.0f, 0.5f, 1.0f}, {1.0f, 0.5f, 1.0f}, {1.0f, 0.5f, 0.0f}}}};
    float fKey2Volume = 0.5f;
    bool fFilterEnable = false;
    float fFilterType = 0.0f;
    float fFilterCutoff = 0.5f;
    float fFilterXMod2Cutoff = 0.5f;
    float fFilterKey2Cutoff = 0.5f;
    float fFilterVel2Cutoff = 0.5f;
    float fFilterResonance = 0.0f;
    float fFilterDrive = 0.0f;
    /// FilterEnv_Enable, _Amount, _StartLevel, the time, curve and level rows
    /// of each segment, _Vel2Amount and _Vel2Attack.
    sAEKPEnvelopeRows fFilterEnvRows{.fEnable = true,
                                     .fAmount = 0.5f,
                                     .fStartLevel = 0.5f,
                                     .fSegments = {{{0.0f, 0.5f, 1.0f},
                                                    {0.5f, 0.5f, 0.5f},
                                                    {1.0f, 0.5f, 0.5f},
                                                    {1.0f, 0.5f, 0.0f}}}};
    bool fFilterHiLoEnable = false;
    /// Hz.
    float fFilterHiLoLoFreq = 20.0f;
    float fFilterHiLoHiFreq = 20000.0f;
    bool fNoteOffMode = false;
    /// Seconds, at least 0.000001.
    float fMuteTime = 0.06f;
    float fHalfMuteTime = 0.24f;
    float fLongerCrossFadeForStrongLowKeys = 0.0f;
    float fAmpByVelMin = 0.0f;
    float fAmpByVelMax = 1.0f;
    float fAmpByVelCurve = 0.5f;
    float fLayerByVelMin = 0.0f;
    float fLayerByVelMax = 1.0f;
    float fLayerByVelCurve = 0.5f;
    int32_t fNoteTranspose = 0;
    int32_t fDisableReleaseFromKey = 128;
    int32_t fNoteRangeLow = 0;
    int32_t fNoteRangeHigh = 127;
    float fSoftPedalAmount = 0.5f;
    int32_t fTrigStyle = 0;
    bool fUseAlts = true;
    bool fEQEnable = false;
    /// EQ_Band<n>_Freq, _Gain, _Q as fEQBand[n - 1].
    std::array<sAEKPEQBand, kKPEQBands> fEQBand{};
    /// 1.0 or 0.0.
    float fEQEnvEnable = 0.0f;
    float fEQEnvInitialLevel = 0.0f;
    float fEQEnvReleaseTime = 0.0f;
    float fEQEnvReleaseLevel = 0.0f;
    float fEQEnvCurve = 0.5f;

    // ---- Converted forms ----------------------------------------------------
    std::array<sAEKPMixerRow, kKPMixerRows> fMixerA{};
    std::array<sAEKPMixerRow, kKPMixerRows> fMixerB{};
    /// Per slot column (0 "MonoMix", then the _L/_R columns) its source, -1 none.
    std::array<int32_t, kKPSlotChannels> fSourceChannel{};
    /// Per slot column its output channel (the slot's channel map).
    std::array<int32_t, kKPSlotChannels> fOutputChannel{};
    /// Per source its first output channel, -1 none (never -1 while the
    /// source has extra outputs).
    std::array<int32_t, kKPSlotChannels> fPrimaryOutput{};
    /// Per source further output channels, ended by -1.
    std::array<std::array<int32_t, kKPSlotChannels + 1>, kKPSlotChannels> fExtraOutputs{};
    /// At least one stack channel is used.
    bool fAnyChannelUsed = true;
    float fPitchFactor = 1.0f;
    float fRoomPitchFactor = 1.0f;
    float fHiLoLowPassCoeff = 1.0f;
    float fHiLoHighPassCoeff = 0.0f;
    /// 1 - e^(-2 pi min(40 / rate, 0.49999)).
    float fMixSmoothCoeff = 0.0f;
    /// Fade per sample of a muted / choked voice: 2 / (rate x time).
    float fMuteStep = 0.0f;
    float fHalfMuteStep = 0.0f;
    int32_t fRateShiftSemitones = 0;
    float fRateShiftFactor = 1.0f;
    sAEEnvelopeTable fPitchEnv;
    sAEEnvelopeTable fEQEnv;
    sAEEnvelopeTable fAmpEnv;
    sAEEnvelopeTable fFilterEnv;
    /// Peak point of fAmpEnv found by the voices; -1 = to be found again.
    int32_t fAmpSustainCache = -1;
    float fSampleRate = 44100.0f;

private:
    struct sWalkEntry
    {
        int32_t fKind;
        int32_t fKitPieceId;
        int32_t fStrokeKey;
    };

    void bindRow(const std::string& iKey, float iDefault, bool iText, const std::string& iSetName, int32_t iUserId);
    void storeChannelRow(int32_t iRow, float iValue);
    void updatePitchFactors();
    void updateHiLo(float iRate);
    void updateMuteSteps(float iRate);
    void updateEnvelopeSteps(float iRate);
    void updateEnvelopeIndexes();
    std::shared_ptr<iMultiSample> findStack(int32_t iKitPieceId, int32_t iStrokeKey) const;
    /// Users of kind iKind from the current id (held mask) to iTarget (iMask).
    void moveUsers(int32_t iKind, int32_t iTarget, const std::array<int32_t, kKPStackChannels>& iMask,
                   bool iTellOwner);

    Model::tObserverHandlePtr fHandle;
    bool fInSet = false;
    bool fInState = false;
    std::vector<int32_t> fRowIds;
    /// Per kind the channel mask under which this slot's users and load
    /// requests are held at the stacks of the current id. Message thread.
    std::array<std::array<int32_t, kKPStackChannels>, kKPKinds> fHeldMask{};
    std::vector<sWalkEntry> fWalk;
    /// Declared last: removed first, before anything a notification touches.
    cModelListenerSet fListeners;
};

} // namespace Block
