// What each kit-piece slot row stores, pinned bit for bit: every row is set
// through the model to a few values, and every value the slot shows the
// voices (stored rows, converted forms, envelope definitions, mixer, routing,
// kit-piece wishes, what the owner hears) is compared with the fresh slot's.
// The members a row changes are listed by name; the values they take are
// pinned by an FNV-1a hash. A reorganisation of the slot's members must leave
// both as they are.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Fingerprint.h"
#include "SlotTestSupport.h"

namespace {

using namespace Block;
using namespace HXSamplerTest;
using RowP = cAEKPSlotParams;

/// Every value a slot shows, each under a label. Labels are the members'
/// names (or paths) as they were when the table below was pinned; a member
/// that moves keeps its label.
class cSnapshot
{
public:
    // Floats are kept as raw bits, so two values match only when they are identical: 0.0 and -0.0
    // differ, and the smallest rounding change shows. This is why the pinned OH_Invert case lists
    // fMatrix[1] and fMatrix[2], zeros whose sign flips, while OH_Level, which only scales them,
    // does not.
    void add(const std::string& iLabel, float iValue) { fValues.push_back({iLabel, std::bit_cast<uint32_t>(iValue)}); }
    // Negative numbers keep their bit pattern, so -1 becomes 0xFFFFFFFF. A caller with another
    // integer type, such as size_t, has to cast it to int32_t, since the compiler could not choose
    // between the three overloads.
    void add(const std::string& iLabel, int32_t iValue)
    {
        fValues.push_back({iLabel, std::bit_cast<uint32_t>(iValue)});
    }
    void add(const std::string& iLabel, bool iValue) { fValues.push_back({iLabel, iValue ? 1u : 0u}); }

    // Covers all kAEEnvelopeMaxPoints entries and not only the first fCount, so a write beyond the
    // points in use shows too. A table adds 4 values plus 3 for each entry.
    void addTable(const std::string& iLabel, const sAEEnvelopeTable& iTable)
    {
        add(iLabel + ".fCount", iTable.fCount);
        add(iLabel + ".fSustainIndex", iTable.fSustainIndex);
        add(iLabel + ".fReleaseIndex", iTable.fReleaseIndex);
        add(iLabel + ".fStepScale", iTable.fStepScale);
        for (int p = 0; p < kAEEnvelopeMaxPoints; ++p)
        {
            const std::string at = "[" + std::to_string(p) + "]";
            add(iLabel + ".fLevels" + at, iTable.fLevels[p]);
            add(iLabel + ".fSteps" + at, iTable.fSteps[p]);
            add(iLabel + ".fShapes" + at, iTable.fShapes[p]);
        }
    }

    /// The time, curve and level of each segment of an amplitude or filter
    /// envelope's rows.
    void addSegments(const std::string& iLabel, const sAEKPEnvelopeRows& iRows)
    {
        // Each segment has two names because the third is irregular: its time is called
        // SustainHold, but its curve and level say Sustain. With the label fAmpEnv this gives
        // fAmpEnvSustainHold, fAmpEnvSustainCurve and fAmpEnvSustainLevel, as the pinned table
        // spells them.
        const char* const names[kKPEnvSegments][2] = {
            {"Attack", "Attack"}, {"Decay", "Decay"}, {"SustainHold", "Sustain"}, {"Release", "Release"}};
        for (int p = 0; p < kKPEnvSegments; ++p)
        {
            add(iLabel + names[p][0], iRows.fSegments[p].fTime);
            add(iLabel + names[p][1] + "Curve", iRows.fSegments[p].fCurve);
            add(iLabel + names[p][1] + "Level", iRows.fSegments[p].fLevel);
        }
    }

    // Adds eight values for each row: four settings and the four matrix entries worked out from
    // them. This is why a single model row such as OH_Pan is listed with one setting and several
    // matrix entries.
    void addMixer(const std::string& iLabel, const std::array<sAEKPMixerRow, kKPMixerRows>& iRows)
    {
        for (int r = 0; r < kKPMixerRows; ++r)
        {
            const std::string row = iLabel + "[" + std::to_string(r) + "]";
            add(row + ".fGain", iRows[r].fGain);
            add(row + ".fPan", iRows[r].fPan);
            add(row + ".fWidth", iRows[r].fWidth);
            add(row + ".fSign", iRows[r].fSign);
            for (int m = 0; m < 4; ++m)
                add(row + ".fMatrix[" + std::to_string(m) + "]", iRows[r].fMatrix[m]);
        }
    }

