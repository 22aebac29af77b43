/*
 * Checks how a kit-piece slot turns the rows it publishes in the model into the values it works
 * with: gains, pitch factors, filter coefficients, envelope tables, pan matrices and channel
 * routing. Each test builds a cSlotModel and makes a slot on it. Rows present before make() are
 * read during construction; later writes are queued and reach the slot in deliver(), after which
 * its members are compared. Some tests call the slot's update methods directly instead, to pass
 * odd values or catch an exception. Expected gains, frequencies and phase steps come from double
 * formulas written out here.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "BlockSystem/ParamBinding.h"
#include "LogUtils/KWException.h"
#include "Model/FaderLaw.h"
#include "Model/ModelVector.h"
#include "SlotTestSupport.h"
#include "AllocCounter.h"

namespace {

using namespace Block;
using namespace HXSamplerTest;

// A set is an int vector in the store, named "Set_" plus its own name. A name that does not exist
// gives -1 and the result is then empty, so a caller cannot tell a missing set from an empty one;
// the tests below take both to mean that no row joined.
std::vector<int32_t> setIds(Model::iStore& ioStore, const std::string& iSet)
{
    std::vector<int32_t> ids;
    const int32_t id = ioStore.nameToId(("Set_" + iSet).c_str());
    if (id != -1)
        Model::readModelIntVector(ioStore, id, ids);
    return ids;
}

// Walks the rows in user-id order. The 127 fixed rows come first, then four for each channel name;
// the two names here, OH and RM, add 8 and make up the 135 that fParamCount must show. Ids are
// compared as well as names, so a row published under the wrong index fails.
TEST(KPSlotParams, PublishesTheRowsInOrderWithTheirDefaultsAndUserIds)
{
    cSlotModel model;
    auto slot = model.make(makeSlot());
    // Ends the test when the count is wrong, since the lines below ask for rows up to index 134.
    ASSERT_EQ(slot->getRowCount(), kKPSlotParamCount + 8);
    EXPECT_EQ(slot->fParamCount, 135);
    // Fixed pairs of index and name. They show a shift of the whole table, which the loop further
    // down would miss because it takes its names from that same table.
    const char* const someNames[][2] = {{"0", "KPSelection"},      {"9", "Level"},
                                        {"22", "PitchEnv_Curve"},  {"76", "ChannelMixer"},
                                        {"86", "EQ_Band1_Freq"},   {"121", "EQ_Band12_Q"},
                                        {"126", "EQ_Env_Curve"}};
    for (const auto& [index, name] : someNames)
    {
        SCOPED_TRACE(name);
        EXPECT_EQ(kitPieceSlotParam(std::stoi(index)).fName, std::string(name));
        EXPECT_EQ(slot->getRowId(std::stoi(index)), model.id(std::string("HS_Kick_") + name));
    }
    for (int index = 0; index < kKPSlotParamCount; ++index)
    {
        const sKPSlotParamSpec& spec = kitPieceSlotParam(index);
        SCOPED_TRACE(spec.fName);
        const std::string key = std::string("HS_Kick_") + spec.fName;
        // This row holds text and not a float, so there is no fDefault to compare; its default is
        // the empty string.
        if (index == kKPChannelMixerParam)
        {
            EXPECT_EQ(model.fStore->getType(model.id(key)), Model::kTypeString);
            // Starts non-empty so that the comparison cannot be met by what the buffer already
            // held.
            std::string text = "x";
            EXPECT_EQ(model.fStore->getString(model.id(key + ".Default"), text), "");
            continue;
        }
        EXPECT_EQ(model.fStore->getFloat(model.id(key)), spec.fDefault);
        EXPECT_EQ(model.fStore->getFloat(model.id(key + ".Default")), spec.fDefault);
    }
    const char* const channelRows[] = {"OH_Level", "OH_Pan", "OH_Width", "OH_Invert",
                                       "RM_Level", "RM_Pan", "RM_Width", "RM_Invert"};
    // One default each for Level, Pan, Width and Invert, reused for both names through i % 4: row
    // 127 + 5 is RM_Pan, and 5 % 4 = 1 picks 0.5. Converted, they mean a gain of 1, centre pan, a
    // width of 1 and no inversion.
    const float channelDefaults[] = {0.5f, 0.5f, 1.0f, 0.0f};
    for (int i = 0; i < 8; ++i)
    {
        SCOPED_TRACE(channelRows[i]);
        const int32_t id = model.id(std::string("HS_Kick_") + channelRows[i]);
        EXPECT_EQ(slot->getRowId(kKPSlotParamCount + i), id);
        EXPECT_EQ(model.fStore->getFloat(id), channelDefaults[i % 4]);
    }
    // These defaults are pinned by their bits because a rounded decimal would move the converted
    // form. Row 9 holds about 0.7579823, where the amplitude law gives 0 dB (40v - 29 and 1/v are
    // both 1.3193), and row 123 holds 2/3, which the EQ envelope law turns into level 0.
    EXPECT_EQ(std::bit_cast<uint32_t>(kitPieceSlotParam(9).fDefault), 0x3F420B21u);
    EXPECT_EQ(std::bit_cast<uint32_t>(kitPieceSlotParam(28).fDefault), 0x3CFEF53Eu);
    EXPECT_EQ(std::bit_cast<uint32_t>(kitPieceSlotParam(123).fDefault), 0x3F2AAAABu);
}

// One choice of the two construction switches and its result: fInSet and fInState go in,
// fInSlotSets and fInStateSet say which sets must then be filled.
struct sSetCase
{
    bool fInSet;
    bool fInState;
    bool fInSlotSets;
    bool fInStateSet;
};

// A slot can join three kinds of set: its fixed rows under the slot's name, the four rows of a
// channel under that name plus the channel's, and all 135 rows in State. For the first two the
// order is checked as well, since the place in the set must follow the row index.
TEST(KPSlotParams, RowsJoinTheSetsTheConstructInformationAsksFor)
{
    // fInSet governs both results. Asking for State alone, as in the second case, puts the rows in
    // no set at all; State is filled only when both switches are on.
    const sSetCase cases[] = {
        {false, false, false, false}, {false, true, false, false}, {true, false, true, false}, {true, true, true, true}};
    for (const sSetCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "inSet " << c.fInSet << " inState " << c.fInState);
        cSlotModel model("HS_", c.fInSet, c.fInState);
        auto slot = model.make(makeSlot());
        const std::vector<int32_t> params = setIds(*model.fStore, "HS_Kick");
        const std::vector<int32_t> overhead = setIds(*model.fStore, "HS_Kick_OH");
        const std::vector<int32_t> state = setIds(*model.fStore, "State");
        if (c.fInSlotSets)
        {
            // The size must be right before params is indexed below, so a mismatch ends the test
            // here.
            ASSERT_EQ(params.size(), std::size_t(kKPSlotParamCount));
            for (int index = 0; index < kKPSlotParamCount; ++index)
                EXPECT_EQ(params[index], slot->getRowId(index));
            EXPECT_EQ(overhead, (std::vector<int32_t>{slot->getRowId(127), slot->getRowId(128), slot->getRowId(129),
                                                      slot->getRowId(130)}));
        }
        else
            EXPECT_TRUE(params.empty() && overhead.empty());
        EXPECT_EQ(state.size(), c.fInStateSet ? std::size_t(kKPSlotParamCount + 8) : 0u);
    }
}

// The rows are created and filled before the slot exists. Construction must find them, leave their
// values alone and run the conversions on them without any deliver(): a RateShift of 1 already
// counts as 12 semitones when make() returns.
TEST(KPSlotParams, ExistingModelValuesWinOverTheDefaults)
{
    cSlotModel model;
    const int32_t rateShift = model.fStore->create("HS_Kick_RateShift", Model::kTypeFloat);
    model.fStore->setFloat(rateShift, 1.0f);
    const int32_t noteOff = model.fStore->create("HS_Kick_NoteOffMode", Model::kTypeFloat);
    model.fStore->setFloat(noteOff, 1.0f);
    const int32_t curve = model.fStore->create("HS_Kick_EQ_Env_Curve", Model::kTypeFloat);
    model.fStore->setFloat(curve, 0.25f);
    const int32_t mixer = model.fStore->create("HS_Kick_ChannelMixer", Model::kTypeString);
    // Column 1 takes source 2 and column 2 takes source 1, so source 2 ends at output 1 and source
    // 1 at output 2. The space after the last number matters, as a number with no space behind it
    // is not counted.
    model.fStore->setString(mixer, "0 2 1 ", -1);
    auto slot = model.make(makeSlot());
    EXPECT_EQ(model.fStore->getFloat(rateShift), 1.0f);
    EXPECT_EQ(slot->fRateShiftSemitones, 12);
    EXPECT_EQ(slot->fAmpEnv.fSustainIndex, 3);
    EXPECT_EQ(slot->fFilterEnv.fReleaseIndex, 3);
    EXPECT_EQ(slot->fEQEnv.fShapes[0], 0.25f);
    EXPECT_EQ(slot->fSourceChannel[1], 2);
    EXPECT_EQ(slot->fSourceChannel[2], 1);
    EXPECT_EQ(slot->fPrimaryOutput[2], 1) << "the construction's routing uses the slot's channel map";
    EXPECT_EQ(slot->fPrimaryOutput[1], 2);
}


// Independent double forms of the laws.
double boost(double v)
{
    // The 1/v term makes the gain fall away steeply near zero, and the cut below 0.005 keeps it
    // from dividing by zero. At v = 0.5 the law is 9 - 7 - 2 = 0 dB, a gain of 1; at v = 1 it is
    // 18 - 7 - 1 = 10 dB, about 3.162.
    return v < 0.005 ? 0.0 : std::pow(10.0, (18.0 * v - 7.0 - 1.0 / v) / 20.0);
}
// Tops out at 25 - 24 - 1 = 0 dB, so no value from 0 to 1 gives a gain above 1. Below 0.02, where
// the law stands at -73.5 dB, it is cut to silence.
double fader(double v)
{
    return v < 0.02 ? 0.0 : std::pow(10.0, (25.0 * v - 24.0 - 1.0 / v) / 20.0);
}
// Reaches 40 - 29 - 1 = 10 dB at v = 1 and crosses 0 dB near v = 0.758, the default of the Level
// row.
double amplitude(double v)
{
    return v < 0.01 ? 0.0 : std::pow(10.0, (40.0 * v - 29.0 - 1.0 / v) / 20.0);
}
// Equal steps of v are equal ratios: 0 gives 20 Hz, 0.5 about 632 Hz and 1 gives 20000 Hz.
double frequency(double v)
{
    return 20.0 * std::pow(1000.0, v);
}

using tRead = std::function<double(const cAEKPSlotParams&)>;
// The helpers from here to requested() wrap a member pointer in a function that reads it as a
// double, so floats, flags, whole numbers and nested envelope members fit one table column and one
// comparison. They hold the pointer and no slot; the slot is passed in when the value is read.
tRead field(float cAEKPSlotParams::*iMember)
{
    return [iMember](const cAEKPSlotParams& s) { return double(s.*iMember); };
}
tRead flag(bool cAEKPSlotParams::*iMember)
{
    return [iMember](const cAEKPSlotParams& s) { return s.*iMember ? 1.0 : 0.0; };
}
tRead whole(int32_t cAEKPSlotParams::*iMember)
{
    return [iMember](const cAEKPSlotParams& s) { return double(s.*iMember); };
}
/// A member of an envelope's rows, and of one of its segments.
tRead field(sAEKPEnvelopeRows cAEKPSlotParams::*iEnv, float sAEKPEnvelopeRows::*iMember)
{
    return [iEnv, iMember](const cAEKPSlotParams& s) { return double(s.*iEnv.*iMember); };
}
tRead flag(sAEKPEnvelopeRows cAEKPSlotParams::*iEnv, bool sAEKPEnvelopeRows::*iMember)
{
    return [iEnv, iMember](const cAEKPSlotParams& s) { return s.*iEnv.*iMember ? 1.0 : 0.0; };
}
// Gets to the value in three steps: the envelope within the slot, the segment by index, then the
// member. iSegment has to be a valid segment of that envelope.
tRead field(sAEKPEnvelopeRows cAEKPSlotParams::*iEnv, int iSegment, float sAEKPEnvSegment::*iMember)
{
    return [iEnv, iSegment, iMember](const cAEKPSlotParams& s) {
        return double((s.*iEnv).fSegments[iSegment].*iMember);
    };
}
// Goes through the getter, as the id is not reached by a member pointer here. It reads the
// requested piece, which the slot reports apart from getKitPieceId().
tRead requested(int iKind)
{
    return [iKind](const cAEKPSlotParams& s) { return double(s.getRequestedKitPieceId(iKind)); };
}

// One row set to one value: fIndex is the user id, fValue goes into the model and fRead must then
// return fExpected. An index may appear several times, to pin both sides of a threshold or both
// ends of a range.
struct sStoreCase
{
    int fIndex;
    float fValue;
    double fExpected;
    tRead fRead;
};

using P = cAEKPSlotParams;
using E = sAEKPEnvelopeRows;
using S = sAEKPEnvSegment;

// Builds the table from a list of rows with conversions of their own, followed by groups that
// share one: curves, flags, rows stored unchanged and EQ bands. A row added to the slot has to be
// added to one of them, or the coverage check in the test below fails.
std::vector<sStoreCase> storeCases()
{
    // Whole-number rows drop the fraction toward zero: 7.9 gives 7 and -3.7 gives -3. RateShift
    // differs: 24v - 12 is -11.52 at 0.02 and must give -12, where cutting would give -11. Course
    // and room offset use 2v - 1, so 0.8 is 0.6 and 0.3 is -0.4, while the pitch envelope's offset
    // level uses 4v - 2.
    std::vector<sStoreCase> cases = {
        {0, 7.9f, 7, requested(0)},
        {1, 12.0f, 12, requested(1)},
        {3, 3.5f, 3, requested(2)},
        {5, 99.0f, 99, requested(3)},
        {2, 0.3f, boost(0.3f), field(&P::fReleaseKPGain)},
        {4, 0.8f, boost(0.8f), field(&P::fPedalDownKPGain)},
        {6, 0.004f, 0.0, field(&P::fNoisesKPGain)},
        {9, 0.3f, amplitude(0.3f), field(&P::fLevel)},
        {9, 0.7579823f, amplitude(0.7579823f), field(&P::fLevel)},
        {15, 0.8f, 0.6, field(&P::fPitchCourse)},
        {16, 0.3f, -0.4, field(&P::fPitchOHRoomOffset)},
        {18, 0.8f, 4.0 * 0.8f - 2.0, field(&P::fPitchEnvRows, &E::fStartLevel)},
        {26, 0.3f, fader(0.3f), field(&P::fAmpEnvRows, kKPAttack, &S::fLevel)},
        {29, 0.8f, fader(0.8f), field(&P::fAmpEnvRows, kKPDecay, &S::fLevel)},
        {32, 0.019f, 0.0, field(&P::fAmpEnvRows, kKPSustain, &S::fLevel)},
        {64, 0.3f, frequency(0.3f), field(&P::fFilterHiLoLoFreq)},
        {65, 1.0f, 20000.0, field(&P::fFilterHiLoHiFreq)},
        {67, 0.0f, 0.000001, field(&P::fMuteTime)},
        {68, 0.5f, 0.5, field(&P::fHalfMuteTime)},
        {77, 0.0f, -12, whole(&P::fRateShiftSemitones)},
        {77, 1.0f, 2.0, field(&P::fRateShiftFactor)},
        {77, 0.0f, 0.5, field(&P::fRateShiftFactor)},
        {77, 0.5f, 0, whole(&P::fRateShiftSemitones)},
        {77, 0.72f, 5, whole(&P::fRateShiftSemitones)},
        {77, 0.02f, -12, whole(&P::fRateShiftSemitones)},
        {78, -3.7f, -3, whole(&P::fNoteTranspose)},
        {79, 100.9f, 100, whole(&P::fDisableReleaseFromKey)},
        {80, 20.0f, 20, whole(&P::fNoteRangeLow)},
        {81, 90.5f, 90, whole(&P::fNoteRangeHigh)},
        {83, 2.0f, 2, whole(&P::fTrigStyle)},
        {84, 0.5f, 0, flag(&P::fUseAlts)},
        {84, 0.51f, 1, flag(&P::fUseAlts)},
        {122, 0.5f, 1.0, field(&P::fEQEnvEnable)},
        {122, 0.49f, 0.0, field(&P::fEQEnvEnable)},
        {123, 0.3f, (0.3f - 2.0 / 3.0) * 1.5, field(&P::fEQEnvInitialLevel)},
        {125, 1.0f, 0.5, field(&P::fEQEnvReleaseLevel)},
    };
    // Each curve is entered three times: a middle value that passes unchanged and the two ends,
    // listed just inside the range at 0.00001 and 0.99999.
    const std::pair<int, tRead> curves[] = {
        {22, field(&P::fPitchEnvRows, kKPPitchRelease, &S::fCurve)},
        {25, field(&P::fAmpEnvRows, kKPAttack, &S::fCurve)},
        {28, field(&P::fAmpEnvRows, kKPDecay, &S::fCurve)},
        {31, field(&P::fAmpEnvRows, kKPSustain, &S::fCurve)},
        {34, field(&P::fAmpEnvRows, kKPRelease, &S::fCurve)},
        {50, field(&P::fFilterEnvRows, kKPAttack, &S::fCurve)},
        {53, field(&P::fFilterEnvRows, kKPDecay, &S::fCurve)},
        {56, field(&P::fFilterEnvRows, kKPSustain, &S::fCurve)},
        {59, field(&P::fFilterEnvRows, kKPRelease, &S::fCurve)},
        {126, field(&P::fEQEnvCurve)}};
    for (const auto& [index, read] : curves)
    {
        cases.push_back({index, 0.3f, 0.3f, read});
        cases.push_back({index, 0.0f, 0.00001f, read});
        cases.push_back({index, 1.0f, 0.99999f, read});
    }
    // Pairs on either side of the threshold: 0.5 already counts as on and 0.49 as off. UseAlts is
    // kept out of this group because it is still off at exactly 0.5.
    const std::pair<int, tRead> flags[] = {
        {7, flag(&P::fSolo)},
        {8, flag(&P::fMute)},
        {11, flag(&P::fEnvFiltersEnable)},
        {12, flag(&P::fResponseEnable)},
        {13, flag(&P::fPitchEnable)},
        {17, flag(&P::fPitchEnvRows, &E::fEnable)},
        {23, flag(&P::fAmpEnvRows, &E::fEnable)},
        {38, flag(&P::fFilterEnable)},
        {46, flag(&P::fFilterEnvRows, &E::fEnable)},
        {63, flag(&P::fFilterHiLoEnable)},
        {66, flag(&P::fNoteOffMode)},
        {85, flag(&P::fEQEnable)}};
    for (const auto& [index, read] : flags)
    {
        cases.push_back({index, 0.5f, 1, read});
        cases.push_back({index, 0.49f, 0, read});
    }
    // Rows kept as the model holds them. The amplitude envelope's release level belongs here
    // although its other three levels go through the fader law; the filter envelope's levels are
    // all kept as given.
    const std::pair<int, tRead> raw[] = {
        {10, field(&P::fMicBalance)},
        {14, field(&P::fPitchSemitones)},
        {19, field(&P::fPitchEnvRows, kKPPitchHold, &S::fTime)},
        {20, field(&P::fPitchEnvRows, kKPPitchRelease, &S::fTime)},
        {21, field(&P::fPitchEnvRows, &E::fVel2Amount)},
        {24, field(&P::fAmpEnvRows, kKPAttack, &S::fTime)},
        {27, field(&P::fAmpEnvRows, kKPDecay, &S::fTime)},
        {30, field(&P::fAmpEnvRows, kKPSustain, &S::fTime)},
        {33, field(&P::fAmpEnvRows, kKPRelease, &S::fTime)},
        {35, field(&P::fAmpEnvRows, kKPRelease, &S::fLevel)},
        {36, field(&P::fAmpEnvRows, &E::fVel2Attack)},
        {37, field(&P::fKey2Volume)},
        {39, field(&P::fFilterType)},
        {40, field(&P::fFilterCutoff)},
        {41, field(&P::fFilterXMod2Cutoff)},
        {42, field(&P::fFilterKey2Cutoff)},
        {43, field(&P::fFilterVel2Cutoff)},
        {44, field(&P::fFilterResonance)},
        {45, field(&P::fFilterDrive)},
        {47, field(&P::fFilterEnvRows, &E::fAmount)},
        {48, field(&P::fFilterEnvRows, &E::fStartLevel)},
        {49, field(&P::fFilterEnvRows, kKPAttack, &S::fTime)},
        {51, field(&P::fFilterEnvRows, kKPAttack, &S::fLevel)},
        {52, field(&P::fFilterEnvRows, kKPDecay, &S::fTime)},
        {54, field(&P::fFilterEnvRows, kKPDecay, &S::fLevel)},
        {55, field(&P::fFilterEnvRows, kKPSustain, &S::fTime)},
        {57, field(&P::fFilterEnvRows, kKPSustain, &S::fLevel)},
        {58, field(&P::fFilterEnvRows, kKPRelease, &S::fTime)},
        {60, field(&P::fFilterEnvRows, kKPRelease, &S::fLevel)},
        {61, field(&P::fFilterEnvRows, &E::fVel2Amount)},
        {62, field(&P::fFilterEnvRows, &E::fVel2Attack)},
        {69, field(&P::fLongerCrossFadeForStrongLowKeys)},
        {70, field(&P::fAmpByVelMin)},
        {71, field(&P::fAmpByVelMax)},
        {72, field(&P::fAmpByVelCurve)},
        {73, field(&P::fLayerByVelMin)},
        {74, field(&P::fLayerByVelMax)},
        {75, field(&P::fLayerByVelCurve)},
        {82, field(&P::fSoftPedalAmount)},
        {124, field(&P::fEQEnvReleaseTime)}};
    for (const auto& [index, read] : raw)
        cases.push_back({index, 0.3f, 0.3f, read});
    for (int band = 0; band < kKPEQBands; ++band)
    {
        // Three rows a band, starting at user id 86: the second band begins at 89 and the twelfth
        // at 119, which makes its Q row 121.
        const int index = 86 + 3 * band;
        // band is captured by value because the reader is called after this loop has ended.
        auto bandField = [band](float sAEKPEQBand::*iMember) {
            return [band, iMember](const P& s) { return double(s.fEQBand[band].*iMember); };
        };
        cases.push_back({index, 0.3f, frequency(0.3f), bandField(&sAEKPEQBand::fFreq)});
        // Zero is a special case: the law alone would give 20 Hz, but 0 has to be stored as 0.
        cases.push_back({index, 0.0f, 0.0, bandField(&sAEKPEQBand::fFreq)});
        cases.push_back({index + 1, 0.3f, 0.3f, bandField(&sAEKPEQBand::fGain)});
        cases.push_back({index + 2, 0.3f, 0.3f, bandField(&sAEKPEQBand::fQ)});
    }
    return cases;
}

TEST(KPSlotParams, EveryRowIsStoredInItsConvertedForm)
{
    cSlotModel model;
    auto slot = model.make(makeSlot());
    // Starts with the mixer text row, which takes no number and has tests of its own. The table
    // must supply each of the other 126 indexes for the size to reach 127.
    std::set<int> covered{kKPChannelMixerParam};
    for (const sStoreCase& c : storeCases())
    {
        SCOPED_TRACE(testing::Message() << kitPieceSlotParam(c.fIndex).fName << " = " << c.fValue);
        covered.insert(c.fIndex);
        // Writing only queues the change. The slot converts it during deliver(), so the value can
        // be read only after that.
        model.fStore->setFloat(slot->getRowId(c.fIndex), c.fValue);
        model.deliver();
        // The tolerance is absolute up to 1 and relative above it: a gain of 1 may be off by
        // 0.00001, a frequency of 20000 Hz by 0.2.
        EXPECT_NEAR(c.fRead(*slot), c.fExpected, 1e-5 * std::max(1.0, std::fabs(c.fExpected)));
    }
    EXPECT_EQ(covered.size(), std::size_t(kKPSlotParamCount)) << "the table leaves rows out";
}

TEST(KPSlotParams, PitchFactorsAndHiLoFollowTheirSwitches)
{
    cSlotModel model;
    auto slot = model.make(makeSlot());
    model.set("HS_Kick_Pitch_Semitones", 7.0f);
    model.set("HS_Kick_Pitch_Course", 0.75f);
    model.set("HS_Kick_Pitch_OHRoomOffset", 0.25f);
    model.set("HS_Kick_Pitch_Enable", 1.0f);
    model.set("HS_Kick_FilterHiLo_LoFreq", 0.2f);
    model.set("HS_Kick_FilterHiLo_HiFreq", 0.9f);
    model.set("HS_Kick_FilterHiLo_Enable", 1.0f);
    model.deliver();
    // Without EnvFiltersEnable only the semitones count and HiLo does nothing.
    EXPECT_NEAR(slot->fPitchFactor, std::pow(2.0, 7.0 / 12.0), 1e-6);
    EXPECT_EQ(slot->fRoomPitchFactor, slot->fPitchFactor);
    EXPECT_EQ(slot->fHiLoLowPassCoeff, 1.0f);
    EXPECT_EQ(slot->fHiLoHighPassCoeff, 0.0f);
    model.set("HS_Kick_EnvFiltersEnable", 1.0f);
    model.set("SampleRate", 48000.0f);
    model.deliver();
    // Course 0.75 is 2 * 0.75 - 1 = 0.5 octave and 7 semitones are 7/12, so the factor is
    // 2^1.0833, about 2.119. The room offset 0.25 is -0.5 octave and cancels the course, which
    // leaves 2^(7/12), about 1.498, for the room.
    EXPECT_NEAR(slot->fPitchFactor, std::pow(2.0, 0.5 + 7.0 / 12.0), 1e-5);
    EXPECT_NEAR(slot->fRoomPitchFactor, std::pow(2.0, 0.5 - 0.5 + 7.0 / 12.0), 1e-5);
    const double twoPi = 2.0 * M_PI;
    // The low pass is set by the Hi frequency and the high pass by the Lo one, each as a one-pole
    // coefficient. The ratio to the sample rate is held just under one half; 0.9 gives about 10024
    // Hz, a ratio of 0.209, so that limit is not reached here.
    EXPECT_NEAR(slot->fHiLoLowPassCoeff, 1.0 - std::exp(-twoPi * std::min(frequency(0.9f) / 48000.0, 0.49999)), 1e-6);
    EXPECT_NEAR(slot->fHiLoHighPassCoeff, 1.0 - std::exp(-twoPi * frequency(0.2f) / 48000.0), 1e-6);
    EXPECT_NEAR(slot->fMixSmoothCoeff, 1.0 - std::exp(-twoPi * 40.0 / 48000.0), 1e-7);
    // A step is the part of the ramp covered in two samples: 2 / (48000 * 0.06) is about 0.000694,
    // so 1440 steps fill 0.06 s. The test sets neither mute row, so 0.06 and 0.24 follow from
    // their defaults.
    EXPECT_NEAR(slot->fMuteStep, 2.0 / (48000.0 * 0.06), 1e-6);
    EXPECT_NEAR(slot->fHalfMuteStep, 2.0 / (48000.0 * 0.24), 1e-6);
}

double phaseStep(double v, double lo, double hi, double stepsPerSecond)
{
    const double t = hi == lo ? hi : lo + (hi - lo) * 0.35 * v * v / (0.65 - 0.3 * v * v);
    return t * stepsPerSecond >= 0.01 ? 1.0 / (t * stepsPerSecond) : 100.0;
}

// The envelopes count time in different units: the amplitude envelope advances every 2 samples,
// the filter envelope every fFilterEnvUpdateRate samples, and the pitch and EQ envelopes every 8.
// Running each sample rate with each update rate shows a step worked out with the wrong unit.
TEST(KPSlotParams, EnvelopeDefinitionsCarryTheRowsAndTheirPhaseSteps)
{
    const float rates[] = {44100.0f, 48000.0f, 96000.0f};
    const int32_t updateRates[] = {1, 2, 16, 64};
    for (float rate : rates)
        for (int32_t updateRate : updateRates)
        {
            SCOPED_TRACE(testing::Message() << rate << " Hz, filter step " << updateRate);
            cSlotModel model;
            // The update rate and the sample rate are in place before make(), so the slot is built
            // with them.
            model.fOwner.fFilterEnvUpdateRate = updateRate;
            model.set("SampleRate", rate);
            auto slot = model.make(makeSlot());
            const char* const knobs[] = {"Attack", "Decay", "SustainHold", "Release"};
            const float values[] = {0.0f, 0.2f, 0.6f, 1.0f};
            for (int p = 0; p < 4; ++p)
            {
                model.set(std::string("HS_Kick_AmpEnv_") + knobs[p], values[p]);
                // The filter envelope gets the same values in reverse order, so a step written to
                // the wrong envelope or segment shows up.
                model.set(std::string("HS_Kick_FilterEnv_") + knobs[p], values[3 - p]);
            }
            model.set("HS_Kick_PitchEnv_Hold", 0.4f);
            model.set("HS_Kick_PitchEnv_Release", 0.0f);
            model.set("HS_Kick_EQ_Env_ReleaseTime", 0.9f);
            model.deliver();
            // Shortest and longest time of each segment, in seconds. Only attack can be 0 and so
            // reach the step of 100. The others start at 0.005 s, which at 44100 Hz and 64 samples
            // an update is still 3.4 updates, a step of about 0.29.
            const double low[] = {0.0, 0.005, 0.005, 0.005};
            const double high[] = {7.0, 7.0, 7.0, 15.0};
            for (int p = 0; p < 4; ++p)
            {
                SCOPED_TRACE(knobs[p]);
                const double amp = phaseStep(values[p], low[p], high[p], rate / 2.0);
                const double filter = phaseStep(values[3 - p], low[p], high[p], rate / updateRate);
                EXPECT_NEAR(slot->fAmpEnv.fSteps[p], amp, 1e-5 * amp);
                EXPECT_NEAR(slot->fFilterEnv.fSteps[p], filter, 1e-5 * filter);
            }
            EXPECT_EQ(slot->fAmpEnv.fSteps[0], 100.0f) << "attack 0 is immediate";
            EXPECT_NEAR(slot->fPitchEnv.fSteps[0], phaseStep(0.4, 0.0, 0.5, rate / 8.0), 1e-5);
            EXPECT_EQ(slot->fPitchEnv.fSteps[1], 100.0f);
            // The step is only about 0.00005 at 48 kHz, so the tolerance has to be far smaller
            // than for the pitch envelope.
            EXPECT_NEAR(slot->fEQEnv.fSteps[0], phaseStep(0.9, 0.0, 5.0, rate / 8.0), 1e-8);
        }
}

TEST(KPSlotParams, EnvelopeLevelsShapesAndIndexes)
{
    cSlotModel model;
    auto slot = model.make(makeSlot());
    EXPECT_EQ(slot->fAmpSustainCache, -1);
    // Set by hand to something other than -1, so that the reset caused by the level rows can be
    // seen.
    slot->fAmpSustainCache = 2;
    model.set("HS_Kick_AmpEnv_AttackLevel", 0.9f);
    model.set("HS_Kick_AmpEnv_DecayLevel", 0.6f);
    model.set("HS_Kick_AmpEnv_SustainLevel", 0.3f);
    model.set("HS_Kick_AmpEnv_ReleaseLevel", 0.1f);
    model.set("HS_Kick_AmpEnv_ReleaseCurve", 0.2f);
    model.set("HS_Kick_FilterEnv_StartLevel", 0.15f);
    model.set("HS_Kick_FilterEnv_SustainLevel", 0.35f);
    model.set("HS_Kick_PitchEnv_OffsetLevel", 0.75f);
    model.set("HS_Kick_PitchEnv_Curve", 0.4f);
    model.set("HS_Kick_EQ_Env_InitialLevel", 1.0f);
    model.set("HS_Kick_EQ_Env_ReleaseLevel", 0.0f);
    model.deliver();
    EXPECT_EQ(slot->fAmpSustainCache, -1) << "a level change forgets the peak point";
    // A reference, so the checks after later deliveries see the table as it then stands. Its five
    // points are a fixed 0, then attack, decay and sustain through the fader law, then the release
    // level as given.
    const sAEEnvelopeTable& amp = slot->fAmpEnv;
    EXPECT_EQ(amp.fCount, 5);
    EXPECT_EQ(amp.fStepScale, 1.0f);
    EXPECT_EQ(amp.fLevels[0], 0.0f);
    EXPECT_FLOAT_EQ(amp.fLevels[1], float(fader(0.9f)));
    EXPECT_FLOAT_EQ(amp.fLevels[2], float(fader(0.6f)));
    EXPECT_FLOAT_EQ(amp.fLevels[3], float(fader(0.3f)));
    EXPECT_EQ(amp.fLevels[4], 0.1f);
    EXPECT_EQ(amp.fShapes[3], 0.2f);
    EXPECT_EQ(slot->fFilterEnv.fCount, 5);
    EXPECT_EQ(slot->fFilterEnv.fLevels[0], 0.15f);
    EXPECT_EQ(slot->fFilterEnv.fLevels[3], 0.35f);
    EXPECT_EQ(slot->fPitchEnv.fCount, 3);
    EXPECT_EQ(slot->fPitchEnv.fSustainIndex, 2);
    // OffsetLevel 0.75 becomes 4 * 0.75 - 2 = 1 and fills the first two points, so the hold is
    // flat before the release falls to 0. The hold has no curve row, so its shape stays at 0.5;
    // PitchEnv_Curve shapes the release.
    EXPECT_EQ(slot->fPitchEnv.fLevels[0], 1.0f);
    EXPECT_EQ(slot->fPitchEnv.fLevels[1], 1.0f);
    EXPECT_EQ(slot->fPitchEnv.fLevels[2], 0.0f);
    EXPECT_EQ(slot->fPitchEnv.fShapes[0], 0.5f);
    EXPECT_EQ(slot->fPitchEnv.fShapes[1], 0.4f);
    EXPECT_EQ(slot->fEQEnv.fCount, 2);
    EXPECT_EQ(slot->fEQEnv.fReleaseIndex, 1);
    // Both EQ levels go through (v - 2/3) * 1.5, so 1 gives 0.5 and 0 gives -1.
    EXPECT_FLOAT_EQ(slot->fEQEnv.fLevels[0], 0.5f);
    EXPECT_FLOAT_EQ(slot->fEQEnv.fLevels[1], -1.0f);

    // The points are numbered 0 to 4. With NoteOffMode on, both indexes are 3, the point before
    // the release segment; off, they are 4, the last point. On comes first, so switching off has
    // to move them back.
    for (float mode : {1.0f, 0.0f})
    {
        model.set("HS_Kick_NoteOffMode", mode);
        model.deliver();
        const int32_t index = mode != 0.0f ? 3 : 4;
        EXPECT_EQ(amp.fSustainIndex, index);
        EXPECT_EQ(amp.fReleaseIndex, index);
        EXPECT_EQ(slot->fFilterEnv.fSustainIndex, index);
        EXPECT_EQ(slot->fFilterEnv.fReleaseIndex, index);
    }
}

// A mixer row's matrix depends on level, pan, width and sign together, so a change to one must
// keep what the others set. Names take the two tables in turn: name 0 is row 0 of A, name 1 row 0
// of B and name 2 row 1 of A.
TEST(KPSlotParams, MixerRowsKeepTheirSignAcrossLevelChanges)
{
    cSlotModel model;
    auto slot = model.make(makeSlot(), {"Direct", "OH", "RM"});
    sAEKPMixerRow& overhead = slot->fMixerB[0]; // name 1: table B, row 0
    model.set("HS_Kick_OH_Level", 1.0f);
    model.deliver();
    EXPECT_FLOAT_EQ(overhead.fGain, float(boost(1.0)));
    model.set("HS_Kick_OH_Invert", 0.6f);
    model.deliver();
    EXPECT_FLOAT_EQ(overhead.fGain, -float(boost(1.0)));
    model.set("HS_Kick_OH_Level", 0.5f);
    model.deliver();
    EXPECT_FLOAT_EQ(overhead.fGain, -1.0f) << "a later level keeps the inverted sign";
    EXPECT_FLOAT_EQ(overhead.fMatrix[0], -1.0f);
    EXPECT_FLOAT_EQ(overhead.fMatrix[3], -1.0f);
    model.set("HS_Kick_OH_Pan", 1.0f);
    model.set("HS_Kick_OH_Width", 1.0f);
    model.deliver();
    float expected[4];
    // The gain is 1 at this point, so the slot's matrix must be the plain pan and width matrix
    // with every sign turned. Model values of 1 stay 1 here because both rows are converted by 2v
    // - 1.
    CalcPanWidthMatrix(1.0f, 1.0f, expected);
    for (int m = 0; m < 4; ++m)
        EXPECT_FLOAT_EQ(overhead.fMatrix[m], -expected[m]);
    // Exactly 0.5 is not inverted, unlike the flags in the table above, which are on at 0.5.
    model.set("HS_Kick_OH_Invert", 0.5f);
    model.deliver();
    EXPECT_FLOAT_EQ(overhead.fGain, 1.0f);
    EXPECT_EQ(slot->fMixerA[1].fGain, 1.0f) << "RM (name 2) is row 1 of table A";
    model.set("HS_Kick_RM_Width", 0.5f);
    model.deliver();
    EXPECT_EQ(slot->fMixerA[1].fWidth, 0.0f);
    EXPECT_FLOAT_EQ(slot->fMixerA[1].fMatrix[1], 0.75f);
}

// Calls the slot directly, so each odd value reaches the conversions both as the sample rate and
// as the row value, with no store in between.
TEST(KPSlotParams, ValuesOutsideTheirRangeNeverMakeNonFiniteForms)
{
    const float hostile[] = {-5.0f, 7.0f, 1e30f, -1e30f, std::numeric_limits<float>::infinity(),
                             std::numeric_limits<float>::quiet_NaN()};
    for (float v : hostile)
    {
        SCOPED_TRACE(v);
        cSlotModel model;
        auto slot = model.make(makeSlot());
        slot->SetSampleRate(v);
        for (int index = 0; index < slot->getRowCount(); ++index)
            if (index != kKPChannelMixerParam && index != 0 && index % 2 != 1) // keep the kit pieces out
                slot->UpdateParameter(v, index, v);
        // These switches have odd indexes, which the loop skips, so they are turned on here. With
        // them off the slot would use only the semitones for pitch and leave the Hi/Lo
        // coefficients at 1 and 0, and the conversions in question would not be tried.
        slot->UpdateParameter(v, 11, 1.0f); // EnvFiltersEnable
        slot->UpdateParameter(v, 13, 1.0f);
        slot->UpdateParameter(v, 63, 1.0f);
        const float forms[] = {slot->fReleaseKPGain,    slot->fLevel,         slot->fPitchFactor,
                               slot->fRoomPitchFactor,  slot->fHiLoLowPassCoeff, slot->fHiLoHighPassCoeff,
                               slot->fMixSmoothCoeff,   slot->fMuteStep,      slot->fHalfMuteStep,
                               slot->fRateShiftFactor,  slot->fEQBand[0].fFreq, slot->fFilterHiLoLoFreq};
        for (float form : forms)
            EXPECT_TRUE(std::isfinite(form)) << form;
        // A table of n points has n - 1 segments, so steps and shapes are checked one short of
        // fCount. A step must also be above 0, since an envelope adding 0 would never leave its
        // segment.
        for (const sAEEnvelopeTable* table : {&slot->fAmpEnv, &slot->fFilterEnv, &slot->fPitchEnv, &slot->fEQEnv})
            for (int p = 0; p + 1 < table->fCount; ++p)
            {
                EXPECT_TRUE(std::isfinite(table->fSteps[p]) && table->fSteps[p] > 0.0f) << p;
                EXPECT_TRUE(std::isfinite(table->fShapes[p])) << p;
            }
        // Points 1 to 3 come from the fader law. Point 0 is fixed and point 4 holds the release
        // row as given, so neither is a converted form.
        for (int level = 1; level < 4; ++level)
            EXPECT_TRUE(std::isfinite(slot->fAmpEnv.fLevels[level]));
        for (const auto* rows : {&slot->fMixerA, &slot->fMixerB})
            for (const sAEKPMixerRow& row : *rows)
                for (float m : row.fMatrix)
                    EXPECT_TRUE(std::isfinite(m));
    }
}

// One mixer text and the routing it must give. Two members run opposite ways: fSources is indexed
// by column and holds sources, fPrimary is indexed by source and holds outputs.
struct sMixerCase
{
    const char* fText;
    std::vector<int32_t> fSources;  ///< first columns; the rest -1 (or identity for "")
    std::vector<int32_t> fPrimary;  ///< primary output of sources 0..
    std::vector<int32_t> fExtras0;  ///< extra outputs of source 0
    std::vector<int32_t> fFlags;    ///< the nine stack-channel flags
};

// The text lists one source per column, and an empty text gives each column its own number. A
// number counts only with a space behind it, so "0 2 1" fills two columns; -1 leaves its column
// empty. If several columns name one source, the last that has an output is primary and the
// earlier ones are extras: seven zeros give primary 4 and extras 0 to 3. Source s sets flag (s +
// 1) / 2, rounded down: 3 sets flag 2, 16 sets flag 8.
TEST(KPSlotParams, TheChannelMixerTextRoutesSourcesToColumns)
{
    // Columns 0..4 lead to outputs 0..4, the others to none.
    const sMixerCase cases[] = {
        {"", {0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, -1}, {}, {1, 1, 1, 1, 1, 1, 1, 1, 1}},
        {"0 2 1 ", {0, 2, 1, -1}, {0, 2, 1, -1}, {}, {1, 1, 0, 0, 0, 0, 0, 0, 0}},
        {"0 2 1", {0, 2, -1}, {0, -1, 1}, {}, {1, 1, 0, 0, 0, 0, 0, 0, 0}},
        {"0 0 ", {0, 0, -1}, {1, -1}, {0}, {1, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"0 0 0 0 0 0 0 ", {0, 0, 0, 0, 0, 0, 0, -1}, {4}, {0, 1, 2, 3}, {1, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"16 -1 5 ", {16, -1, 5, -1}, {-1, -1, -1, -1, -1, 2}, {}, {0, 0, 0, 1, 0, 0, 0, 0, 1}},
        {"  3  ", {3, -1}, {-1, -1, -1, 0}, {}, {0, 0, 1, 0, 0, 0, 0, 0, 0}},
        {"-1 ", {-1}, {-1}, {}, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const sMixerCase& c : cases)
    {
        SCOPED_TRACE(std::string("\"") + c.fText + "\"");
        cSlotModel model;
        auto slot = model.make(makeSlot());
        model.setText("HS_Kick_ChannelMixer", c.fText);
        model.deliver();
        for (std::size_t j = 0; j < c.fSources.size(); ++j)
            EXPECT_EQ(slot->fSourceChannel[j], c.fSources[j]) << "column " << j;
        for (std::size_t s = 0; s < c.fPrimary.size(); ++s)
            EXPECT_EQ(slot->fPrimaryOutput[s], c.fPrimary[s]) << "source " << s;
        // Unused places hold -1 and are left out, so only real outputs are compared, in the order
        // they are stored.
        std::vector<int32_t> extras;
        for (int32_t output : slot->fExtraOutputs[0])
            if (output != -1)
                extras.push_back(output);
        EXPECT_EQ(extras, c.fExtras0);
        std::vector<int32_t> flags;
        for (int k = 0; k < kKPStackChannels; ++k)
            flags.push_back(slot->isStackChannelUsed(k) ? 1 : 0);
        EXPECT_EQ(flags, c.fFlags);
        EXPECT_EQ(slot->fAnyChannelUsed, c.fFlags != std::vector<int32_t>(9, 0));
    }
}

// A good text first sets a known state, with flag 1 in use. Each bad text then puts a valid column
// before the refused one, to show how far the update gets before it throws.
TEST(KPSlotParams, ASourceAboveSixteenIsRefusedAndTheFlagsStay)
{
    for (const char* text : {"1 17 ", "1 -2 "})
    {
        SCOPED_TRACE(text);
        cSlotModel model;
        auto slot = model.make(makeSlot());
        model.setText("HS_Kick_ChannelMixer", "1 ");
        model.deliver();
        model.setText("HS_Kick_ChannelMixer", text);
        try
        {
            // Called directly and not through deliver(), so the exception comes straight to the
            // handler below.
            slot->UpdateChannelMixer();
            ADD_FAILURE() << "no exception";
        }
        catch (const xKWFormatException& e)
        {
            EXPECT_STREQ(e.what(), "Invalid Channel-Mixer");
        }
        EXPECT_EQ(slot->fPrimaryOutput[1], 0) << "the column before the bad one keeps its new routing";
        EXPECT_TRUE(slot->isStackChannelUsed(1));
        EXPECT_FALSE(slot->isStackChannelUsed(0));
    }
}

TEST(KPSlotParams, ConversionsOnTheAudioPathAllocateNothing)
{
    cSlotModel model;
    auto slot = model.make(makeSlot());
    model.setText("HS_Kick_ChannelMixer", "0 0 3 4 16 ");
    slot->UpdateChannelMixer();
    slot->UpdateParameter(44100.0f, 1, 1.0f);
    // Counting starts here, so the text, its first parse and the first kit-piece change above are
    // not included. The loop feeds 0, 0.25 and 0.5, which the kit-piece rows all cut to piece 0.
    PevrelTest::AllocationScope scope;
    for (int round = 0; round < 3; ++round)
    {
        slot->SetSampleRate(48000.0f + float(round));
        for (int index = 0; index < slot->getRowCount(); ++index)
            if (index != kKPChannelMixerParam)
                slot->UpdateParameter(48000.0f, index, 0.25f * float(round));
        slot->UpdateChannelMixer();
    }
    EXPECT_EQ(scope.count(), 0u);
}

TEST(KPSlotParams, ANinthChannelNameHasRowsButNoMixerEntry)
{
    cSlotModel model;
    auto slot = model.make(makeSlot(), {"A", "B", "C", "D", "E", "F", "G", "H", "I"});
    ASSERT_EQ(slot->getRowCount(), kKPSlotParamCount + 36);
    EXPECT_EQ(slot->getRowId(kKPSlotParamCount + 32), model.id("HS_Kick_I_Level"));
    model.set("HS_Kick_H_Pan", 0.0f);
    model.set("HS_Kick_I_Level", 1.0f);
    model.set("HS_Kick_I_Invert", 1.0f);
    model.deliver();
    EXPECT_EQ(slot->fMixerB[3].fPan, -1.0f) << "the eighth name is row 3 of table B";
    for (const auto* rows : {&slot->fMixerA, &slot->fMixerB})
        for (const sAEKPMixerRow& row : *rows)
            EXPECT_EQ(row.fSign, 1.0f);
    slot->UpdateParameter(44100.0f, slot->getRowCount() + 5, 1.0f); // no such row: ignored
    slot->UpdateParameter(44100.0f, -3, 1.0f);
}

// The ids are read first, as the slot cannot be asked once it is gone. One change is queued while
// it lives and three are made afterwards, the last to SampleRate, which the slot also follows;
// deliver() must report 0 for all of them.
TEST(KPSlotParams, ADestroyedSlotIsNeverNotified)
{
    cSlotModel model;
    auto slot = model.make(makeSlot());
    const int32_t level = slot->getRowId(9);
    const int32_t overhead = slot->getRowId(kKPSlotParamCount);
    model.set("HS_Kick_Level", 0.2f); // queued, not yet delivered
    slot.reset();
    model.fStore->setFloat(level, 0.4f);
    model.fStore->setFloat(overhead, 0.4f);
    model.set("SampleRate", 96000.0f);
    EXPECT_EQ(model.deliver(), 0);
}

} // namespace
