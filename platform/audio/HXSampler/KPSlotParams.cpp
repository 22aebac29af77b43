#include "HXSampler/KPSlotParams.h"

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
#include "Resources/Globals/PevrelGlobals.h"
#include "SampleStacks/MultiSample.h"
#include "Samplers/BasicSamplerSlot.h"
#include "Samplers/SamplerBlock.h"

namespace Block {

namespace {

// Row indexes the conversions refer to.
enum eRow
{
    kKPSelection = 0,
    kReleaseKPSelection = 1,
    kReleaseKPGain = 2,
    kPedalDownKPSelection = 3,
    kPedalDownKPGain = 4,
    kNoisesKPSelection = 5,
    kNoisesKPGain = 6,
    kSolo = 7,
    kEQBandFirst = 86,
    kEQBandLast = 121,
};

constexpr float kMaxNyquistShare = 0.49999f;
constexpr float kFallbackRate = 44100.0f;
constexpr float kCurveLow = 0.00001f;
constexpr float kCurveHigh = 0.99999f;
constexpr float kShortestMuteTime = 0.000001f;
/// 2^64 and 2^-64 bound every pitch factor: far beyond any useful transposition.
constexpr float kMaxPitchOctaves = 64.0f;

const float kLevelDefault = std::bit_cast<float>(0x3F420B21u);
const float kCurveDefault = std::bit_cast<float>(0x3CFEF53Eu);
const float kEQEnvLevelDefault = std::bit_cast<float>(0x3F2AAAABu);

struct sParamTable
{
    std::array<std::string, kKPSlotParamCount> fNames;
    std::array<sKPSlotParamSpec, kKPSlotParamCount> fSpecs;
};

const sParamTable& paramTable()
{
    static const sParamTable table = [] {
        sParamTable made;
        const std::pair<const char*, float> fixed[] = {
            {"KPSelection", 0.0f},
            {"ReleaseKPSelection", 0.0f},
            {"ReleaseKPGain", 0.5f},
            {"PedalDownKPSelection", 0.0f},
            {"PedalDownKPGain", 0.5f},
            {"NoisesKPSelection", 0.0f},
            {"NoisesKPGain", 0.5f},
            {"Solo", 0.0f},
            {"Mute", 0.0f},
            {"Level", kLevelDefault},
            {"MicBalance", 0.5f},
            {"EnvFiltersEnable", 0.0f},
            {"ResponseEnable", 0.0f},
            {"Pitch_Enable", 0.0f},
            {"Pitch_Semitones", 0.0f},
            {"Pitch_Course", 0.5f},
            {"Pitch_OHRoomOffset", 0.5f},
            {"PitchEnv_Enable", 1.0f},
            {"PitchEnv_OffsetLevel", 0.5f},
            {"PitchEnv_Hold", 0.0f},
            {"PitchEnv_Release", 0.0f},
            {"PitchEnv_VelSens", 0.0f},
            {"PitchEnv_Curve", kCurveDefault},
            {"AmpEnv_Enable", 0.0f},
            {"AmpEnv_Attack", 0.0f},
            {"AmpEnv_AttackCurve", 0.5f},
            {"AmpEnv_AttackLevel", 1.0f},
            {"AmpEnv_Decay", 0.0f},
            {"AmpEnv_DecayCurve", kCurveDefault},
            {"AmpEnv_DecayLevel", 1.0f},
            {"AmpEnv_SustainHold", 1.0f},
            {"AmpEnv_SustainCurve", 0.5f},
            {"AmpEnv_SustainLevel", 1.0f},
            {"AmpEnv_Release", 1.0f},
            {"AmpEnv_ReleaseCurve", kCurveDefault},
            {"AmpEnv_ReleaseLevel", 0.0f},
            {"AmpEnv_Vel2Attack", 0.0f},
            {"Key2Volume", 0.5f},
            {"Filter_Enable", 0.0f},
            {"Filter_Type", 0.0f},
            {"Filter_Cutoff", 0.5f},
            {"Filter_XMod2Cutoff", 0.5f},
            {"Filter_Key2Cutoff", 0.5f},
            {"Filter_Vel2Cutoff", 0.5f},
            {"Filter_Resonance", 0.0f},
            {"Filter_Drive", 0.0f},
            {"FilterEnv_Enable", 1.0f},
            {"FilterEnv_Amount", 0.5f},
            {"FilterEnv_StartLevel", 0.5f},
            {"FilterEnv_Attack", 0.0f},
            {"FilterEnv_AttackCurve", 0.5f},
            {"FilterEnv_AttackLevel", 1.0f},
            {"FilterEnv_Decay", 0.5f},
            {"FilterEnv_DecayCurve", kCurveDefault},
            {"FilterEnv_DecayLevel", 0.5f},
            {"FilterEnv_SustainHold", 1.0f},
            {"FilterEnv_SustainCurve", 0.5f},
            {"FilterEnv_SustainLevel", 0.5f},
            {"FilterEnv_Release", 1.0f},
            {"FilterEnv_ReleaseCurve", kCurveDefault},
            {"FilterEnv_ReleaseLevel", 0.0f},
            {"FilterEnv_Vel2Amount", 0.0f},
            {"FilterEnv_Vel2Attack", 0.0f},
            {"FilterHiLo_Enable", 0.0f},
            {"FilterHiLo_LoFreq", 0.0f},
            {"FilterHiLo_HiFreq", 1.0f},
            {"NoteOffMode", 0.0f},
            {"MuteTime", 0.06f},
            {"HalfMuteTime", 0.24f},
            {"LongerCrossFadeForStrongLowKeys", 0.0f},
            {"AmpByVelMin", 0.0f},
            {"AmpByVelMax", 1.0f},
            {"AmpByVelCurve", 0.5f},
            {"LayerByVelMin", 0.0f},
            {"LayerByVelMax", 1.0f},
            {"LayerByVelCurve", 0.5f},
            {"ChannelMixer", 0.0f},
            {"RateShift", 0.5f},
            {"NoteTranspose", 0.0f},
            {"DisableReleaseFromKey", 128.0f},
            {"NoteRangeLow", 0.0f},
            {"NoteRangeHigh", 127.0f},
            {"SoftPedalAmount", 0.5f},
            {"TrigStyle", 0.0f},
            {"UseAlts", 1.0f},
            {"EQ_Enable", 0.0f},
        };
        int index = 0;
        for (const auto& [name, value] : fixed)
        {
            made.fNames[index] = name;
            made.fSpecs[index].fDefault = value;
            ++index;
        }
        for (int band = 1; band <= kKPEQBands; ++band)
        {
            const std::pair<const char*, float> parts[] = {{"_Freq", 0.0f}, {"_Gain", 0.5f}, {"_Q", 0.7f}};
            for (const auto& [suffix, value] : parts)
            {
                made.fNames[index] = "EQ_Band" + std::to_string(band) + suffix;
                made.fSpecs[index].fDefault = value;
                ++index;
            }
        }
        const std::pair<const char*, float> tail[] = {{"EQ_Env_Enable", 0.0f},
                                                      {"EQ_Env_InitialLevel", kEQEnvLevelDefault},
                                                      {"EQ_Env_ReleaseTime", 0.0f},
                                                      {"EQ_Env_ReleaseLevel", kEQEnvLevelDefault},
                                                      {"EQ_Env_Curve", 0.5f}};
        for (const auto& [name, value] : tail)
        {
            made.fNames[index] = name;
            made.fSpecs[index].fDefault = value;
            ++index;
        }
        for (int i = 0; i < kKPSlotParamCount; ++i)
            made.fSpecs[i].fName = made.fNames[i].c_str();
        return made;
    }();
    return table;
}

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

} // namespace

const sKPSlotParamSpec& kitPieceSlotParam(int iIndex)
{
    return paramTable().fSpecs.at(static_cast<std::size_t>(iIndex));
}

const sKPSlotParamSpec& kitPieceChannelRow(int iRow)
{
    return kChannelRows[std::clamp(iRow, 0, kKPChannelRowsPerName - 1)];
}

cAEKPSlotParams::cAEKPSlotParams(std::shared_ptr<const cAEKPSlot> iSlot, const cConstructInfo& iInfo,
                                 iOwnerCallbacks& iOwner, const std::vector<std::string>& iChannelNames)
    : fModel(iInfo.fModel), fPrefix(iInfo.fParamPrefix), fSlot(std::move(iSlot)), fPevrelGlobals(iInfo.fGlobals),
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
    storeParameter(iIndex, iValue);
    switch (iIndex)
    {
    case kSolo:
        fOwner->SoloChanged();
        break;
    case 11: // EnvFiltersEnable
        updatePitchFactors();
        updateHiLo(iRate);
        break;
    case 13: case 14: case 15: case 16: // Pitch_*
        updatePitchFactors();
        break;
    case 19: case 20: case 24: case 27: case 30: case 33: // envelope times
    case 49: case 52: case 55: case 58: case 124:
        updateEnvelopeSteps(iRate);
        break;
    case 63: case 64: case 65: // FilterHiLo_*
        updateHiLo(iRate);
        break;
    case 66: // NoteOffMode
        updateEnvelopeIndexes();
        break;
    case 67: case 68: // MuteTime, HalfMuteTime
        updateMuteSteps(iRate);
        break;
    default:
        break;
    }
}

