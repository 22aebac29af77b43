#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "BlockSystem/ParamBinding.h"
#include "LogUtils/KWException.h"
#include "Model/FaderLaw.h"
#include "Model/ModelVector.h"
#include "SlotTestSupport.h"

namespace {

using namespace Block;
using namespace HXSamplerTest;

std::vector<int32_t> setIds(Model::iStore& ioStore, const std::string& iSet)
{
    std::vector<int32_t> ids;
    const int32_t id = ioStore.nameToId(("Set_" + iSet).c_str());
    if (id != -1)
        Model::readModelIntVector(ioStore, id, ids);
    return ids;
}

TEST(KPSlotParams, PublishesTheRowsInOrderWithTheirDefaultsAndUserIds)
{
    cSlotModel model;
    auto slot = model.make(makeSlot());
    ASSERT_EQ(slot->getRowCount(), kKPSlotParamCount + 8);
    EXPECT_EQ(slot->fParamCount, 135);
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
        if (index == kKPChannelMixerParam)
        {
            EXPECT_EQ(model.fStore->getType(model.id(key)), Model::kTypeString);
            std::string text = "x";
            EXPECT_EQ(model.fStore->getString(model.id(key + ".Default"), text), "");
            continue;
        }
        EXPECT_EQ(model.fStore->getFloat(model.id(key)), spec.fDefault);
        EXPECT_EQ(model.fStore->getFloat(model.id(key + ".Default")), spec.fDefault);
    }
    const char* const channelRows[] = {"OH_Level", "OH_Pan", "OH_Width", "OH_Invert",
                                       "RM_Level", "RM_Pan", "RM_Width", "RM_Invert"};
    const float channelDefaults[] = {0.5f, 0.5f, 1.0f, 0.0f};
    for (int i = 0; i < 8; ++i)
    {
        SCOPED_TRACE(channelRows[i]);
        const int32_t id = model.id(std::string("HS_Kick_") + channelRows[i]);
        EXPECT_EQ(slot->getRowId(kKPSlotParamCount + i), id);
        EXPECT_EQ(model.fStore->getFloat(id), channelDefaults[i % 4]);
    }
    EXPECT_EQ(std::bit_cast<uint32_t>(kitPieceSlotParam(9).fDefault), 0x3F420B21u);
    EXPECT_EQ(std::bit_cast<uint32_t>(kitPieceSlotParam(28).fDefault), 0x3CFEF53Eu);
    EXPECT_EQ(std::bit_cast<uint32_t>(kitPieceSlotParam(123).fDefault), 0x3F2AAAABu);
}

struct sSetCase
{
    bool fInSet;
    bool fInState;
    bool fInSlotSets;
    bool fInStateSet;
};

TEST(KPSlotParams, RowsJoinTheSetsTheConstructInformationAsksFor)
{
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

} // namespace
