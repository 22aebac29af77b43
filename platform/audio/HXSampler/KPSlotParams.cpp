#include "HXSampler/KPSlotParams.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <string_view>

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
constexpr float kShortestMuteTime = 0.000001f;
/// 2^64 and 2^-64 bound every pitch factor: far beyond any useful transposition.
constexpr float kMaxPitchOctaves = 64.0f;

constexpr float kLevelDefault = std::bit_cast<float>(0x3F420B21u);
constexpr float kCurveDefault = std::bit_cast<float>(0x3CFEF53Eu);
constexpr float kEQEnvLevelDefault = std::bit_cast<float>(0x3F2AAAABu);

const sKPSlotParamSpec kChannelRows[kKPChannelRowsPerName] = {
    {"_Level", 0.5f}, {"_Pan", 0.5f}, {"_Width", 1.0f}, {"_Invert", 0.0f}};

/// A knob for a law that is only defined on 0..1 (NaN counts as 0).
float unit(float iValue)
{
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
    const char* at = iBegin;
    const bool negative = at < iEnd && *at == '-';
    if (at < iEnd && (*at == '-' || *at == '+'))
        ++at;
    int64_t value = 0;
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
// One list gives each row its name, default, stored form and what else it
// moves; its order is the rows' user ids, which stored sessions rely on.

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
};

struct sRow
{
    sKPSlotParamSpec fSpec;
    tStore fStore;
    eFollow fFollow = eFollow::kNone;
};

void storeNothing(P&, float) {}
template <int32_t tKind> void storeKitPiece(P& ioSlot, float v) { ioSlot.UpdateKitPieceId(tKind, v); }
template <float P::*tField> void storeRaw(P& ioSlot, float v) { ioSlot.*tField = v; }
template <bool P::*tField> void storeSwitch(P& ioSlot, float v) { ioSlot.*tField = isOn(v); }
template <int32_t P::*tField> void storeInt(P& ioSlot, float v) { ioSlot.*tField = saturatingIntPart(v); }
template <float P::*tField> void storeBoost(P& ioSlot, float v) { ioSlot.*tField = FaderToGainBoost(unit(v)); }
template <float P::*tField> void storeBipolar(P& ioSlot, float v) { ioSlot.*tField = 2.0f * v - 1.0f; }
template <float P::*tField> void storeFrequency(P& ioSlot, float v) { ioSlot.*tField = knobToFrequency(v); }
template <float P::*tField> void storeMuteTime(P& ioSlot, float v)
{
    ioSlot.*tField = v >= kShortestMuteTime ? v : kShortestMuteTime;
}
/// A segment's curve, kept as the row and as the envelope's shape.
template <float P::*tField, sAEEnvelopeTable P::*tTable, int tPoint> void storeShape(P& ioSlot, float v)
{
    ioSlot.*tField = (ioSlot.*tTable).fShapes[tPoint] = curve(v);
}
/// A point's level as it stands, kept as the row and in the envelope.
template <float P::*tField, sAEEnvelopeTable P::*tTable, int tPoint> void storeLevel(P& ioSlot, float v)
{
    ioSlot.*tField = (ioSlot.*tTable).fLevels[tPoint] = v;
}
/// An amplitude level through the fader law; the voices look for the peak again.
template <float P::*tField, int tPoint> void storeAmpFaderLevel(P& ioSlot, float v)
{
    ioSlot.*tField = ioSlot.fAmpEnv.fLevels[tPoint] = FaderToGain(unit(v));
    ioSlot.fAmpSustainCache = -1;
}
template <float P::*tField, int tPoint> void storeAmpLevel(P& ioSlot, float v)
{
    ioSlot.*tField = ioSlot.fAmpEnv.fLevels[tPoint] = v;
    ioSlot.fAmpSustainCache = -1;
}
template <float P::*tField, int tPoint> void storeEQEnvLevel(P& ioSlot, float v)
{
    ioSlot.*tField = ioSlot.fEQEnv.fLevels[tPoint] = (v - 2.0f / 3.0f) * 1.5f;
}
template <int tBand> void storeEQFreq(P& ioSlot, float v)
{
    ioSlot.fEQBand[tBand].fFreq = v > 0.0f ? knobToFrequency(v) : 0.0f;
}
template <int tBand> void storeEQGain(P& ioSlot, float v) { ioSlot.fEQBand[tBand].fGain = v; }
template <int tBand> void storeEQQ(P& ioSlot, float v) { ioSlot.fEQBand[tBand].fQ = v; }

