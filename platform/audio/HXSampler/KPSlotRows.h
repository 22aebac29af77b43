/*
 * Keeps the slot's parameter rows as a macro that takes another macro as its argument, so each
 * user decides which parts of a row become code. The enum at the end expands it for the names
 * alone and turns list positions into row ids, with one extra enumerator that holds the count.
 * KPSlotParams.h takes its parameter count and the mixer text's id from that enum. When a value
 * changes, its row id selects the row, the store writes the converted value, and the follow-up
 * then recomputes what depends on it. That order matters, because a follow-up such as the phase
 * steps works from the stored fields.
 */
#pragma once
// The kit-piece slot's parameter rows in one list. Each row's name (the model
// key after prefix + slot name + "_"), default, follow-up and store stand on
// one line; the row ids below and the slot's table of names, defaults and
// stores (KPSlotParams.cpp) are both expanded from it, so a row is added or
// changed in one place and the compiler keeps the rest in step.
//
// The list's order is the rows' user ids, which stored sessions, presets and
// scripts rely on: a new row goes at the end, and a row never moves.
//
// PEVREL_KP_SLOT_ROWS(ROW) calls ROW(Name, Default, Follow, Store...) per row:
//   Name     the row's name as a bare identifier (AmpEnv_Attack);
//   Default  its default model value;
//   Follow   what the slot recomputes after the store (KPSlotParams.cpp,
//            eFollow): kNone, kSolo (the owner recounts soloed slots), kPitch,
//            kHiLo, kPitchAndHiLo, kEnvelopeSteps (every envelope's phase
//            steps), kEnvelopeIndexes (sustain and release points),
//            kMuteSteps, kAmpPeak (the voices look for the amplitude peak
//            again);
//   Store    a statement that stores the row's model value v into the slot
//            ioSlot (cAEKPSlotParams&) in its converted form; the converters
//            and envelope helpers it names are KPSlotParams.cpp's, the
//            segment names (kKPAttack ...) KPSlotParams.h's. Empty for the
//            mixer text, which UpdateChannelMixer reads from the model itself.
// This header only names the rows; it carries no code and no state. Stores
// run on the audio thread (cAEKPSlotParams::UpdateParameter) and neither
// allocate nor throw.
#include <cstdint>

