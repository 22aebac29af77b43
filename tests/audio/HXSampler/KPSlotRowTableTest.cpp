/*
 * Pins the slot parameter table behind kitPieceSlotParam against a second copy kept here by hand.
 * A row's position in sRowCases is its id, so the loop reads both tables at the same index and
 * compares name and default. Inserting, removing or reordering a row in one table alone therefore
 * fails, even when the names themselves are unchanged. A second test checks the lookup just
 * outside both ends of the range.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <iterator>
#include <stdexcept>
#include <string>

#include "HXSampler/KPSlotParams.h"

namespace {

using Block::kitPieceSlotParam;

// About 0.758. Built from its bit pattern because the comparison below is bit for bit, and a
// rounded decimal could land on a neighbouring float.
const float kLevel = std::bit_cast<float>(0x3F420B21u);
// About 0.0311, shared by the pitch, amp and filter envelope rows that start from this curve.
const float kCurve = std::bit_cast<float>(0x3CFEF53Eu);
// The float nearest to 2/3.
const float kEQEnvLevel = std::bit_cast<float>(0x3F2AAAABu);

// The id is not stored: it is the element's index, so a new row has to go in at the same position
// as in the real table.
struct sRowCase
{
    const char* fName;
    // Plain parameter value, not confined to 0 .. 1: DisableReleaseFromKey holds 128 and
    // NoteRangeHigh 127.
    float fDefault;
};

// The rows as sessions and scripts know them: order (the user id), name and
// default, written out once by hand.
const sRowCase sRowCases[] = {
    {"KPSelection", 0.0f}, {"ReleaseKPSelection", 0.0f}, {"ReleaseKPGain", 0.5f},
    {"PedalDownKPSelection", 0.0f}, {"PedalDownKPGain", 0.5f}, {"NoisesKPSelection", 0.0f},
    {"NoisesKPGain", 0.5f}, {"Solo", 0.0f}, {"Mute", 0.0f},
    {"Level", kLevel}, {"MicBalance", 0.5f}, {"EnvFiltersEnable", 0.0f},
    {"ResponseEnable", 0.0f}, {"Pitch_Enable", 0.0f}, {"Pitch_Semitones", 0.0f},
    {"Pitch_Course", 0.5f}, {"Pitch_OHRoomOffset", 0.5f}, {"PitchEnv_Enable", 1.0f},
    {"PitchEnv_OffsetLevel", 0.5f}, {"PitchEnv_Hold", 0.0f}, {"PitchEnv_Release", 0.0f},
    {"PitchEnv_VelSens", 0.0f}, {"PitchEnv_Curve", kCurve}, {"AmpEnv_Enable", 0.0f},
    {"AmpEnv_Attack", 0.0f}, {"AmpEnv_AttackCurve", 0.5f}, {"AmpEnv_AttackLevel", 1.0f},
    {"AmpEnv_Decay", 0.0f}, {"AmpEnv_DecayCurve", kCurve}, {"AmpEnv_DecayLevel", 1.0f},
    {"AmpEnv_SustainHold", 1.0f}, {"AmpEnv_SustainCurve", 0.5f}, {"AmpEnv_SustainLevel", 1.0f},
    {"AmpEnv_Release", 1.0f}, {"AmpEnv_ReleaseCurve", kCurve}, {"AmpEnv_ReleaseLevel", 0.0f},
    {"AmpEnv_Vel2Attack", 0.0f}, {"Key2Volume", 0.5f}, {"Filter_Enable", 0.0f},
    {"Filter_Type", 0.0f}, {"Filter_Cutoff", 0.5f}, {"Filter_XMod2Cutoff", 0.5f},
    {"Filter_Key2Cutoff", 0.5f}, {"Filter_Vel2Cutoff", 0.5f}, {"Filter_Resonance", 0.0f},
    {"Filter_Drive", 0.0f}, {"FilterEnv_Enable", 1.0f}, {"FilterEnv_Amount", 0.5f},
    {"FilterEnv_StartLevel", 0.5f}, {"FilterEnv_Attack", 0.0f}, {"FilterEnv_AttackCurve", 0.5f},
    {"FilterEnv_AttackLevel", 1.0f}, {"FilterEnv_Decay", 0.5f}, {"FilterEnv_DecayCurve", kCurve},
    {"FilterEnv_DecayLevel", 0.5f}, {"FilterEnv_SustainHold", 1.0f}, {"FilterEnv_SustainCurve", 0.5f},
    {"FilterEnv_SustainLevel", 0.5f}, {"FilterEnv_Release", 1.0f}, {"FilterEnv_ReleaseCurve", kCurve},
    {"FilterEnv_ReleaseLevel", 0.0f}, {"FilterEnv_Vel2Amount", 0.0f}, {"FilterEnv_Vel2Attack", 0.0f},
    {"FilterHiLo_Enable", 0.0f}, {"FilterHiLo_LoFreq", 0.0f}, {"FilterHiLo_HiFreq", 1.0f},
    {"NoteOffMode", 0.0f}, {"MuteTime", 0.06f}, {"HalfMuteTime", 0.24f},
    {"LongerCrossFadeForStrongLowKeys", 0.0f}, {"AmpByVelMin", 0.0f}, {"AmpByVelMax", 1.0f},
    {"AmpByVelCurve", 0.5f}, {"LayerByVelMin", 0.0f}, {"LayerByVelMax", 1.0f},
    {"LayerByVelCurve", 0.5f}, {"ChannelMixer", 0.0f}, {"RateShift", 0.5f},
    {"NoteTranspose", 0.0f}, {"DisableReleaseFromKey", 128.0f}, {"NoteRangeLow", 0.0f},
    {"NoteRangeHigh", 127.0f}, {"SoftPedalAmount", 0.5f}, {"TrigStyle", 0.0f},
    {"UseAlts", 1.0f}, {"EQ_Enable", 0.0f}, {"EQ_Band1_Freq", 0.0f},
    {"EQ_Band1_Gain", 0.5f}, {"EQ_Band1_Q", 0.7f}, {"EQ_Band2_Freq", 0.0f},
    {"EQ_Band2_Gain", 0.5f}, {"EQ_Band2_Q", 0.7f}, {"EQ_Band3_Freq", 0.0f},
    {"EQ_Band3_Gain", 0.5f}, {"EQ_Band3_Q", 0.7f}, {"EQ_Band4_Freq", 0.0f},
    {"EQ_Band4_Gain", 0.5f}, {"EQ_Band4_Q", 0.7f}, {"EQ_Band5_Freq", 0.0f},
    {"EQ_Band5_Gain", 0.5f}, {"EQ_Band5_Q", 0.7f}, {"EQ_Band6_Freq", 0.0f},
    {"EQ_Band6_Gain", 0.5f}, {"EQ_Band6_Q", 0.7f}, {"EQ_Band7_Freq", 0.0f},
    {"EQ_Band7_Gain", 0.5f}, {"EQ_Band7_Q", 0.7f}, {"EQ_Band8_Freq", 0.0f},
    {"EQ_Band8_Gain", 0.5f}, {"EQ_Band8_Q", 0.7f}, {"EQ_Band9_Freq", 0.0f},
    {"EQ_Band9_Gain", 0.5f}, {"EQ_Band9_Q", 0.7f}, {"EQ_Band10_Freq", 0.0f},
    {"EQ_Band10_Gain", 0.5f}, {"EQ_Band10_Q", 0.7f}, {"EQ_Band11_Freq", 0.0f},
    {"EQ_Band11_Gain", 0.5f}, {"EQ_Band11_Q", 0.7f}, {"EQ_Band12_Freq", 0.0f},
    {"EQ_Band12_Gain", 0.5f}, {"EQ_Band12_Q", 0.7f}, {"EQ_Env_Enable", 0.0f},
    {"EQ_Env_InitialLevel", kEQEnvLevel}, {"EQ_Env_ReleaseTime", 0.0f}, {"EQ_Env_ReleaseLevel", kEQEnvLevel},
    {"EQ_Env_Curve", 0.5f},
};

} // namespace

TEST(KPSlotRowTable, EveryRowKeepsItsPlaceNameAndDefaultBitForBit)
{
    // ASSERT rather than EXPECT, because the loop runs to kKPSlotParamCount and would read past
    // sRowCases if that were the longer one.
    ASSERT_EQ(std::size(sRowCases), std::size_t(Block::kKPSlotParamCount));
    for (int index = 0; index < Block::kKPSlotParamCount; ++index)
    {
        const sRowCase& c = sRowCases[index];
        // Adds the id and expected name to a failure, since the checks below look the same for
        // every row.
        SCOPED_TRACE(testing::Message() << index << " " << c.fName);
        // The std::string makes this a comparison of characters; two const char pointers would be
        // compared by address.
        EXPECT_EQ(std::string(kitPieceSlotParam(index).fName), c.fName);
        // Comparing the bits catches a difference of one unit in the last place, and tells 0.0
        // from -0.0, which a float comparison would call equal.
        EXPECT_EQ(std::bit_cast<uint32_t>(kitPieceSlotParam(index).fDefault), std::bit_cast<uint32_t>(c.fDefault));
    }
    // Ties the named constant to its row, which is index 76 counting from 0 in the table above.
    // Moving rows without updating the constant fails here.
    EXPECT_EQ(std::string(kitPieceSlotParam(Block::kKPChannelMixerParam).fName), "ChannelMixer");
}

TEST(KPSlotRowTable, ARowOutsideTheTableIsRefused)
{
    // -1 and the count itself are the nearest invalid indices, so an off-by-one in either bound
    // check shows up.
    EXPECT_THROW(kitPieceSlotParam(-1), std::out_of_range);
    EXPECT_THROW(kitPieceSlotParam(Block::kKPSlotParamCount), std::out_of_range);
}