void storeSlotLevel(P& ioSlot, float v) { ioSlot.fLevel = amplitudeToGain(unit(v)); }
void storePitchEnvOffset(P& ioSlot, float v)
{
    ioSlot.fPitchEnvOffsetLevel = 4.0f * v - 2.0f;
    ioSlot.fPitchEnv.fLevels[0] = ioSlot.fPitchEnvOffsetLevel;
    ioSlot.fPitchEnv.fLevels[1] = ioSlot.fPitchEnvOffsetLevel;
}
void storeRateShift(P& ioSlot, float v)
{
    ioSlot.fRateShiftSemitones = std::clamp(saturatingIntPart(25.0f * v - 12.5f), -12, 12);
    ioSlot.fRateShiftFactor = std::exp2(float(ioSlot.fRateShiftSemitones) / 12.0f);
}
void storeUseAlts(P& ioSlot, float v) { ioSlot.fUseAlts = v > 0.5f; }
void storeEQEnvEnable(P& ioSlot, float v) { ioSlot.fEQEnvEnable = isOn(v) ? 1.0f : 0.0f; }

#define PEVREL_EQ_BAND(n)                                                                                         \
    sRow{{"EQ_Band" #n "_Freq", 0.0f}, storeEQFreq<n - 1>}, sRow{{"EQ_Band" #n "_Gain", 0.5f}, storeEQGain<n - 1>}, \
        sRow{{"EQ_Band" #n "_Q", 0.7f}, storeEQQ<n - 1>}

constexpr auto kRows = std::to_array<sRow>({
    {{"KPSelection", 0.0f}, storeKitPiece<kKPKindMain>},
    {{"ReleaseKPSelection", 0.0f}, storeKitPiece<kKPKindRelease>},
    {{"ReleaseKPGain", 0.5f}, storeBoost<&P::fReleaseKPGain>},
    {{"PedalDownKPSelection", 0.0f}, storeKitPiece<kKPKindPedalDown>},
    {{"PedalDownKPGain", 0.5f}, storeBoost<&P::fPedalDownKPGain>},
    {{"NoisesKPSelection", 0.0f}, storeKitPiece<kKPKindNoises>},
    {{"NoisesKPGain", 0.5f}, storeBoost<&P::fNoisesKPGain>},
    {{"Solo", 0.0f}, storeSwitch<&P::fSolo>, eFollow::kSolo},
    {{"Mute", 0.0f}, storeSwitch<&P::fMute>},
    {{"Level", kLevelDefault}, storeSlotLevel},
    {{"MicBalance", 0.5f}, storeRaw<&P::fMicBalance>},
    {{"EnvFiltersEnable", 0.0f}, storeSwitch<&P::fEnvFiltersEnable>, eFollow::kPitchAndHiLo},
    {{"ResponseEnable", 0.0f}, storeSwitch<&P::fResponseEnable>},
    {{"Pitch_Enable", 0.0f}, storeSwitch<&P::fPitchEnable>, eFollow::kPitch},
    {{"Pitch_Semitones", 0.0f}, storeRaw<&P::fPitchSemitones>, eFollow::kPitch},
    {{"Pitch_Course", 0.5f}, storeBipolar<&P::fPitchCourse>, eFollow::kPitch},
    {{"Pitch_OHRoomOffset", 0.5f}, storeBipolar<&P::fPitchOHRoomOffset>, eFollow::kPitch},
    {{"PitchEnv_Enable", 1.0f}, storeSwitch<&P::fPitchEnvEnable>},
    {{"PitchEnv_OffsetLevel", 0.5f}, storePitchEnvOffset},
    {{"PitchEnv_Hold", 0.0f}, storeRaw<&P::fPitchEnvHold>, eFollow::kEnvelopeSteps},
    {{"PitchEnv_Release", 0.0f}, storeRaw<&P::fPitchEnvRelease>, eFollow::kEnvelopeSteps},
    {{"PitchEnv_VelSens", 0.0f}, storeRaw<&P::fPitchEnvVelSens>},
    {{"PitchEnv_Curve", kCurveDefault}, storeShape<&P::fPitchEnvCurve, &P::fPitchEnv, 1>},
    {{"AmpEnv_Enable", 0.0f}, storeSwitch<&P::fAmpEnvEnable>},
    {{"AmpEnv_Attack", 0.0f}, storeRaw<&P::fAmpEnvAttack>, eFollow::kEnvelopeSteps},
    {{"AmpEnv_AttackCurve", 0.5f}, storeShape<&P::fAmpEnvAttackCurve, &P::fAmpEnv, 0>},
    {{"AmpEnv_AttackLevel", 1.0f}, storeAmpFaderLevel<&P::fAmpEnvAttackLevel, 1>},
    {{"AmpEnv_Decay", 0.0f}, storeRaw<&P::fAmpEnvDecay>, eFollow::kEnvelopeSteps},
    {{"AmpEnv_DecayCurve", kCurveDefault}, storeShape<&P::fAmpEnvDecayCurve, &P::fAmpEnv, 1>},
    {{"AmpEnv_DecayLevel", 1.0f}, storeAmpFaderLevel<&P::fAmpEnvDecayLevel, 2>},
    {{"AmpEnv_SustainHold", 1.0f}, storeRaw<&P::fAmpEnvSustainHold>, eFollow::kEnvelopeSteps},
    {{"AmpEnv_SustainCurve", 0.5f}, storeShape<&P::fAmpEnvSustainCurve, &P::fAmpEnv, 2>},
    {{"AmpEnv_SustainLevel", 1.0f}, storeAmpFaderLevel<&P::fAmpEnvSustainLevel, 3>},
    {{"AmpEnv_Release", 1.0f}, storeRaw<&P::fAmpEnvRelease>, eFollow::kEnvelopeSteps},
    {{"AmpEnv_ReleaseCurve", kCurveDefault}, storeShape<&P::fAmpEnvReleaseCurve, &P::fAmpEnv, 3>},
    {{"AmpEnv_ReleaseLevel", 0.0f}, storeAmpLevel<&P::fAmpEnvReleaseLevel, 4>},
    {{"AmpEnv_Vel2Attack", 0.0f}, storeRaw<&P::fAmpEnvVel2Attack>},
    {{"Key2Volume", 0.5f}, storeRaw<&P::fKey2Volume>},
    {{"Filter_Enable", 0.0f}, storeSwitch<&P::fFilterEnable>},
    {{"Filter_Type", 0.0f}, storeRaw<&P::fFilterType>},
    {{"Filter_Cutoff", 0.5f}, storeRaw<&P::fFilterCutoff>},
    {{"Filter_XMod2Cutoff", 0.5f}, storeRaw<&P::fFilterXMod2Cutoff>},
    {{"Filter_Key2Cutoff", 0.5f}, storeRaw<&P::fFilterKey2Cutoff>},
    {{"Filter_Vel2Cutoff", 0.5f}, storeRaw<&P::fFilterVel2Cutoff>},
    {{"Filter_Resonance", 0.0f}, storeRaw<&P::fFilterResonance>},
    {{"Filter_Drive", 0.0f}, storeRaw<&P::fFilterDrive>},
    {{"FilterEnv_Enable", 1.0f}, storeSwitch<&P::fFilterEnvEnable>},
    {{"FilterEnv_Amount", 0.5f}, storeRaw<&P::fFilterEnvAmount>},
    {{"FilterEnv_StartLevel", 0.5f}, storeLevel<&P::fFilterEnvStartLevel, &P::fFilterEnv, 0>},
    {{"FilterEnv_Attack", 0.0f}, storeRaw<&P::fFilterEnvAttack>, eFollow::kEnvelopeSteps},
    {{"FilterEnv_AttackCurve", 0.5f}, storeShape<&P::fFilterEnvAttackCurve, &P::fFilterEnv, 0>},
    {{"FilterEnv_AttackLevel", 1.0f}, storeLevel<&P::fFilterEnvAttackLevel, &P::fFilterEnv, 1>},
    {{"FilterEnv_Decay", 0.5f}, storeRaw<&P::fFilterEnvDecay>, eFollow::kEnvelopeSteps},
    {{"FilterEnv_DecayCurve", kCurveDefault}, storeShape<&P::fFilterEnvDecayCurve, &P::fFilterEnv, 1>},
    {{"FilterEnv_DecayLevel", 0.5f}, storeLevel<&P::fFilterEnvDecayLevel, &P::fFilterEnv, 2>},
    {{"FilterEnv_SustainHold", 1.0f}, storeRaw<&P::fFilterEnvSustainHold>, eFollow::kEnvelopeSteps},
    {{"FilterEnv_SustainCurve", 0.5f}, storeShape<&P::fFilterEnvSustainCurve, &P::fFilterEnv, 2>},
    {{"FilterEnv_SustainLevel", 0.5f}, storeLevel<&P::fFilterEnvSustainLevel, &P::fFilterEnv, 3>},
    {{"FilterEnv_Release", 1.0f}, storeRaw<&P::fFilterEnvRelease>, eFollow::kEnvelopeSteps},
    {{"FilterEnv_ReleaseCurve", kCurveDefault}, storeShape<&P::fFilterEnvReleaseCurve, &P::fFilterEnv, 3>},
    {{"FilterEnv_ReleaseLevel", 0.0f}, storeLevel<&P::fFilterEnvReleaseLevel, &P::fFilterEnv, 4>},
    {{"FilterEnv_Vel2Amount", 0.0f}, storeRaw<&P::fFilterEnvVel2Amount>},
    {{"FilterEnv_Vel2Attack", 0.0f}, storeRaw<&P::fFilterEnvVel2Attack>},
    {{"FilterHiLo_Enable", 0.0f}, storeSwitch<&P::fFilterHiLoEnable>, eFollow::kHiLo},
    {{"FilterHiLo_LoFreq", 0.0f}, storeFrequency<&P::fFilterHiLoLoFreq>, eFollow::kHiLo},
    {{"FilterHiLo_HiFreq", 1.0f}, storeFrequency<&P::fFilterHiLoHiFreq>, eFollow::kHiLo},
    {{"NoteOffMode", 0.0f}, storeSwitch<&P::fNoteOffMode>, eFollow::kEnvelopeIndexes},
    {{"MuteTime", 0.06f}, storeMuteTime<&P::fMuteTime>, eFollow::kMuteSteps},
    {{"HalfMuteTime", 0.24f}, storeMuteTime<&P::fHalfMuteTime>, eFollow::kMuteSteps},
    {{"LongerCrossFadeForStrongLowKeys", 0.0f}, storeRaw<&P::fLongerCrossFadeForStrongLowKeys>},
    {{"AmpByVelMin", 0.0f}, storeRaw<&P::fAmpByVelMin>},
    {{"AmpByVelMax", 1.0f}, storeRaw<&P::fAmpByVelMax>},
    {{"AmpByVelCurve", 0.5f}, storeRaw<&P::fAmpByVelCurve>},
    {{"LayerByVelMin", 0.0f}, storeRaw<&P::fLayerByVelMin>},
    {{"LayerByVelMax", 1.0f}, storeRaw<&P::fLayerByVelMax>},
    {{"LayerByVelCurve", 0.5f}, storeRaw<&P::fLayerByVelCurve>},
    {{"ChannelMixer", 0.0f}, storeNothing}, // a text row: UpdateChannelMixer reads it
    {{"RateShift", 0.5f}, storeRateShift},
    {{"NoteTranspose", 0.0f}, storeInt<&P::fNoteTranspose>},
    {{"DisableReleaseFromKey", 128.0f}, storeInt<&P::fDisableReleaseFromKey>},
    {{"NoteRangeLow", 0.0f}, storeInt<&P::fNoteRangeLow>},
    {{"NoteRangeHigh", 127.0f}, storeInt<&P::fNoteRangeHigh>},
    {{"SoftPedalAmount", 0.5f}, storeRaw<&P::fSoftPedalAmount>},
    {{"TrigStyle", 0.0f}, storeInt<&P::fTrigStyle>},
    {{"UseAlts", 1.0f}, storeUseAlts},
    {{"EQ_Enable", 0.0f}, storeSwitch<&P::fEQEnable>},
    PEVREL_EQ_BAND(1),
    PEVREL_EQ_BAND(2),
    PEVREL_EQ_BAND(3),
    PEVREL_EQ_BAND(4),
    PEVREL_EQ_BAND(5),
    PEVREL_EQ_BAND(6),
    PEVREL_EQ_BAND(7),
    PEVREL_EQ_BAND(8),
    PEVREL_EQ_BAND(9),
    PEVREL_EQ_BAND(10),
    PEVREL_EQ_BAND(11),
    PEVREL_EQ_BAND(12),
    {{"EQ_Env_Enable", 0.0f}, storeEQEnvEnable},
    {{"EQ_Env_InitialLevel", kEQEnvLevelDefault}, storeEQEnvLevel<&P::fEQEnvInitialLevel, 0>},
    {{"EQ_Env_ReleaseTime", 0.0f}, storeRaw<&P::fEQEnvReleaseTime>, eFollow::kEnvelopeSteps},
    {{"EQ_Env_ReleaseLevel", kEQEnvLevelDefault}, storeEQEnvLevel<&P::fEQEnvReleaseLevel, 1>},
    {{"EQ_Env_Curve", 0.5f}, storeShape<&P::fEQEnvCurve, &P::fEQEnv, 0>},
});

#undef PEVREL_EQ_BAND

static_assert(kRows.size() == kKPSlotParamCount, "every slot parameter row is in the list");

/// The row of a name; a name not in the list does not compile.
consteval int rowOf(std::string_view iName)
{
    for (std::size_t i = 0; i < kRows.size(); ++i)
        if (kRows[i].fSpec.fName == iName)
            return static_cast<int>(i);
    throw "no such slot parameter row";
}

static_assert(rowOf("ChannelMixer") == kKPChannelMixerParam, "the mixer text keeps its user id");

} // namespace

const sKPSlotParamSpec& kitPieceSlotParam(int iIndex)
{
    return kRows.at(static_cast<std::size_t>(iIndex)).fSpec;
}

const sKPSlotParamSpec& kitPieceChannelRow(int iRow)
{
    return kChannelRows[std::clamp(iRow, 0, kKPChannelRowsPerName - 1)];
}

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
    case eFollow::kNone:
        break;
    }
}

void cAEKPSlotParams::storeChannelRow(int32_t iRow, float iValue)
{
    const int32_t name = iRow / kKPChannelRowsPerName;
    if (iRow < 0 || name >= 2 * kKPMixerRows)
        return;
    sAEKPMixerRow& row = (name % 2 == 0 ? fMixerA : fMixerB)[name / 2];
    switch (iRow % kKPChannelRowsPerName)
    {
    case 0:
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
        row.fGain = std::fabs(row.fGain) * row.fSign;
        break;
    }
    CalcPanWidthMatrix(row.fPan, row.fWidth, row.fMatrix);
    for (float& element : row.fMatrix)
        element *= row.fGain;
}

void cAEKPSlotParams::updatePitchFactors()
{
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
        fHiLoLowPassCoeff = onePoleFor(std::max(fFilterHiLoLoFreq, fFilterHiLoHiFreq), rate);
        fHiLoHighPassCoeff = onePoleFor(fFilterHiLoLoFreq, rate);
    }
    else
    {
        fHiLoLowPassCoeff = 1.0f;
        fHiLoHighPassCoeff = 0.0f;
    }
}