namespace Block {

// clang-format off
/// Three rows per EQ band n (1..12): its frequency, gain and Q.
#define PEVREL_KP_EQ_BAND(ROW, n)                                                                                     \
    ROW(EQ_Band##n##_Freq, 0.0f, kNone, ioSlot.fEQBand[n - 1].fFreq = eqFrequency(v))                                 \
    ROW(EQ_Band##n##_Gain, 0.5f, kNone, ioSlot.fEQBand[n - 1].fGain = v)                                              \
    ROW(EQ_Band##n##_Q, 0.7f, kNone, ioSlot.fEQBand[n - 1].fQ = v)

// Each line but the last must end in a backslash, and a // comment inside the list would swallow
// the rows after it, because lines are joined before comments are removed. The list may name
// ioSlot, the converters and the follow-ups without declaring them, since they are looked up only
// where an expansion keeps them. Commas outside parentheses in a store split it into further macro
// arguments, so a row macro has to take the store as variadic. The EQ_Env level and curve rows
// assign twice in one statement, which keeps the stored field and the envelope definition equal.
#define PEVREL_KP_SLOT_ROWS(ROW)                                                                                      \
    ROW(KPSelection, 0.0f, kNone, ioSlot.UpdateKitPieceId(kKPKindMain, v))                                            \
    ROW(ReleaseKPSelection, 0.0f, kNone, ioSlot.UpdateKitPieceId(kKPKindRelease, v))                                  \
    ROW(ReleaseKPGain, 0.5f, kNone, ioSlot.fReleaseKPGain = FaderToGainBoost(unit(v)))                                \
    ROW(PedalDownKPSelection, 0.0f, kNone, ioSlot.UpdateKitPieceId(kKPKindPedalDown, v))                              \
    ROW(PedalDownKPGain, 0.5f, kNone, ioSlot.fPedalDownKPGain = FaderToGainBoost(unit(v)))                            \
    ROW(NoisesKPSelection, 0.0f, kNone, ioSlot.UpdateKitPieceId(kKPKindNoises, v))                                    \
    ROW(NoisesKPGain, 0.5f, kNone, ioSlot.fNoisesKPGain = FaderToGainBoost(unit(v)))                                  \
    ROW(Solo, 0.0f, kSolo, ioSlot.fSolo = isOn(v))                                                                    \
    ROW(Mute, 0.0f, kNone, ioSlot.fMute = isOn(v))                                                                    \
    ROW(Level, kLevelDefault, kNone, ioSlot.fLevel = amplitudeToGain(unit(v)))                                        \
    ROW(MicBalance, 0.5f, kNone, ioSlot.fMicBalance = v)                                                              \
    ROW(EnvFiltersEnable, 0.0f, kPitchAndHiLo, ioSlot.fEnvFiltersEnable = isOn(v))                                    \
    ROW(ResponseEnable, 0.0f, kNone, ioSlot.fResponseEnable = isOn(v))                                                \
    ROW(Pitch_Enable, 0.0f, kPitch, ioSlot.fPitchEnable = isOn(v))                                                    \
    ROW(Pitch_Semitones, 0.0f, kPitch, ioSlot.fPitchSemitones = v)                                                    \
    ROW(Pitch_Course, 0.5f, kPitch, ioSlot.fPitchCourse = bipolar(v))                                                 \
    ROW(Pitch_OHRoomOffset, 0.5f, kPitch, ioSlot.fPitchOHRoomOffset = bipolar(v))                                     \
    ROW(PitchEnv_Enable, 1.0f, kNone, ioSlot.fPitchEnvRows.fEnable = isOn(v))                                         \
    ROW(PitchEnv_OffsetLevel, 0.5f, kNone, storePitchEnvOffset(ioSlot, v))                                            \
    ROW(PitchEnv_Hold, 0.0f, kEnvelopeSteps, ioSlot.fPitchEnvRows.fSegments[kKPPitchHold].fTime = v)                  \
    ROW(PitchEnv_Release, 0.0f, kEnvelopeSteps, ioSlot.fPitchEnvRows.fSegments[kKPPitchRelease].fTime = v)            \
    ROW(PitchEnv_VelSens, 0.0f, kNone, ioSlot.fPitchEnvRows.fVel2Amount = v)                                          \
    ROW(PitchEnv_Curve, kCurveDefault, kNone, storeCurve(pitchEnv(ioSlot), kKPPitchRelease, v))                       \
    ROW(AmpEnv_Enable, 0.0f, kNone, ioSlot.fAmpEnvRows.fEnable = isOn(v))                                             \
    ROW(AmpEnv_Attack, 0.0f, kEnvelopeSteps, ioSlot.fAmpEnvRows.fSegments[kKPAttack].fTime = v)                       \
    ROW(AmpEnv_AttackCurve, 0.5f, kNone, storeCurve(ampEnv(ioSlot), kKPAttack, v))                                    \
    ROW(AmpEnv_AttackLevel, 1.0f, kAmpPeak, storeEndLevel(ampEnv(ioSlot), kKPAttack, FaderToGain(unit(v))))           \
    ROW(AmpEnv_Decay, 0.0f, kEnvelopeSteps, ioSlot.fAmpEnvRows.fSegments[kKPDecay].fTime = v)                         \
    ROW(AmpEnv_DecayCurve, kCurveDefault, kNone, storeCurve(ampEnv(ioSlot), kKPDecay, v))                             \
    ROW(AmpEnv_DecayLevel, 1.0f, kAmpPeak, storeEndLevel(ampEnv(ioSlot), kKPDecay, FaderToGain(unit(v))))             \
    ROW(AmpEnv_SustainHold, 1.0f, kEnvelopeSteps, ioSlot.fAmpEnvRows.fSegments[kKPSustain].fTime = v)                 \
    ROW(AmpEnv_SustainCurve, 0.5f, kNone, storeCurve(ampEnv(ioSlot), kKPSustain, v))                                  \
    ROW(AmpEnv_SustainLevel, 1.0f, kAmpPeak, storeEndLevel(ampEnv(ioSlot), kKPSustain, FaderToGain(unit(v))))         \
    ROW(AmpEnv_Release, 1.0f, kEnvelopeSteps, ioSlot.fAmpEnvRows.fSegments[kKPRelease].fTime = v)                     \
    ROW(AmpEnv_ReleaseCurve, kCurveDefault, kNone, storeCurve(ampEnv(ioSlot), kKPRelease, v))                         \
    ROW(AmpEnv_ReleaseLevel, 0.0f, kAmpPeak, storeEndLevel(ampEnv(ioSlot), kKPRelease, v))                            \
    ROW(AmpEnv_Vel2Attack, 0.0f, kNone, ioSlot.fAmpEnvRows.fVel2Attack = v)                                           \
    ROW(Key2Volume, 0.5f, kNone, ioSlot.fKey2Volume = v)                                                              \
    ROW(Filter_Enable, 0.0f, kNone, ioSlot.fFilterEnable = isOn(v))                                                   \
    ROW(Filter_Type, 0.0f, kNone, ioSlot.fFilterType = v)                                                             \
    ROW(Filter_Cutoff, 0.5f, kNone, ioSlot.fFilterCutoff = v)                                                         \
    ROW(Filter_XMod2Cutoff, 0.5f, kNone, ioSlot.fFilterXMod2Cutoff = v)                                               \
    ROW(Filter_Key2Cutoff, 0.5f, kNone, ioSlot.fFilterKey2Cutoff = v)                                                 \
    ROW(Filter_Vel2Cutoff, 0.5f, kNone, ioSlot.fFilterVel2Cutoff = v)                                                 \
    ROW(Filter_Resonance, 0.0f, kNone, ioSlot.fFilterResonance = v)                                                   \
    ROW(Filter_Drive, 0.0f, kNone, ioSlot.fFilterDrive = v)                                                           \
    ROW(FilterEnv_Enable, 1.0f, kNone, ioSlot.fFilterEnvRows.fEnable = isOn(v))                                       \
    ROW(FilterEnv_Amount, 0.5f, kNone, ioSlot.fFilterEnvRows.fAmount = v)                                             \
    ROW(FilterEnv_StartLevel, 0.5f, kNone, storeStartLevel(filterEnv(ioSlot), v))                                     \
    ROW(FilterEnv_Attack, 0.0f, kEnvelopeSteps, ioSlot.fFilterEnvRows.fSegments[kKPAttack].fTime = v)                 \
    ROW(FilterEnv_AttackCurve, 0.5f, kNone, storeCurve(filterEnv(ioSlot), kKPAttack, v))                              \
    ROW(FilterEnv_AttackLevel, 1.0f, kNone, storeEndLevel(filterEnv(ioSlot), kKPAttack, v))                           \
    ROW(FilterEnv_Decay, 0.5f, kEnvelopeSteps, ioSlot.fFilterEnvRows.fSegments[kKPDecay].fTime = v)                   \
    ROW(FilterEnv_DecayCurve, kCurveDefault, kNone, storeCurve(filterEnv(ioSlot), kKPDecay, v))                       \
    ROW(FilterEnv_DecayLevel, 0.5f, kNone, storeEndLevel(filterEnv(ioSlot), kKPDecay, v))                             \
    ROW(FilterEnv_SustainHold, 1.0f, kEnvelopeSteps, ioSlot.fFilterEnvRows.fSegments[kKPSustain].fTime = v)           \
    ROW(FilterEnv_SustainCurve, 0.5f, kNone, storeCurve(filterEnv(ioSlot), kKPSustain, v))                            \
    ROW(FilterEnv_SustainLevel, 0.5f, kNone, storeEndLevel(filterEnv(ioSlot), kKPSustain, v))                         \
    ROW(FilterEnv_Release, 1.0f, kEnvelopeSteps, ioSlot.fFilterEnvRows.fSegments[kKPRelease].fTime = v)               \
    ROW(FilterEnv_ReleaseCurve, kCurveDefault, kNone, storeCurve(filterEnv(ioSlot), kKPRelease, v))                   \
    ROW(FilterEnv_ReleaseLevel, 0.0f, kNone, storeEndLevel(filterEnv(ioSlot), kKPRelease, v))                         \
    ROW(FilterEnv_Vel2Amount, 0.0f, kNone, ioSlot.fFilterEnvRows.fVel2Amount = v)                                     \
    ROW(FilterEnv_Vel2Attack, 0.0f, kNone, ioSlot.fFilterEnvRows.fVel2Attack = v)                                     \
    ROW(FilterHiLo_Enable, 0.0f, kHiLo, ioSlot.fFilterHiLoEnable = isOn(v))                                           \
    ROW(FilterHiLo_LoFreq, 0.0f, kHiLo, ioSlot.fFilterHiLoLoFreq = knobToFrequency(v))                                \
    ROW(FilterHiLo_HiFreq, 1.0f, kHiLo, ioSlot.fFilterHiLoHiFreq = knobToFrequency(v))                                \
    ROW(NoteOffMode, 0.0f, kEnvelopeIndexes, ioSlot.fNoteOffMode = isOn(v))                                           \
    ROW(MuteTime, 0.06f, kMuteSteps, ioSlot.fMuteTime = muteTime(v))                                                  \
    ROW(HalfMuteTime, 0.24f, kMuteSteps, ioSlot.fHalfMuteTime = muteTime(v))                                          \
    ROW(LongerCrossFadeForStrongLowKeys, 0.0f, kNone, ioSlot.fLongerCrossFadeForStrongLowKeys = v)                    \
    ROW(AmpByVelMin, 0.0f, kNone, ioSlot.fAmpByVelMin = v)                                                            \
    ROW(AmpByVelMax, 1.0f, kNone, ioSlot.fAmpByVelMax = v)                                                            \
    ROW(AmpByVelCurve, 0.5f, kNone, ioSlot.fAmpByVelCurve = v)                                                        \
    ROW(LayerByVelMin, 0.0f, kNone, ioSlot.fLayerByVelMin = v)                                                        \
    ROW(LayerByVelMax, 1.0f, kNone, ioSlot.fLayerByVelMax = v)                                                        \
    ROW(LayerByVelCurve, 0.5f, kNone, ioSlot.fLayerByVelCurve = v)                                                    \
    ROW(ChannelMixer, 0.0f, kNone, )                                                                                  \
    ROW(RateShift, 0.5f, kNone, storeRateShift(ioSlot, v))                                                            \
    ROW(NoteTranspose, 0.0f, kNone, ioSlot.fNoteTranspose = saturatingIntPart(v))                                     \
    ROW(DisableReleaseFromKey, 128.0f, kNone, ioSlot.fDisableReleaseFromKey = saturatingIntPart(v))                   \
    ROW(NoteRangeLow, 0.0f, kNone, ioSlot.fNoteRangeLow = saturatingIntPart(v))                                       \
    ROW(NoteRangeHigh, 127.0f, kNone, ioSlot.fNoteRangeHigh = saturatingIntPart(v))                                   \
    ROW(SoftPedalAmount, 0.5f, kNone, ioSlot.fSoftPedalAmount = v)                                                    \
    ROW(TrigStyle, 0.0f, kNone, ioSlot.fTrigStyle = saturatingIntPart(v))                                             \
    ROW(UseAlts, 1.0f, kNone, ioSlot.fUseAlts = v > 0.5f)                                                             \
    ROW(EQ_Enable, 0.0f, kNone, ioSlot.fEQEnable = isOn(v))                                                           \
    PEVREL_KP_EQ_BAND(ROW, 1)                                                                                         \
    PEVREL_KP_EQ_BAND(ROW, 2)                                                                                         \
    PEVREL_KP_EQ_BAND(ROW, 3)                                                                                         \
    PEVREL_KP_EQ_BAND(ROW, 4)                                                                                         \
    PEVREL_KP_EQ_BAND(ROW, 5)                                                                                         \
    PEVREL_KP_EQ_BAND(ROW, 6)                                                                                         \
    PEVREL_KP_EQ_BAND(ROW, 7)                                                                                         \
    PEVREL_KP_EQ_BAND(ROW, 8)                                                                                         \
    PEVREL_KP_EQ_BAND(ROW, 9)                                                                                         \
    PEVREL_KP_EQ_BAND(ROW, 10)                                                                                        \
    PEVREL_KP_EQ_BAND(ROW, 11)                                                                                        \
    PEVREL_KP_EQ_BAND(ROW, 12)                                                                                        \
    ROW(EQ_Env_Enable, 0.0f, kNone, ioSlot.fEQEnvEnable = isOn(v) ? 1.0f : 0.0f)                                      \
    ROW(EQ_Env_InitialLevel, kEQEnvLevelDefault, kNone,                                                               \
        ioSlot.fEQEnvInitialLevel = ioSlot.fEQEnv.fLevels[0] = eqEnvLevel(v))                                         \
    ROW(EQ_Env_ReleaseTime, 0.0f, kEnvelopeSteps, ioSlot.fEQEnvReleaseTime = v)                                       \
    ROW(EQ_Env_ReleaseLevel, kEQEnvLevelDefault, kNone,                                                               \
        ioSlot.fEQEnvReleaseLevel = ioSlot.fEQEnv.fLevels[1] = eqEnvLevel(v))                                         \
    ROW(EQ_Env_Curve, 0.5f, kNone, ioSlot.fEQEnvCurve = ioSlot.fEQEnv.fShapes[0] = curve(v))

// clang-format on

/// The rows' user ids, kKPRow<Name>, in the list's order; kKPRowCount rows.
enum eKPSlotRow : int32_t
{
// Pastes the row's name onto kKPRow and drops the rest through the variadic part, so defaults,
// follow-ups and stores need no declarations here and the empty store of ChannelMixer does no
// harm. The comma at the end separates the enumerators, as the list itself puts nothing between
// its rows. Two rows with the same name would give the same enumerator twice and stop the build.
// The macro is undefined straight after its one use, so it does not reach the files that include
// this header.
#define PEVREL_KP_ROW_ID(iName, ...) kKPRow##iName,
    // No enumerator has an explicit value, so each id is the number of rows before it: KPSelection
    // is 0, ChannelMixer 76 and EQ_Enable 85. The EQ bands follow with three ids each, band n
    // starting at 86 + 3 x (n - 1), so band 1 has 86 to 88 and band 12 has 119 to 121.
    // EQ_Env_Curve is 126, which makes kKPRowCount 127. A row put in the middle would shift every
    // later id. One added at the end leaves the ids in this list alone but raises the count, and
    // with it the index at which the slot's channel rows begin.
    PEVREL_KP_SLOT_ROWS(PEVREL_KP_ROW_ID)
#undef PEVREL_KP_ROW_ID
    kKPRowCount
};

} // namespace Block