void cAEKPSlotParams::storeParameter(int32_t iIndex, float v)
{
    if (iIndex >= kEQBandFirst && iIndex <= kEQBandLast)
    {
        sAEKPEQBand& band = fEQBand[(iIndex - kEQBandFirst) / 3];
        switch ((iIndex - kEQBandFirst) % 3)
        {
        case 0:
            band.fFreq = v > 0.0f ? knobToFrequency(v) : 0.0f;
            break;
        case 1:
            band.fGain = v;
            break;
        default:
            band.fQ = v;
            break;
        }
        return;
    }
    switch (iIndex)
    {
    case kKPSelection: UpdateKitPieceId(kKPKindMain, v); break;
    case kReleaseKPSelection: UpdateKitPieceId(kKPKindRelease, v); break;
    case kReleaseKPGain: fReleaseKPGain = FaderToGainBoost(unit(v)); break;
    case kPedalDownKPSelection: UpdateKitPieceId(kKPKindPedalDown, v); break;
    case kPedalDownKPGain: fPedalDownKPGain = FaderToGainBoost(unit(v)); break;
    case kNoisesKPSelection: UpdateKitPieceId(kKPKindNoises, v); break;
    case kNoisesKPGain: fNoisesKPGain = FaderToGainBoost(unit(v)); break;
    case kSolo: fSolo = isOn(v); break;
    case 8: fMute = isOn(v); break;
    case 9: fLevel = amplitudeToGain(unit(v)); break;
    case 10: fMicBalance = v; break;
    case 11: fEnvFiltersEnable = isOn(v); break;
    case 12: fResponseEnable = isOn(v); break;
    case 13: fPitchEnable = isOn(v); break;
    case 14: fPitchSemitones = v; break;
    case 15: fPitchCourse = 2.0f * v - 1.0f; break;
    case 16: fPitchOHRoomOffset = 2.0f * v - 1.0f; break;
    case 17: fPitchEnvEnable = isOn(v); break;
    case 18:
        fPitchEnvOffsetLevel = 4.0f * v - 2.0f;
        fPitchEnv.fLevels[0] = fPitchEnvOffsetLevel;
        fPitchEnv.fLevels[1] = fPitchEnvOffsetLevel;
        break;
    case 19: fPitchEnvHold = v; break;
    case 20: fPitchEnvRelease = v; break;
    case 21: fPitchEnvVelSens = v; break;
    case 22: fPitchEnvCurve = fPitchEnv.fShapes[1] = curve(v); break;
    case 23: fAmpEnvEnable = isOn(v); break;
    case 24: fAmpEnvAttack = v; break;
    case 25: fAmpEnvAttackCurve = fAmpEnv.fShapes[0] = curve(v); break;
    case 26: fAmpEnvAttackLevel = fAmpEnv.fLevels[1] = FaderToGain(unit(v)); fAmpSustainCache = -1; break;
    case 27: fAmpEnvDecay = v; break;
    case 28: fAmpEnvDecayCurve = fAmpEnv.fShapes[1] = curve(v); break;
    case 29: fAmpEnvDecayLevel = fAmpEnv.fLevels[2] = FaderToGain(unit(v)); fAmpSustainCache = -1; break;
    case 30: fAmpEnvSustainHold = v; break;
    case 31: fAmpEnvSustainCurve = fAmpEnv.fShapes[2] = curve(v); break;
    case 32: fAmpEnvSustainLevel = fAmpEnv.fLevels[3] = FaderToGain(unit(v)); fAmpSustainCache = -1; break;
    case 33: fAmpEnvRelease = v; break;
    case 34: fAmpEnvReleaseCurve = fAmpEnv.fShapes[3] = curve(v); break;
    case 35: fAmpEnvReleaseLevel = fAmpEnv.fLevels[4] = v; fAmpSustainCache = -1; break;
    case 36: fAmpEnvVel2Attack = v; break;
    case 37: fKey2Volume = v; break;
    case 38: fFilterEnable = isOn(v); break;
    case 39: fFilterType = v; break;
    case 40: fFilterCutoff = v; break;
    case 41: fFilterXMod2Cutoff = v; break;
    case 42: fFilterKey2Cutoff = v; break;
    case 43: fFilterVel2Cutoff = v; break;
    case 44: fFilterResonance = v; break;
    case 45: fFilterDrive = v; break;
    case 46: fFilterEnvEnable = isOn(v); break;
    case 47: fFilterEnvAmount = v; break;
    case 48: fFilterEnvStartLevel = fFilterEnv.fLevels[0] = v; break;
    case 49: fFilterEnvAttack = v; break;
    case 50: fFilterEnvAttackCurve = fFilterEnv.fShapes[0] = curve(v); break;
    case 51: fFilterEnvAttackLevel = fFilterEnv.fLevels[1] = v; break;
    case 52: fFilterEnvDecay = v; break;
    case 53: fFilterEnvDecayCurve = fFilterEnv.fShapes[1] = curve(v); break;
    case 54: fFilterEnvDecayLevel = fFilterEnv.fLevels[2] = v; break;
    case 55: fFilterEnvSustainHold = v; break;
    case 56: fFilterEnvSustainCurve = fFilterEnv.fShapes[2] = curve(v); break;
    case 57: fFilterEnvSustainLevel = fFilterEnv.fLevels[3] = v; break;
    case 58: fFilterEnvRelease = v; break;
    case 59: fFilterEnvReleaseCurve = fFilterEnv.fShapes[3] = curve(v); break;
    case 60: fFilterEnvReleaseLevel = fFilterEnv.fLevels[4] = v; break;
    case 61: fFilterEnvVel2Amount = v; break;
    case 62: fFilterEnvVel2Attack = v; break;
    case 63: fFilterHiLoEnable = isOn(v); break;
    case 64: fFilterHiLoLoFreq = knobToFrequency(v); break;
    case 65: fFilterHiLoHiFreq = knobToFrequency(v); break;
    case 66: fNoteOffMode = isOn(v); break;
    case 67: fMuteTime = v >= kShortestMuteTime ? v : kShortestMuteTime; break;
    case 68: fHalfMuteTime = v >= kShortestMuteTime ? v : kShortestMuteTime; break;
    case 69: fLongerCrossFadeForStrongLowKeys = v; break;
    case 70: fAmpByVelMin = v; break;
    case 71: fAmpByVelMax = v; break;
    case 72: fAmpByVelCurve = v; break;
    case 73: fLayerByVelMin = v; break;
    case 74: fLayerByVelMax = v; break;
    case 75: fLayerByVelCurve = v; break;
    case 77:
        fRateShiftSemitones = std::clamp(saturatingIntPart(25.0f * v - 12.5f), -12, 12);
        fRateShiftFactor = std::exp2(float(fRateShiftSemitones) / 12.0f);
        break;
    case 78: fNoteTranspose = saturatingIntPart(v); break;
    case 79: fDisableReleaseFromKey = saturatingIntPart(v); break;
    case 80: fNoteRangeLow = saturatingIntPart(v); break;
    case 81: fNoteRangeHigh = saturatingIntPart(v); break;
    case 82: fSoftPedalAmount = v; break;
    case 83: fTrigStyle = saturatingIntPart(v); break;
    case 84: fUseAlts = v > 0.5f; break;
    case 85: fEQEnable = isOn(v); break;
    case 122: fEQEnvEnable = isOn(v) ? 1.0f : 0.0f; break;
    case 123: fEQEnvInitialLevel = fEQEnv.fLevels[0] = (v - 2.0f / 3.0f) * 1.5f; break;
    case 124: fEQEnvReleaseTime = v; break;
    case 125: fEQEnvReleaseLevel = fEQEnv.fLevels[1] = (v - 2.0f / 3.0f) * 1.5f; break;
    case 126: fEQEnvCurve = fEQEnv.fShapes[0] = curve(v); break;
    default: break;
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