void cAEKPSlotParams::updateMuteSteps(float iRate)
{
    const float rate = usableRate(iRate);
    fMuteStep = 2.0f / (rate * fMuteTime);
    fHalfMuteStep = 2.0f / (rate * fHalfMuteTime);
}

void cAEKPSlotParams::updateEnvelopeSteps(float iRate)
{
    // A rate that is no number makes every segment instant, as a rate of 0 does.
    const float rate = std::isfinite(iRate) ? iRate : 0.0f;
    const float perEight = rate / 8.0f;
    fPitchEnv.fSteps[0] = timeStep(fPitchEnvHold, 0.0f, 0.5f, perEight);
    fPitchEnv.fSteps[1] = timeStep(fPitchEnvRelease, 0.0f, 10.0f, perEight);
    fEQEnv.fSteps[0] = timeStep(fEQEnvReleaseTime, 0.0f, 5.0f, perEight);

    const float* const knobs[2][4] = {
        {&fAmpEnvAttack, &fAmpEnvDecay, &fAmpEnvSustainHold, &fAmpEnvRelease},
        {&fFilterEnvAttack, &fFilterEnvDecay, &fFilterEnvSustainHold, &fFilterEnvRelease}};
    static constexpr float kLow[4] = {0.0f, 0.005f, 0.005f, 0.005f};
    static constexpr float kHigh[4] = {7.0f, 7.0f, 7.0f, 15.0f};
    const int32_t filterStep = std::clamp(fOwner->GetFilterEnvUpdateRate(), 1, 64);
    const float stepsPerSecond[2] = {rate / 2.0f, rate / float(filterStep)};
    sAEEnvelopeTable* const tables[2] = {&fAmpEnv, &fFilterEnv};
    for (int e = 0; e < 2; ++e)
        for (int p = 0; p < 4; ++p)
            tables[e]->fSteps[p] = timeStep(*knobs[e][p], kLow[p], kHigh[p], stepsPerSecond[e]);
}

