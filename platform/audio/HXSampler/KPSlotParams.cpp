/*
 * Turns the rows of one kit-piece slot, kept as keys in the model's store, into ready-made values
 * for rendering: pitch factors, filter coefficients, envelope and mute steps, mixer matrices and
 * output routing. The constructor binds each row, which applies its value at once; later changes
 * come in through objectChanged. A number goes on to UpdateParameter, whose table entry stores it
 * and names the derived values to recompute; the mixer text goes to UpdateChannelMixer. The sample
 * rate is applied before the first row is bound, since the follow-ups need it.
 */
#include "HXSampler/KPSlotParams.h"
#include "HXSampler/KPSlotRows.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>

#include "BlockSystem/ParamBinding.h"
#include "LogUtils/KWException.h"
#include "LogUtils/Trace.h"
#include "Model/FaderLaw.h"
#include "Model/Store.h"
#include "SampleServices/SampleServices.h"
#include "SampleStacks/MultiSample.h"
#include "Samplers/BasicSamplerSlot.h"
#include "Samplers/SamplerBlock.h"

namespace Block {

namespace {

constexpr float kMaxNyquistShare = 0.49999f;
constexpr float kFallbackRate = 44100.0f;
constexpr float kCurveLow = 0.00001f;
constexpr float kCurveHigh = 0.99999f;
// Mute times end up in a divisor in updateMuteSteps, so 0 must not get through.
constexpr float kShortestMuteTime = 0.000001f;
/// 2^64 and 2^-64 bound every pitch factor: far beyond any useful transposition.
constexpr float kMaxPitchOctaves = 64.0f;

constexpr float kLevelDefault = std::bit_cast<float>(0x3F420B21u);
constexpr float kCurveDefault = std::bit_cast<float>(0x3CFEF53Eu);
constexpr float kEQEnvLevelDefault = std::bit_cast<float>(0x3F2AAAABu);

// The order is the one storeChannelRow switches on. The defaults give pan 0, width 1 and no
// inversion.
const sKPSlotParamSpec kChannelRows[kKPChannelRowsPerName] = {
    {"_Level", 0.5f}, {"_Pan", 0.5f}, {"_Width", 1.0f}, {"_Invert", 0.0f}};

/// A knob for a law that is only defined on 0..1 (NaN counts as 0).
float unit(float iValue)
{
    // std::clamp would hand a NaN straight through, as both its comparisons are false.
    return std::isnan(iValue) ? 0.0f : std::clamp(iValue, 0.0f, 1.0f);
}

float curve(float iValue)
{
    return std::isnan(iValue) ? 0.5f : std::clamp(iValue, kCurveLow, kCurveHigh);
}

bool isOn(float iValue)
{
    return iValue >= 0.5f;
}

/// 20 Hz .. 20 kHz.
float knobToFrequency(float iValue)
{
    // Equal knob steps multiply the frequency: 0.5 gives 20 x 31.6, about 632 Hz.
    return 20.0f * std::pow(1000.0f, unit(iValue));
}

float usableRate(float iRate)
{
    return (std::isfinite(iRate) && iRate > 0.0f) ? iRate : kFallbackRate;
}

/// 2^iOctaves, bounded so the factor stays finite and non-zero.
float octavesToFactor(float iOctaves)
{
    if (std::isnan(iOctaves))
        return 1.0f;
    return std::exp2(std::clamp(iOctaves, -kMaxPitchOctaves, kMaxPitchOctaves));
}

// One-pole coefficient 1 - e^(-2 pi f / rate), a share of the remaining distance per frame: 20 Hz
// at 44100 gives about 0.00285. The cap on f / rate keeps it below about 0.957.
float onePoleFor(float iFrequency, float iRate)
{
    return 1.0f - std::exp(-2.0f * float(M_PI) * std::min(iFrequency / iRate, kMaxNyquistShare));
}

float timeStep(float iKnob, float iLow, float iHigh, float iStepsPerSecond)
{
    return envelopeTimeToStep(unit(iKnob), iLow, iHigh, iStepsPerSecond);
}

/// The decimal integer at the start of [iBegin, iEnd) as atoi reads it, 0
/// when there is none; saturated.
int32_t leadingInt(const char* iBegin, const char* iEnd)
{
    // Stops at the first character that is not a digit: "-12x" gives -12 and "x" gives 0.
    const char* at = iBegin;
    const bool negative = at < iEnd && *at == '-';
    if (at < iEnd && (*at == '-' || *at == '+'))
        ++at;
    int64_t value = 0;
    // The cap at 2^32 keeps the 64-bit product from overflowing on long digit runs, yet lies
    // outside int32_t, so the clamp below still saturates.
    for (; at < iEnd && *at >= '0' && *at <= '9'; ++at)
        value = std::min<int64_t>(value * 10 + (*at - '0'), int64_t(1) << 32);
    value = negative ? -value : value;
    return int32_t(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

void setEnvelope(sAEEnvelopeTable& oTable, int32_t iCount, int32_t iIndex)
{
    oTable.fCount = iCount;
    oTable.fSustainIndex = iIndex;
    oTable.fReleaseIndex = iIndex;
    oTable.fStepScale = 1.0f;
}

// ---- The slot parameter rows --------------------------------------------
// KPSlotRows.h lists them; here each becomes a name, a default, a store and
// a follow-up. Stores name these converters.

using P = cAEKPSlotParams;
using tStore = void (*)(P&, float);

/// What a stored row moves besides its own field.
enum class eFollow : uint8_t
{
    kNone,
    kSolo,           ///< the owner recounts the soloed slots
    kPitchAndHiLo,   ///< pitch factors and Hi/Lo filter
    kPitch,          ///< pitch factors
    kEnvelopeSteps,  ///< every envelope's phase steps
    kHiLo,           ///< the Hi/Lo filter's coefficients
    kEnvelopeIndexes,///< sustain and release points
    kMuteSteps,      ///< mute and half-mute fades
    kAmpPeak,        ///< the voices look for the amplitude envelope's peak again
};

struct sRow
{
    sKPSlotParamSpec fSpec;
    tStore fStore;
    eFollow fFollow = eFollow::kNone;
};

/// -1 .. 1 from 0 .. 1.
float bipolar(float iValue)
{
    return 2.0f * iValue - 1.0f;
}

float muteTime(float iValue)
{
    return iValue >= kShortestMuteTime ? iValue : kShortestMuteTime;
}

/// 0 switches the band off.
float eqFrequency(float iValue)
{
    return iValue > 0.0f ? knobToFrequency(iValue) : 0.0f;
}

// 2/3 is the zero point: 0 gives -1 and 1 gives 0.5.
float eqEnvLevel(float iValue)
{
    return (iValue - 2.0f / 3.0f) * 1.5f;
}

/// An envelope's rows and the definition the voices step.
struct sEnvelopeAt
{
    sAEKPEnvelopeRows& fRows;
    sAEEnvelopeTable& fTable;
};

sEnvelopeAt pitchEnv(P& ioSlot)
{
    return {ioSlot.fPitchEnvRows, ioSlot.fPitchEnv};
}

sEnvelopeAt ampEnv(P& ioSlot)
{
    return {ioSlot.fAmpEnvRows, ioSlot.fAmpEnv};
}

sEnvelopeAt filterEnv(P& ioSlot)
{
    return {ioSlot.fFilterEnvRows, ioSlot.fFilterEnv};
}

/// A segment's curve, kept as the row and as the segment's shape.
void storeCurve(sEnvelopeAt ioEnv, int iSegment, float v)
{
    ioEnv.fRows.fSegments[iSegment].fCurve = ioEnv.fTable.fShapes[iSegment] = curve(v);
}

/// The level a segment ends at, kept as the row and as the next point's level.
void storeEndLevel(sEnvelopeAt ioEnv, int iSegment, float iLevel)
{
    // Segment i runs from point i to point i + 1; point 0 is left to storeStartLevel.
    ioEnv.fRows.fSegments[iSegment].fLevel = ioEnv.fTable.fLevels[iSegment + 1] = iLevel;
}

void storeStartLevel(sEnvelopeAt ioEnv, float iLevel)
{
    ioEnv.fRows.fStartLevel = ioEnv.fTable.fLevels[0] = iLevel;
}

/// The pitch envelope starts at its offset and holds it through the hold.
void storePitchEnvOffset(P& ioSlot, float v)
{
    // 0 to 1 becomes -2 to 2, with 0.5 at 0. Points 0 and 1 get the same level, which keeps the
    // hold segment flat.
    ioSlot.fPitchEnvRows.fStartLevel = 4.0f * v - 2.0f;
    ioSlot.fPitchEnv.fLevels[0] = ioSlot.fPitchEnvRows.fStartLevel;
    ioSlot.fPitchEnv.fLevels[1] = ioSlot.fPitchEnvRows.fStartLevel;
}

void storeRateShift(P& ioSlot, float v)
{
    // The middle gives 0 and a factor of 1; the ends reach -12 and 12, which give 0.5 and 2.
    ioSlot.fRateShiftSemitones = std::clamp(saturatingIntPart(25.0f * v - 12.5f), -12, 12);
    ioSlot.fRateShiftFactor = std::exp2(float(ioSlot.fRateShiftSemitones) / 12.0f);
}

#define PEVREL_KP_ROW(iName, iDefault, iFollow, ...)                                                                  \
    sRow{{#iName, iDefault},                                                                                          \
         []([[maybe_unused]] P& ioSlot, [[maybe_unused]] float v) { __VA_ARGS__; },                                   \
         eFollow::iFollow},

constexpr auto kRows = std::to_array<sRow>({PEVREL_KP_SLOT_ROWS(PEVREL_KP_ROW)});

#undef PEVREL_KP_ROW

static_assert(kRows.size() == kKPSlotParamCount, "one table row per row id");

} // namespace

const sKPSlotParamSpec& kitPieceSlotParam(int iIndex)
{
    // An index outside the table throws std::out_of_range, while kitPieceChannelRow clamps its
    // row.
    return kRows.at(static_cast<std::size_t>(iIndex)).fSpec;
}

const sKPSlotParamSpec& kitPieceChannelRow(int iRow)
{
    return kChannelRows[std::clamp(iRow, 0, kKPChannelRowsPerName - 1)];
}

// iOwner is called back while this runs: setting the sample rate asks it for
// GetFilterEnvUpdateRate, so it must be able to answer before the slot exists in full.
cAEKPSlotParams::cAEKPSlotParams(std::shared_ptr<const cAEKPSlot> iSlot, const cConstructInfo& iInfo,
                                 iOwnerCallbacks& iOwner, const std::vector<std::string>& iChannelNames)
    : fModel(iInfo.fModel), fPrefix(iInfo.fParamPrefix), fSlot(std::move(iSlot)), fSampleServices(iInfo.fGlobals),
      fOwner(&iOwner), fHandle(iInfo.fFirstObserverHandle), fInSet(iInfo.fInSet), fInState(iInfo.fInState)
{
    // Routing, flags and the fixed parts of the envelopes come first, so the
    // rows applied below (the mixer text among them) work on them and keep
    // the model's values.
    for (int j = 0; j < kKPSlotChannels; ++j)
    {
        fSourceChannel[j] = j;
        fOutputChannel[j] = fSlot->fChannelMap[j];
        fPrimaryOutput[j] = -1;
        fExtraOutputs[j].fill(-1);
    }
    for (auto& flag : fStackChannelUsed)
        flag.store(1, std::memory_order_relaxed);
    for (auto& mask : fHeldMask)
        mask.fill(1);
    for (auto& row : fMixerA)
        CalcPanWidthMatrix(0.0f, 1.0f, row.fMatrix);
    for (auto& row : fMixerB)
        CalcPanWidthMatrix(0.0f, 1.0f, row.fMatrix);
    setEnvelope(fPitchEnv, 3, 2);
    fPitchEnv.fShapes[0] = 0.5f;
    setEnvelope(fEQEnv, 2, 1);
    fEQEnv.fShapes[0] = 0.5f;
    setEnvelope(fAmpEnv, 5, 4);
    setEnvelope(fFilterEnv, 5, 4);
    fWalk.reserve(kKPMaxWalkEntries);

    fSampleRateId = fModel->nameToId("SampleRate");
    if (fSampleRateId != -1)
    {
        // The rate listens with user id 0, which is a row's index too; objectChanged tells them
        // apart by testing the object id first.
        fListeners.listen(fModel, fHandle, fSampleRateId, 0, this, false);
        objectChanged(fSampleRateId, -1);
    }
    else
        SetSampleRate(fSampleRate);

    const std::string slotKey = fPrefix + fSlot->fName + "_";
    const std::string slotSet = fPrefix + fSlot->fName;
    fRowIds.reserve(kKPSlotParamCount + kKPChannelRowsPerName * iChannelNames.size());
    for (int index = 0; index < kKPSlotParamCount; ++index)
    {
        const sKPSlotParamSpec& spec = kitPieceSlotParam(index);
        bindRow(slotKey + spec.fName, spec.fDefault, index == kKPChannelMixerParam, slotSet, index);
    }
    for (const std::string& name : iChannelNames)
        for (const sKPSlotParamSpec& row : kChannelRows)
        {
            // User ids run on by one per row, so storeChannelRow can split an id back into name
            // and row by division.
            bindRow(slotKey + name + row.fName, row.fDefault, false, slotSet + "_" + name, fParamCount);
            ++fParamCount;
        }

    // No sample user is held yet, so the mixer text's flags need no move.
    if (fChannelMaskPending.exchange(false))
        for (auto& mask : fHeldMask)
            for (int c = 0; c < kKPStackChannels; ++c)
                mask[c] = fStackChannelUsed[c].load(std::memory_order_relaxed);
}

cAEKPSlotParams::~cAEKPSlotParams()
{
    // Listening ends first, so no change can reach the slot while it gives up its sample users.
    fListeners.removeAll();
    for (int32_t kind = 0; kind < kKPKinds; ++kind)
    {
        const int32_t requested = fRequestedKitPieceIds[kind].load();
        if (requested != 0 || fKitPieceIds[kind].load() != 0)
        {
            if (isTraceEnabled())
                tracePrintf("UpdateKitPieceId from %d to %d", requested, 0);
            fRequestedKitPieceIds[kind].store(0);
        }
        // The owner may already be half destroyed: it is not told.
        if (fKitPieceIds[kind].load() != 0)
            moveUsers(kind, 0, fHeldMask[kind], false);
    }
}

void cAEKPSlotParams::bindRow(const std::string& iKey, float iDefault, bool iText, const std::string& iSetName,
                              int32_t iUserId)
{
    Model::iStore& store = *fModel;
    const int32_t id = iText ? findOrCreateStringKey(store, iKey, "") : findOrCreateKey(store, iKey, iDefault, false);
    // The id must be listed before objectChanged runs, because UpdateChannelMixer finds the mixer
    // text through fRowIds.
    fRowIds.push_back(id);
    fListeners.listen(fModel, fHandle, id, iUserId, this, false);
    objectChanged(id, iUserId);
    registerNewParam(store, fInSet, iSetName, iKey, iText ? kNoDefault : iDefault, fInState);
    if (iText)
        findOrCreateStringKey(store, iKey + ".Default", "");
}

void cAEKPSlotParams::objectChanged(int32_t iObjectId, int32_t iUserId)
{
    if (iObjectId == fSampleRateId)
        SetSampleRate(fModel->getFloat(fSampleRateId));
    else if (iUserId == kKPChannelMixerParam)
    {
        // Delivered on the audio thread: a refused text is traced and the
        // batch goes on.
        try
        {
            UpdateChannelMixer();
        }
        catch (const std::exception& e)
        {
            tracePrintf("%s%s_ChannelMixer: %s", fPrefix.c_str(), fSlot->fName.c_str(), e.what());
        }
    }
    else
    {
        // Read afresh from the store, so a row's follow-up uses the current rate even if the slot
        // has not been told of it yet.
        const float rate = fSampleRateId == -1 ? fSampleRate : fModel->getFloat(fSampleRateId);
        UpdateParameter(rate, iUserId, fModel->getFloat(iObjectId));
    }
}

void cAEKPSlotParams::SetSampleRate(float iRate)
{
    fSampleRate = iRate;
    updateMuteSteps(iRate);
    // A rate of 0 (or none) gives the fastest glide rather than a division by 0.
    const float share = (std::isfinite(iRate) && iRate > 0.0f) ? 40.0f / iRate : kMaxNyquistShare;
    fMixSmoothCoeff = 1.0f - std::exp(-2.0f * float(M_PI) * std::min(share, kMaxNyquistShare));
    updateEnvelopeSteps(iRate);
    updateHiLo(iRate);
}

void cAEKPSlotParams::UpdateParameter(float iRate, int32_t iIndex, float iValue)
{
    if (iIndex < 0)
        return;
    if (iIndex >= kKPSlotParamCount)
    {
        storeChannelRow(iIndex - kKPSlotParamCount, iValue);
        return;
    }
    const sRow& row = kRows[static_cast<std::size_t>(iIndex)];
    // Stored first, because the follow-ups compute from the stored fields.
    row.fStore(*this, iValue);
    switch (row.fFollow)
    {
    case eFollow::kSolo:
        fOwner->SoloChanged();
        break;
    case eFollow::kPitchAndHiLo:
        updatePitchFactors();
        updateHiLo(iRate);
        break;
    case eFollow::kPitch:
        updatePitchFactors();
        break;
    case eFollow::kEnvelopeSteps:
        updateEnvelopeSteps(iRate);
        break;
    case eFollow::kHiLo:
        updateHiLo(iRate);
        break;
    case eFollow::kEnvelopeIndexes:
        updateEnvelopeIndexes();
        break;
    case eFollow::kMuteSteps:
        updateMuteSteps(iRate);
        break;
    case eFollow::kAmpPeak:
        fAmpSustainCache = -1;
        break;
    case eFollow::kNone:
        break;
    }
}

void cAEKPSlotParams::storeChannelRow(int32_t iRow, float iValue)
{
    // Names alternate between the two mixers: 0 is fMixerA[0], 1 is fMixerB[0], 2 is fMixerA[1].
    // With four rows per name, row 9 is the pan of name 2.
    const int32_t name = iRow / kKPChannelRowsPerName;
    if (iRow < 0 || name >= 2 * kKPMixerRows)
        return;
    sAEKPMixerRow& row = (name % 2 == 0 ? fMixerA : fMixerB)[name / 2];
    switch (iRow % kKPChannelRowsPerName)
    {
    case 0:
        // The gain carries the polarity as its sign, so moving the fader keeps an inversion.
        row.fGain = FaderToGainBoost(unit(iValue)) * row.fSign;
        break;
    case 1:
        row.fPan = 2.0f * unit(iValue) - 1.0f;
        break;
    case 2:
        row.fWidth = 2.0f * unit(iValue) - 1.0f;
        break;
    default:
        row.fSign = iValue > 0.5f ? -1.0f : 1.0f;
        // Only the sign changes: a gain of 0.8 becomes -0.8 when inverted and 0.8 again
        // afterwards.
        row.fGain = std::fabs(row.fGain) * row.fSign;
        break;
    }
    // Rebuilt from pan and width on each call, so the gain is applied once and does not pile up
    // over updates.
    CalcPanWidthMatrix(row.fPan, row.fWidth, row.fMatrix);
    for (float& element : row.fMatrix)
        element *= row.fGain;
}

void cAEKPSlotParams::updatePitchFactors()
{
    // Everything adds up in octaves: 12 semitones with a course of 1 make 2 octaves, a factor of
    // 4.
    const float semitoneOctaves = fPitchSemitones / 12.0f;
    if (fEnvFiltersEnable && fPitchEnable)
    {
        fPitchFactor = octavesToFactor(fPitchCourse + semitoneOctaves);
        fRoomPitchFactor = octavesToFactor(fPitchCourse + fPitchOHRoomOffset + semitoneOctaves);
    }
    else
        fPitchFactor = fRoomPitchFactor = octavesToFactor(semitoneOctaves);
}

void cAEKPSlotParams::updateHiLo(float iRate)
{
    if (fEnvFiltersEnable && fFilterHiLoEnable)
    {
        const float rate = usableRate(iRate);
        // Taking the larger frequency keeps the low-pass at or above the high-pass when Lo is set
        // higher than Hi.
        fHiLoLowPassCoeff = onePoleFor(std::max(fFilterHiLoLoFreq, fFilterHiLoHiFreq), rate);
        fHiLoHighPassCoeff = onePoleFor(fFilterHiLoLoFreq, rate);
    }
    else
    {
        // With h = 1 the low-pass gives y = x, and with l = 0 the high-pass state no longer moves;
        // sAEKPMixArgs uses the same pair for the HiLo off.
        fHiLoLowPassCoeff = 1.0f;
        fHiLoHighPassCoeff = 0.0f;
    }
}

void cAEKPSlotParams::updateMuteSteps(float iRate)
{
    const float rate = usableRate(iRate);
    // One step covers two frames of a fade over a range of 1: at 44100 and 0.01 s it is 2 / 441,
    // about 0.0045, so 220.5 steps span the 441 frames.
    fMuteStep = 2.0f / (rate * fMuteTime);
    fHalfMuteStep = 2.0f / (rate * fHalfMuteTime);
}

void cAEKPSlotParams::updateEnvelopeSteps(float iRate)
{
    // A rate that is no number makes every segment instant, as a rate of 0 does.
    const float rate = std::isfinite(iRate) ? iRate : 0.0f;
    // Pitch and EQ envelopes advance once per eight frames, the amplitude envelope once per two
    // and the filter envelope at the owner's interval; each step is sized for its own pace.
    const float perEight = rate / 8.0f;
    const auto& pitch = fPitchEnvRows.fSegments;
    fPitchEnv.fSteps[kKPPitchHold] = timeStep(pitch[kKPPitchHold].fTime, 0.0f, 0.5f, perEight);
    fPitchEnv.fSteps[kKPPitchRelease] = timeStep(pitch[kKPPitchRelease].fTime, 0.0f, 10.0f, perEight);
    fEQEnv.fSteps[0] = timeStep(fEQEnvReleaseTime, 0.0f, 5.0f, perEight);

    static constexpr float kLow[kKPEnvSegments] = {0.0f, 0.005f, 0.005f, 0.005f};
    static constexpr float kHigh[kKPEnvSegments] = {7.0f, 7.0f, 7.0f, 15.0f};
    // The lower bound prevents a division by 0 below.
    const int32_t filterStep = std::clamp(fOwner->GetFilterEnvUpdateRate(), 1, 64);
    const float stepsPerSecond[2] = {rate / 2.0f, rate / float(filterStep)};
    const sAEKPEnvelopeRows* const rows[2] = {&fAmpEnvRows, &fFilterEnvRows};
    sAEEnvelopeTable* const tables[2] = {&fAmpEnv, &fFilterEnv};
    for (int e = 0; e < 2; ++e)
        for (int p = 0; p < kKPEnvSegments; ++p)
            tables[e]->fSteps[p] = timeStep(rows[e]->fSegments[p].fTime, kLow[p], kHigh[p], stepsPerSecond[e]);
}

void cAEKPSlotParams::updateEnvelopeIndexes()
{
    // Four segments join points 0 to 4, so 4 is the end of the envelope and 3 the start of its
    // last segment.
    const int32_t index = fNoteOffMode ? 3 : 4;
    fAmpEnv.fSustainIndex = fAmpEnv.fReleaseIndex = index;
    fFilterEnv.fSustainIndex = fFilterEnv.fReleaseIndex = index;
}

// Works in three passes: the text becomes one source number per column, the columns become each
// source's primary and extra outputs, and the sources become the stack channel flags.
void cAEKPSlotParams::UpdateChannelMixer()
{
    // The text is read into a fixed buffer: the audio path allocates nothing.
    char text[256];
    const int32_t id = fRowIds.size() > std::size_t(kKPChannelMixerParam) ? fRowIds[kKPChannelMixerParam] : -1;
    // One byte stays free for the terminator. The length is then measured again, in case the text
    // holds a zero byte earlier.
    int32_t length = id == -1 ? 0 : fModel->copyString(id, text, 255);
    length = std::clamp(length, 0, 255);
    text[length] = '\0';
    length = int32_t(std::strlen(text));

    // An empty text routes each channel to its own column.
    if (length == 0)
        for (int j = 0; j < kKPSlotChannels; ++j)
            fSourceChannel[j] = j;
    else
    {
        fSourceChannel.fill(-1);
        int column = 0;
        const char* token = text;
        // A space ends a number: "2 -1 5 " sets the first three columns to 2, -1 and 5, and the
        // rest stay at -1, no source.
        for (const char* at = text; *at != '\0' && column < kKPSlotChannels; ++at)
        {
            if (*at != ' ')
                continue;
            if (at != token)
                fSourceChannel[column++] = leadingInt(token, at);
            token = at + 1;
        }
    }

    for (int s = 0; s < kKPSlotChannels; ++s)
    {
        fPrimaryOutput[s] = -1;
        fExtraOutputs[s].fill(-1);
    }
    std::array<int32_t, kKPStackChannels> flags{};
    for (int j = 0; j < kKPSlotChannels; ++j)
    {
        const int32_t s = fSourceChannel[j];
        if (s == -1)
            continue;
        if (s < -1 || s >= kKPSlotChannels)
            PEVREL_THROW(xKWFormatException("Invalid Channel-Mixer"));
        // A column without output adds no destination; an earlier one stays
        // the primary, so a source never has extras without a primary.
        const int32_t output = fOutputChannel[j];
        // The latest output becomes the primary and the one before moves to the first free extra:
        // outputs 4, 6 and 8 leave primary 8 with extras 4 and 6.
        if (output != -1)
        {
            if (fPrimaryOutput[s] != -1)
            {
                auto& extras = fExtraOutputs[s];
                *std::find(extras.begin(), extras.end(), -1) = fPrimaryOutput[s];
            }
            fPrimaryOutput[s] = output;
        }
        // Source 0 belongs to stack channel 0, and after it two sources share a channel: 1 and 2
        // give 1, 3 and 4 give 2. A column without output still sets its flag.
        flags[s == 0 ? 0 : (s - 1) / 2 + 1] = 1;
    }

    bool changed = false;
    bool any = false;
    for (int c = 0; c < kKPStackChannels; ++c)
    {
        // Compared before the store below overwrites the old flag. The release store of
        // fChannelMaskPending at the end publishes these relaxed flags to a thread that takes it
        // with acquire order.
        changed |= fStackChannelUsed[c].load(std::memory_order_relaxed) != flags[c];
        fStackChannelUsed[c].store(flags[c], std::memory_order_relaxed);
        any |= flags[c] != 0;
    }
    fAnyChannelUsed = any;
    // Users move on the message thread's next idle pass.
    if (changed)
        fChannelMaskPending.store(true, std::memory_order_release);
}

} // namespace Block