    // Values are matched by their place in fValues. The label serves the lists of changed members
    // and the hashes.
    struct sValue
    {
        std::string fLabel;
        uint32_t fBits;
    };
    // Kept in the order added. Two snapshots are compared place by place, so both must come from
    // the same sequence of add calls; a value added only under some condition would shift all
    // those behind it.
    std::vector<sValue> fValues;
};

// The order of the calls here is the order of the labels in the pinned lists and of the words in
// the hashes, so moving, adding or renaming a line can change pinned results although the slot is
// the same. Rows without a stored member show elsewhere: the four kit-piece selections through the
// getters, RateShift through its two converted forms and the mixer text through the routing.
cSnapshot snapshot(const RowP& s, const cRecordingOwner& iOwner)
{
    cSnapshot o;
    for (int32_t kind = 0; kind < kKPKinds; ++kind)
    {
        // The requested piece and the piece in use are recorded apart. In the pinned table a
        // selection row moves only the requested one.
        o.add("requestedKitPieceId[" + std::to_string(kind) + "]", s.getRequestedKitPieceId(kind));
        o.add("kitPieceId[" + std::to_string(kind) + "]", s.getKitPieceId(kind));
    }
    for (int32_t c = 0; c < kKPStackChannels; ++c)
        o.add("stackChannelUsed[" + std::to_string(c) + "]", s.isStackChannelUsed(c));
    // Only the number of calls is recorded. Calls made while the slot was being built are already
    // in the fresh snapshot, so a row is listed only if it causes further ones. The casts select
    // the int32_t overload.
    o.add("owner.SoloChanged", int32_t(iOwner.fSoloChanges));
    o.add("owner.StacksChanged", int32_t(iOwner.fStacksChanged.size()));

    // Stored rows.
    o.add("fReleaseKPGain", s.fReleaseKPGain);
    o.add("fPedalDownKPGain", s.fPedalDownKPGain);
    o.add("fNoisesKPGain", s.fNoisesKPGain);
    o.add("fSolo", s.fSolo);
    o.add("fMute", s.fMute);
    o.add("fLevel", s.fLevel);
    o.add("fMicBalance", s.fMicBalance);
    o.add("fEnvFiltersEnable", s.fEnvFiltersEnable);
    o.add("fResponseEnable", s.fResponseEnable);
    o.add("fPitchEnable", s.fPitchEnable);
    o.add("fPitchSemitones", s.fPitchSemitones);
    o.add("fPitchCourse", s.fPitchCourse);
    o.add("fPitchOHRoomOffset", s.fPitchOHRoomOffset);
    // The envelopes share one struct, yet each label names its row: fStartLevel of the pitch
    // envelope appears as fPitchEnvOffsetLevel. The pitch envelope does not go through
    // addSegments() because it has only a hold and a release, with a single curve that belongs to
    // the release.
    o.add("fPitchEnvEnable", s.fPitchEnvRows.fEnable);
    o.add("fPitchEnvOffsetLevel", s.fPitchEnvRows.fStartLevel);
    o.add("fPitchEnvHold", s.fPitchEnvRows.fSegments[kKPPitchHold].fTime);
    o.add("fPitchEnvRelease", s.fPitchEnvRows.fSegments[kKPPitchRelease].fTime);
    o.add("fPitchEnvVelSens", s.fPitchEnvRows.fVel2Amount);
    o.add("fPitchEnvCurve", s.fPitchEnvRows.fSegments[kKPPitchRelease].fCurve);
    o.add("fAmpEnvEnable", s.fAmpEnvRows.fEnable);
    o.addSegments("fAmpEnv", s.fAmpEnvRows);
    o.add("fAmpEnvVel2Attack", s.fAmpEnvRows.fVel2Attack);
    o.add("fKey2Volume", s.fKey2Volume);
    o.add("fFilterEnable", s.fFilterEnable);
    o.add("fFilterType", s.fFilterType);
    o.add("fFilterCutoff", s.fFilterCutoff);
    o.add("fFilterXMod2Cutoff", s.fFilterXMod2Cutoff);
    o.add("fFilterKey2Cutoff", s.fFilterKey2Cutoff);
    o.add("fFilterVel2Cutoff", s.fFilterVel2Cutoff);
    o.add("fFilterResonance", s.fFilterResonance);
    o.add("fFilterDrive", s.fFilterDrive);
    o.add("fFilterEnvEnable", s.fFilterEnvRows.fEnable);
    o.add("fFilterEnvAmount", s.fFilterEnvRows.fAmount);
    o.add("fFilterEnvStartLevel", s.fFilterEnvRows.fStartLevel);
    o.addSegments("fFilterEnv", s.fFilterEnvRows);
    o.add("fFilterEnvVel2Amount", s.fFilterEnvRows.fVel2Amount);
    o.add("fFilterEnvVel2Attack", s.fFilterEnvRows.fVel2Attack);
    o.add("fFilterHiLoEnable", s.fFilterHiLoEnable);
    o.add("fFilterHiLoLoFreq", s.fFilterHiLoLoFreq);
    o.add("fFilterHiLoHiFreq", s.fFilterHiLoHiFreq);
    o.add("fNoteOffMode", s.fNoteOffMode);
    o.add("fMuteTime", s.fMuteTime);
    o.add("fHalfMuteTime", s.fHalfMuteTime);
    o.add("fLongerCrossFadeForStrongLowKeys", s.fLongerCrossFadeForStrongLowKeys);
    o.add("fAmpByVelMin", s.fAmpByVelMin);
    o.add("fAmpByVelMax", s.fAmpByVelMax);
    o.add("fAmpByVelCurve", s.fAmpByVelCurve);
    o.add("fLayerByVelMin", s.fLayerByVelMin);
    o.add("fLayerByVelMax", s.fLayerByVelMax);
    o.add("fLayerByVelCurve", s.fLayerByVelCurve);
    o.add("fNoteTranspose", s.fNoteTranspose);
    o.add("fDisableReleaseFromKey", s.fDisableReleaseFromKey);
    o.add("fNoteRangeLow", s.fNoteRangeLow);
    o.add("fNoteRangeHigh", s.fNoteRangeHigh);
    o.add("fSoftPedalAmount", s.fSoftPedalAmount);
    o.add("fTrigStyle", s.fTrigStyle);
    o.add("fUseAlts", s.fUseAlts);
    o.add("fEQEnable", s.fEQEnable);
    for (int b = 0; b < kKPEQBands; ++b)
    {
        const std::string band = "fEQBand[" + std::to_string(b) + "]";
        o.add(band + ".fFreq", s.fEQBand[b].fFreq);
        o.add(band + ".fGain", s.fEQBand[b].fGain);
        o.add(band + ".fQ", s.fEQBand[b].fQ);
    }
    o.add("fEQEnvEnable", s.fEQEnvEnable);
    o.add("fEQEnvInitialLevel", s.fEQEnvInitialLevel);
    o.add("fEQEnvReleaseTime", s.fEQEnvReleaseTime);
    o.add("fEQEnvReleaseLevel", s.fEQEnvReleaseLevel);
    o.add("fEQEnvCurve", s.fEQEnvCurve);

    // Converted forms.
    o.addMixer("fMixerA", s.fMixerA);
    o.addMixer("fMixerB", s.fMixerB);
    // Routing follows the mixer text, so no numeric row in the pinned table lists any of these
    // labels; if one appears, a row has touched routing it should leave alone. The inner loop runs
    // to kKPSlotChannels inclusive, as a list of extra outputs has one more place than there are
    // channels.
    for (int j = 0; j < kKPSlotChannels; ++j)
    {
        const std::string at = "[" + std::to_string(j) + "]";
        o.add("fSourceChannel" + at, s.fSourceChannel[j]);
        o.add("fOutputChannel" + at, s.fOutputChannel[j]);
        o.add("fPrimaryOutput" + at, s.fPrimaryOutput[j]);
        for (int k = 0; k <= kKPSlotChannels; ++k)
            o.add("fExtraOutputs" + at + "[" + std::to_string(k) + "]", s.fExtraOutputs[j][k]);
    }
    o.add("fAnyChannelUsed", s.fAnyChannelUsed);
    o.add("fPitchFactor", s.fPitchFactor);
    o.add("fRoomPitchFactor", s.fRoomPitchFactor);
    o.add("fHiLoLowPassCoeff", s.fHiLoLowPassCoeff);
    o.add("fHiLoHighPassCoeff", s.fHiLoHighPassCoeff);
    o.add("fMixSmoothCoeff", s.fMixSmoothCoeff);
    o.add("fMuteStep", s.fMuteStep);
    o.add("fHalfMuteStep", s.fHalfMuteStep);
    o.add("fRateShiftSemitones", s.fRateShiftSemitones);
    o.add("fRateShiftFactor", s.fRateShiftFactor);
    // All four tables are recorded for each row, so a row that touched a second envelope would be
    // listed with it. NoteOffMode does so on purpose: it moves the indexes of both fAmpEnv and
    // fFilterEnv.
    o.addTable("fPitchEnv", s.fPitchEnv);
    o.addTable("fEQEnv", s.fEQEnv);
    o.addTable("fAmpEnv", s.fAmpEnv);
    o.addTable("fFilterEnv", s.fFilterEnv);
    o.add("fAmpSustainCache", s.fAmpSustainCache);
    // No pinned row lists the sample rate or the parameter count. A row that began to change them
    // would show here, and the fresh-slot test hashes them with the rest.
    o.add("fSampleRate", s.fSampleRate);
    o.add("fParamCount", s.fParamCount);
    return o;
}

/// The values each row is set to, in this order, on one fresh slot.
const float kInputs[] = {0.0f, 0.3f, 0.77f, 1.0f, -0.6f, 2.5f, 100.9f};
// Serves both as the model's SampleRate and as the rate handed straight to UpdateParameter() for
// the mixer row, so the two ways in agree. The pinned steps and coefficients hold for this rate
// only.
constexpr float kRate = 48000.0f;
// The filter envelope advances once in this many samples, here 48000 / 16 = 3000 times a second,
// so the pinned fFilterEnv.fSteps hashes depend on it.
constexpr int32_t kFilterEnvUpdateRate = 16;

// A case is found by its place in the array, which must therefore equal the row's index. fChanged
// joins the changes of all seven inputs, while fHash also fixes which input gave which bits, so
// two slots can agree on the first and still differ on the second.
struct sRowStoreCase
{
    // Without the HS_Kick_ prefix, exactly as rowName() returns it.
    const char* fName;
    /// Labels of the values any input changes, in snapshot order.
    const char* fChanged;
    /// Hash of the changed values' labels and bits after each input.
    uint64_t fHash;
};

// Written from the slot as it stood, row by row in user-id order; the rows
// after EQ_Env_Curve are the mixer rows of the channel names "OH" and "RM".
const sRowStoreCase sRowStoreCases[] = {
    {"KPSelection", "requestedKitPieceId[0]", 12067430924676001380ull},
    {"ReleaseKPSelection", "requestedKitPieceId[1]", 16096615454140571269ull},
    {"ReleaseKPGain", "fReleaseKPGain", 449572982235749387ull},
    {"PedalDownKPSelection", "requestedKitPieceId[2]", 13319540919613993042ull},
    {"PedalDownKPGain", "fPedalDownKPGain", 17233885989203093882ull},
    {"NoisesKPSelection", "requestedKitPieceId[3]", 10481716321457907883ull},
    {"NoisesKPGain", "fNoisesKPGain", 3383565759997563561ull},
    {"Solo", "owner.SoloChanged fSolo", 16398670608608162047ull},
    {"Mute", "fMute", 12880385215639203662ull},
    {"Level", "fLevel", 6981323532413338302ull},
    {"MicBalance", "fMicBalance", 8485298762628924197ull},
    {"EnvFiltersEnable", "fEnvFiltersEnable fHiLoLowPassCoeff fHiLoHighPassCoeff", 17815167137136346264ull},
    {"ResponseEnable", "fResponseEnable", 1528719728025013830ull},
    {"Pitch_Enable", "fPitchEnable", 2102252963480240221ull},
    {"Pitch_Semitones", "fPitchSemitones fPitchFactor fRoomPitchFactor", 10150692917050123076ull},
    {"Pitch_Course", "fPitchCourse fPitchFactor fRoomPitchFactor", 11134589639407605663ull},
    {"Pitch_OHRoomOffset", "fPitchOHRoomOffset fRoomPitchFactor", 13334274719225709178ull},
    {"PitchEnv_Enable", "fPitchEnvEnable", 12082843147656619402ull},
    {"PitchEnv_OffsetLevel",
     "fPitchEnvOffsetLevel fPitchEnv.fLevels[0] fPitchEnv.fLevels[1]",
     16484351829882792718ull},
    {"PitchEnv_Hold", "fPitchEnvHold fPitchEnv.fSteps[0]", 10935181425992325938ull},
    {"PitchEnv_Release", "fPitchEnvRelease fPitchEnv.fSteps[1]", 13536845377291969939ull},
    {"PitchEnv_VelSens", "fPitchEnvVelSens", 7566698930499631148ull},
    {"PitchEnv_Curve", "fPitchEnvCurve fPitchEnv.fShapes[1]", 16863110018749299338ull},
    {"AmpEnv_Enable", "fAmpEnvEnable", 3774709431587070026ull},
    {"AmpEnv_Attack", "fAmpEnvAttack fAmpEnv.fSteps[0]", 9157291788113076083ull},
    {"AmpEnv_AttackCurve", "fAmpEnvAttackCurve fAmpEnv.fShapes[0]", 3421752697517295813ull},
    {"AmpEnv_AttackLevel", "fAmpEnvAttackLevel fAmpEnv.fLevels[1] fAmpSustainCache", 12417642566265101623ull},
    {"AmpEnv_Decay", "fAmpEnvDecay fAmpEnv.fSteps[1]", 12587451603483656070ull},
    {"AmpEnv_DecayCurve", "fAmpEnvDecayCurve fAmpEnv.fShapes[1]", 7506399458795545032ull},
    {"AmpEnv_DecayLevel", "fAmpEnvDecayLevel fAmpEnv.fLevels[2] fAmpSustainCache", 7796574457401459263ull},
    {"AmpEnv_SustainHold", "fAmpEnvSustainHold fAmpEnv.fSteps[2]", 13590960436725372049ull},
    {"AmpEnv_SustainCurve", "fAmpEnvSustainCurve fAmpEnv.fShapes[2]", 7810369823624565676ull},
    {"AmpEnv_SustainLevel", "fAmpEnvSustainLevel fAmpEnv.fLevels[3] fAmpSustainCache", 18235784014599177699ull},
    {"AmpEnv_Release", "fAmpEnvRelease fAmpEnv.fSteps[3]", 2965684579881180861ull},
    {"AmpEnv_ReleaseCurve", "fAmpEnvReleaseCurve fAmpEnv.fShapes[3]", 17288713869738773197ull},
    {"AmpEnv_ReleaseLevel", "fAmpEnvReleaseLevel fAmpEnv.fLevels[4] fAmpSustainCache", 14640563699194290158ull},
    {"AmpEnv_Vel2Attack", "fAmpEnvVel2Attack", 17049353042774882012ull},
    {"Key2Volume", "fKey2Volume", 10086515857510396829ull},
    {"Filter_Enable", "fFilterEnable", 4405912438949402066ull},
    {"Filter_Type", "fFilterType", 3810334054850935300ull},
    {"Filter_Cutoff", "fFilterCutoff", 10584882965260924023ull},
    {"Filter_XMod2Cutoff", "fFilterXMod2Cutoff", 4823228145744646643ull},
    {"Filter_Key2Cutoff", "fFilterKey2Cutoff", 2321178589509085910ull},
    {"Filter_Vel2Cutoff", "fFilterVel2Cutoff", 9095413904796412850ull},
    {"Filter_Resonance", "fFilterResonance", 13979693686932098830ull},
    {"Filter_Drive", "fFilterDrive", 14050584178733121422ull},
    {"FilterEnv_Enable", "fFilterEnvEnable", 4026644473380371882ull},
    {"FilterEnv_Amount", "fFilterEnvAmount", 17002080983890866107ull},
    {"FilterEnv_StartLevel", "fFilterEnvStartLevel fFilterEnv.fLevels[0]", 2520438258778980579ull},
    {"FilterEnv_Attack", "fFilterEnvAttack fFilterEnv.fSteps[0]", 16583936164674593416ull},
    {"FilterEnv_AttackCurve", "fFilterEnvAttackCurve fFilterEnv.fShapes[0]", 13498176673471485703ull},
    {"FilterEnv_AttackLevel", "fFilterEnvAttackLevel fFilterEnv.fLevels[1]", 13543503466062080426ull},
    {"FilterEnv_Decay", "fFilterEnvDecay fFilterEnv.fSteps[1]", 8822049536124064526ull},
    {"FilterEnv_DecayCurve", "fFilterEnvDecayCurve fFilterEnv.fShapes[1]", 14133990225869977094ull},
    {"FilterEnv_DecayLevel", "fFilterEnvDecayLevel fFilterEnv.fLevels[2]", 1138887806345051463ull},
    {"FilterEnv_SustainHold", "fFilterEnvSustainHold fFilterEnv.fSteps[2]", 9716180087847319622ull},
    {"FilterEnv_SustainCurve", "fFilterEnvSustainCurve fFilterEnv.fShapes[2]", 5299727369269837868ull},
    {"FilterEnv_SustainLevel", "fFilterEnvSustainLevel fFilterEnv.fLevels[3]", 870041769386866071ull},
    {"FilterEnv_Release", "fFilterEnvRelease fFilterEnv.fSteps[3]", 9330801050830837252ull},
    {"FilterEnv_ReleaseCurve", "fFilterEnvReleaseCurve fFilterEnv.fShapes[3]", 4171908798002900177ull},
    {"FilterEnv_ReleaseLevel", "fFilterEnvReleaseLevel fFilterEnv.fLevels[4]", 13907505843713262806ull},
    {"FilterEnv_Vel2Amount", "fFilterEnvVel2Amount", 16674960101730212174ull},
    {"FilterEnv_Vel2Attack", "fFilterEnvVel2Attack", 13064663448191752610ull},
    {"FilterHiLo_Enable", "fFilterHiLoEnable fHiLoLowPassCoeff fHiLoHighPassCoeff", 4693045120506109362ull},
    {"FilterHiLo_LoFreq", "fFilterHiLoLoFreq fHiLoHighPassCoeff", 11385130774167947211ull},
    {"FilterHiLo_HiFreq", "fFilterHiLoHiFreq fHiLoLowPassCoeff", 16738487927433573263ull},
    {"NoteOffMode",
     "fNoteOffMode fAmpEnv.fSustainIndex fAmpEnv.fReleaseIndex fFilterEnv.fSustainIndex "
     "fFilterEnv.fReleaseIndex",
     6670759745802613588ull},
    {"MuteTime", "fMuteTime fMuteStep", 738686626103511257ull},
    {"HalfMuteTime", "fHalfMuteTime fHalfMuteStep", 3725522563385963389ull},
    {"LongerCrossFadeForStrongLowKeys", "fLongerCrossFadeForStrongLowKeys", 12298054125812548376ull},
    {"AmpByVelMin", "fAmpByVelMin", 13341810786049038642ull},
    {"AmpByVelMax", "fAmpByVelMax", 12628744339938789325ull},
    {"AmpByVelCurve", "fAmpByVelCurve", 1995720790069645563ull},
    {"LayerByVelMin", "fLayerByVelMin", 9790682595945006760ull},
    {"LayerByVelMax", "fLayerByVelMax", 17806954381788152971ull},
    {"LayerByVelCurve", "fLayerByVelCurve", 17740751663613807720ull},
    {"ChannelMixer", "", 12572476327957492562ull},
    {"RateShift", "fRateShiftSemitones fRateShiftFactor", 2195130723378772606ull},
    {"NoteTranspose", "fNoteTranspose", 5921595064686477118ull},
    {"DisableReleaseFromKey", "fDisableReleaseFromKey", 147888689012558527ull},
    {"NoteRangeLow", "fNoteRangeLow", 16711085760585201956ull},
    {"NoteRangeHigh", "fNoteRangeHigh", 10464507415945391758ull},
    {"SoftPedalAmount", "fSoftPedalAmount", 18244557483483513522ull},
    {"TrigStyle", "fTrigStyle", 6787529197212227026ull},
    {"UseAlts", "fUseAlts", 6836434339506251007ull},
    {"EQ_Enable", "fEQEnable", 15960552267358225982ull},
    {"EQ_Band1_Freq", "fEQBand[0].fFreq", 11002082159554758487ull},
    {"EQ_Band1_Gain", "fEQBand[0].fGain", 389017577048575500ull},
    {"EQ_Band1_Q", "fEQBand[0].fQ", 2201919055552761730ull},
    {"EQ_Band2_Freq", "fEQBand[1].fFreq", 2925697194423219680ull},
    {"EQ_Band2_Gain", "fEQBand[1].fGain", 14284742250640146585ull},
    {"EQ_Band2_Q", "fEQBand[1].fQ", 10355358371456463547ull},
    {"EQ_Band3_Freq", "fEQBand[2].fFreq", 15142139331161246329ull},
    {"EQ_Band3_Gain", "fEQBand[2].fGain", 12821441813011164254ull},
    {"EQ_Band3_Q", "fEQBand[2].fQ", 9958328963150601516ull},
    {"EQ_Band4_Freq", "fEQBand[3].fFreq", 3460792556973192250ull},
    {"EQ_Band4_Gain", "fEQBand[3].fGain", 11988019524398954443ull},
    {"EQ_Band4_Q", "fEQBand[3].fQ", 10013217392471969309ull},
    {"EQ_Band5_Freq", "fEQBand[4].fFreq", 8131707853319061523ull},
    {"EQ_Band5_Gain", "fEQBand[4].fGain", 6078902114896570520ull},
    {"EQ_Band5_Q", "fEQBand[4].fQ", 18375772617442636254ull},
    {"EQ_Band6_Freq", "fEQBand[5].fFreq", 12940590766213274932ull},
    {"EQ_Band6_Gain", "fEQBand[5].fGain", 11402770426853588877ull},
    {"EQ_Band6_Q", "fEQBand[5].fQ", 7635419327443641751ull},
    {"EQ_Band7_Freq", "fEQBand[6].fFreq", 3408541802428041701ull},
    {"EQ_Band7_Gain", "fEQBand[6].fGain", 3217157666175321402ull},
    {"EQ_Band7_Q", "fEQBand[6].fQ", 13879082693526323608ull},
    {"EQ_Band8_Freq", "fEQBand[7].fFreq", 8102322722784826574ull},
    {"EQ_Band8_Gain", "fEQBand[7].fGain", 16977753559872922239ull},
    {"EQ_Band8_Q", "fEQBand[7].fQ", 13587676049970118521ull},
    {"EQ_Band9_Freq", "fEQBand[8].fFreq", 15753568616393258735ull},
    {"EQ_Band9_Gain", "fEQBand[8].fGain", 16817523000259403284ull},
    {"EQ_Band9_Q", "fEQBand[8].fQ", 7740095878711743354ull},
    {"EQ_Band10_Freq", "fEQBand[9].fFreq", 5091452640430805992ull},
    {"EQ_Band10_Gain", "fEQBand[9].fGain", 11117320051405739297ull},
    {"EQ_Band10_Q", "fEQBand[9].fQ", 17408730127007812675ull},
    {"EQ_Band11_Freq", "fEQBand[10].fFreq", 10058458084093002820ull},
    {"EQ_Band11_Gain", "fEQBand[10].fGain", 17766963098862243345ull},
    {"EQ_Band11_Q", "fEQBand[10].fQ", 12413841162507484815ull},
    {"EQ_Band12_Freq", "fEQBand[11].fFreq", 17913603673920932475ull},
    {"EQ_Band12_Gain", "fEQBand[11].fGain", 17923895883992514418ull},
    {"EQ_Band12_Q", "fEQBand[11].fQ", 6086369208171042700ull},
    {"EQ_Env_Enable", "fEQEnvEnable", 15184195859345084848ull},
    {"EQ_Env_InitialLevel", "fEQEnvInitialLevel fEQEnv.fLevels[0]", 10006576989194007899ull},
    {"EQ_Env_ReleaseTime", "fEQEnvReleaseTime fEQEnv.fSteps[0]", 10495348227912452288ull},
    {"EQ_Env_ReleaseLevel", "fEQEnvReleaseLevel fEQEnv.fLevels[1]", 10073150523104956441ull},
    {"EQ_Env_Curve", "fEQEnvCurve fEQEnv.fShapes[0]", 17120333290359420451ull},
    {"OH_Level", "fMixerA[0].fGain fMixerA[0].fMatrix[0] fMixerA[0].fMatrix[3]", 408917244277954964ull},
    {"OH_Pan",
     "fMixerA[0].fPan fMixerA[0].fMatrix[0] fMixerA[0].fMatrix[1] fMixerA[0].fMatrix[2] "
     "fMixerA[0].fMatrix[3]",
     6373165223342595995ull},
    {"OH_Width",
     "fMixerA[0].fWidth fMixerA[0].fMatrix[0] fMixerA[0].fMatrix[1] fMixerA[0].fMatrix[2] "
     "fMixerA[0].fMatrix[3]",
     17073730445346389100ull},
    {"OH_Invert",
     "fMixerA[0].fGain fMixerA[0].fSign fMixerA[0].fMatrix[0] fMixerA[0].fMatrix[1] fMixerA[0].fMatrix[2] "
     "fMixerA[0].fMatrix[3]",
     1239256450347989606ull},
    {"RM_Level", "fMixerB[0].fGain fMixerB[0].fMatrix[0] fMixerB[0].fMatrix[3]", 11727148951886151219ull},
    {"RM_Pan",
     "fMixerB[0].fPan fMixerB[0].fMatrix[0] fMixerB[0].fMatrix[1] fMixerB[0].fMatrix[2] "
     "fMixerB[0].fMatrix[3]",
     16263777041493237892ull},
    {"RM_Width",
     "fMixerB[0].fWidth fMixerB[0].fMatrix[0] fMixerB[0].fMatrix[1] fMixerB[0].fMatrix[2] "
     "fMixerB[0].fMatrix[3]",
     2387962644401417628ull},
    {"RM_Invert",
     "fMixerB[0].fGain fMixerB[0].fSign fMixerB[0].fMatrix[0] fMixerB[0].fMatrix[1] fMixerB[0].fMatrix[2] "
     "fMixerB[0].fMatrix[3]",
     13214854053884693294ull},
};

// Past the fixed rows each channel name has four. Index 132 is channel row 5: 5 / 4 = 1 picks RM
// and 5 % 4 = 1 picks Pan, giving RM_Pan. This fits a slot with the two names OH and RM only, as
// rows of a third name would also be called RM.
std::string rowName(int iIndex)
{
    if (iIndex < kKPSlotParamCount)
        return kitPieceSlotParam(iIndex).fName;
    const int channel = iIndex - kKPSlotParamCount;
    return std::string(channel / kKPChannelRowsPerName == 0 ? "OH" : "RM") +
           kitPieceChannelRow(channel % kKPChannelRowsPerName).fName;
}

/// A slot at 48 kHz whose model already holds EnvFiltersEnable,
/// Pitch_Enable and FilterHiLo_Enable on, so the pitch and Hi/Lo rows show
/// what they move besides their own member, and whose voices have found the
/// amplitude peak (so the level rows show that they make them look again).
std::unique_ptr<RowP> makeFreshSlot(cSlotModel& ioModel)
{
    // Everything up to the make() call must be in place first. The slot reads the existing model
    // values while it is being built, so no deliver() is needed before the first snapshot.
    ioModel.fOwner.fFilterEnvUpdateRate = kFilterEnvUpdateRate;
    ioModel.set("SampleRate", kRate);
    // The slot has not published its rows yet, so these three are created here; the slot then
    // finds them and keeps their value of 1 instead of its defaults.
    for (const char* on : {"HS_Kick_EnvFiltersEnable", "HS_Kick_Pitch_Enable", "HS_Kick_FilterHiLo_Enable"})
        ioModel.fStore->setFloat(ioModel.fStore->create(on, Model::kTypeFloat), 1.0f);
    auto slot = ioModel.make(makeSlot());
    // A new slot holds -1 here, and a level change puts -1 back. Starting from another value is
    // what makes that reset visible as a difference.
    slot->fAmpSustainCache = 2;
    return slot;
}

// What storeRow() finds for one row, in the form of a pinned case: the labels joined by single
// spaces, and the hash.
struct sRowStore
{
    std::string fChanged;
    uint64_t fHash = 0;
};

/// Sets row iIndex of a fresh slot to each input in turn (the mixer text
/// row, which reads no number, straight through UpdateParameter) and
/// gathers what changed against the fresh slot.
sRowStore storeRow(int iIndex)
{
    // Each row gets a new model and slot, so nothing one row leaves behind can reach the next. The
    // model is declared first and is therefore destroyed after the slot made on it.
    cSlotModel model;
    auto slot = makeFreshSlot(model);
    // Taken before any input. Later snapshots are compared with this one and not with the one
    // before, so an input that brings a value back to where it started adds nothing for that
    // value.
    const cSnapshot fresh = snapshot(*slot, model.fOwner);
    const std::string key = "HS_Kick_" + rowName(iIndex);
    // Makes sure that rowName() and the slot mean the same row by this index before anything is
    // recorded under the name.
    EXPECT_EQ(slot->getRowId(iIndex), model.id(key)) << key;

    // Holds places in the snapshot and not labels, so the set sorts them into snapshot order and
    // keeps one entry when several inputs change the same value.
    std::set<std::size_t> changed;
    PevrelTest::cFingerprint hash;
    // The inputs go to the same slot one after another and their effects build up, so a count such
    // as owner.SoloChanged depends on their order. They run from -0.6 to 100.9, which takes in
    // values outside 0 to 1 as well as fractions that whole-number rows have to drop.
    for (std::size_t input = 0; input < std::size(kInputs); ++input)
    {
        // The text stays empty, so these calls must leave every value as it was. The pinned case
        // therefore has an empty list, and its hash is made of the input numbers alone.
        if (iIndex == kKPChannelMixerParam)
            slot->UpdateParameter(kRate, iIndex, kInputs[input]);
        else
        {
            model.set(key, kInputs[input]);
            // The slot converts the row during deliver(); a snapshot taken before it would still
            // show the previous input.
            model.deliver();
        }
        const cSnapshot now = snapshot(*slot, model.fOwner);
        EXPECT_EQ(now.fValues.size(), fresh.fValues.size());
        // Goes in even when nothing differs, so that the same change caused by a different input
        // gives a different hash.
        hash.word(uint32_t(input));
        // Bounded by both sizes, so that a mismatch reported just above does not lead to a read
        // past the end of the shorter list.
        for (std::size_t v = 0; v < now.fValues.size() && v < fresh.fValues.size(); ++v)
            if (now.fValues[v].fBits != fresh.fValues[v].fBits)
            {
                changed.insert(v);
                // The label goes in along with the bits. By bits alone, the same value arriving in
                // a different member would give the same hash.
                hash.text(now.fValues[v].fLabel);
                hash.word(now.fValues[v].fBits);
            }
    }
    sRowStore out;
    out.fHash = hash.fValue;
    // One space between labels and none at the ends, since the result is compared with the pinned
    // string as a whole.
    for (std::size_t v : changed)
        out.fChanged += (out.fChanged.empty() ? "" : " ") + fresh.fValues[v].fLabel;
    return out;
}

// Compares name, list of changed members and hash for each row. A different list means that the
// row now reaches other members; the same list with a different hash means that the members are
// the same but at least one value they take is not.
TEST(KPSlotRowStore, EveryRowStoresTheSameBitsIntoTheSameMembers)
{
    cSlotModel model;
    // This slot is asked only for its row count and is destroyed at the end of the statement;
    // storeRow() makes its own.
    const int rows = model.make(makeSlot())->getRowCount();
    ASSERT_EQ(rows, kKPSlotParamCount + 2 * kKPChannelRowsPerName);
    std::ostringstream actual;
    for (int index = 0; index < rows; ++index)
    {
        const std::string name = rowName(index);
        SCOPED_TRACE(testing::Message() << index << " " << name);
        const sRowStore got = storeRow(index);
        std::ostringstream line;
        // Written in the form of a line of sRowStoreCases, so the output can be laid beside the
        // table or take its place after an intended change.
        line << "    {\"" << name << "\", \"" << got.fChanged << "\", " << got.fHash << "ull},\n";
        actual << line.str();
        // A row beyond the end of the table is a failure, but it has already been recorded and the
        // loop goes on, so one run still yields the complete list.
        if (index >= int(std::size(sRowStoreCases)))
        {
            ADD_FAILURE() << "no pinned case";
            continue;
        }
        const sRowStoreCase& c = sRowStoreCases[index];
        EXPECT_EQ(name, c.fName);
        EXPECT_EQ(got.fChanged, c.fChanged);
        EXPECT_EQ(got.fHash, c.fHash);
    }
    // Catches the opposite case, a table with more lines than the slot has rows, which the loop
    // would never reach.
    EXPECT_EQ(std::size(sRowStoreCases), std::size_t(rows));
    // HasFailure() covers the whole test so far, including the checks made inside storeRow(). The
    // list is printed in full even when a single row differs, and not at all when the rows match.
    if (HasFailure())
        std::cout << "The rows as they store now:\n" << actual.str();
}

// Pins the starting point that the row test measures from. That test sees only differences from a
// fresh slot, so it says nothing of a starting value that moved or of a member no row touches,
// such as fSampleRate. Here each value goes into the hash, changed or not.
TEST(KPSlotRowStore, AFreshSlotShowsTheSameBits)
{
    cSlotModel model;
    auto slot = makeFreshSlot(model);
    PevrelTest::cFingerprint hash;
    const cSnapshot fresh = snapshot(*slot, model.fOwner);
    for (const cSnapshot::sValue& value : fresh.fValues)
    {
        hash.text(value.fLabel);
        hash.word(value.fBits);
    }
    // The count is checked by itself, so that a value added to or dropped from snapshot() can be
    // told from one that changed. Of the 686 values, 121 are the stored rows: the 127 fixed rows
    // less the four kit-piece selections, the mixer text and RateShift.
    EXPECT_EQ(fresh.fValues.size(), 686u);
    EXPECT_EQ(hash.fValue, 3185439902950253060ull);
}

} // namespace