void cAEKPSlotParams::updateEnvelopeIndexes()
{
    const int32_t index = fNoteOffMode ? 3 : 4;
    fAmpEnv.fSustainIndex = fAmpEnv.fReleaseIndex = index;
    fFilterEnv.fSustainIndex = fFilterEnv.fReleaseIndex = index;
}

void cAEKPSlotParams::UpdateChannelMixer()
{
    // The text is read into a fixed buffer: the audio path allocates nothing.
    char text[256];
    const int32_t id = fRowIds.size() > std::size_t(kKPChannelMixerParam) ? fRowIds[kKPChannelMixerParam] : -1;
    int32_t length = id == -1 ? 0 : fModel->copyString(id, text, 255);
    length = std::clamp(length, 0, 255);
    text[length] = '\0';
    length = int32_t(std::strlen(text));

    if (length == 0)
        for (int j = 0; j < kKPSlotChannels; ++j)
            fSourceChannel[j] = j;
    else
    {
        fSourceChannel.fill(-1);
        int column = 0;
        const char* token = text;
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
        if (output != -1)
        {
            if (fPrimaryOutput[s] != -1)
            {
                auto& extras = fExtraOutputs[s];
                *std::find(extras.begin(), extras.end(), -1) = fPrimaryOutput[s];
            }
            fPrimaryOutput[s] = output;
        }
        flags[s == 0 ? 0 : (s - 1) / 2 + 1] = 1;
    }

    bool changed = false;
    bool any = false;
    for (int c = 0; c < kKPStackChannels; ++c)
    {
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
