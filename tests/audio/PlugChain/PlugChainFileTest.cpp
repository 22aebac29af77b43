/*
 * Feeds tab-separated tables to the plug-chain parser and checks the chain, the model objects or
 * the error text that come out. Each test owns a model; parsing binds rows to it, creates the keys
 * that rows name, and returns a chain whose plugs are cast to their real class to read the gain
 * they aim at. Later changes of a key reach the plugs only when the model delivers them. Malformed
 * tables are listed with the exact message they must raise.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "LogUtils/KWException.h"
#include "Model/ModelVector.h"
#include "PlugChain/GainPlugs.h"
#include "PlugChainTestSupport.h"

using PlugChainTest::table;

namespace {

struct sBadTableCase
{
    const char* fName;
    std::string fText;
    // Only the part after the common head. Rows are counted with the header as row 1, so the first
    // data row is row 2; columns run from 1: plug, param, value, min, max, scale, curve.
    const char* fMessage;
};

const std::string kHead = "Invalid plug-chain file: proc ";

// Each table breaks one rule in an otherwise valid row, so a single message can come out. An empty
// min under log is reported as a zero, plug names are case-sensitive, and a parameter number must
// exist: kwgain has 0 to 2, so 3 is unknown.
const sBadTableCase kBadTables[] = {
    {"missing plug", table({{"", "gain", "1"}}), "(missing plug column) (row 2, column 1)"},
    {"missing param", table({{"gain", "", "1"}}), "(missing param column) (row 2, column 2)"},
    {"missing value", table({{"gain", "gain"}}), "(missing value column) (row 2, column 3)"},
    {"invalid min", table({{"gain", "gain", "1", "x"}}), "(invalid min value) (row 2, column 4)"},
    {"invalid max", table({{"gain", "gain", "1", "0", "2dB"}}), "(invalid max value) (row 2, column 5)"},
    {"curve", table({{"gain", "gain", "G", "0", "1", "sym"}}), "(expected curve value) (row 2, column 7)"},
    {"scale", table({{"gain", "gain", "G", "0", "1", "exp"}}), "(unknown scale) (row 2, column 6)"},
    {"log zero", table({{"gain", "gain", "G", "", "1", "log"}}), "(log scale min or max cannot be 0) (row 2)"},
    {"logcut sign", table({{"gain", "gain", "G", "-1", "1", "logcut"}}),
     "(log scale min and max must have same sign) (row 2)"},
    {"plog zero", table({{"gain", "gain", "G", "0.1", "0", "plog"}}), "(plog scale min or max cannot be 0) (row 2)"},
    {"plog sign", table({{"gain", "gain", "G", "1", "-1", "plog"}}),
     "(plog scale min and max must have same sign) (row 2)"},
    {"unknown plug", table({{"gain", "gain", "1"}, {"Gain", "gain", "1"}}), "(cannot find plug: Gain) (row 3, column 1)"},
    {"reverb param", table({{"roomVerb", "mix", "1"}}), "(unknown param: mix) (row 2, column 2)"},
    {"first dash", table({{"-", "gain", "1"}}), "(missing first plug-name) (row 2, column 1)"},
    {"feedback scale", table({{"gain", "<0", "M", "0", "1", "sqr"}}), "(scale on feedback not supported) (row 2, column 6)"},
    {"feedback number", table({{"gain", "<0", "M"}}), "(invalid feedback number: <0) (row 2, column 2)"},
    {"feedback global", table({{"gain", "<x", "^M"}}), "(invalid feedback number: <x) (row 2, column 2)"},
    {"unknown param", table({{"gain", "volume", "1"}}), "(unknown param: volume) (row 2, column 2)"},
    {"param number", table({{"kwgain", "3", "1"}}), "(unknown param: 3) (row 2, column 2)"},
    {"negative number", table({{"gain", "-1", "1"}}), "(unknown param: -1) (row 2, column 2)"},
    {"constant", table({{"kwgain", "x", "1.5"}}), "(constant value out of range: 1.5) (row 2, column 3)"},
    {"constant large", table({{"gain", "db", "30000"}}), "(constant value out of range: 30000) (row 2, column 3)"},
    // The reason names the value's column 3 but the text says column 4.
    {"global param", table({{"gain", "gain", "^"}}), "('^' parameter not a global parameter: ) (row 2, column 4)"},
};

} // namespace

TEST(PlugChainFile, EveryTableErrorNamesItsRowAndColumn)
{
    for (const auto& c : kBadTables)
    {
        SCOPED_TRACE(c.fName);
        PlugChainTest::sModel model;
        try
        {
            model.parse(c.fText);
            // Reached only if parse returns, which means the broken table was accepted.
            ADD_FAILURE() << "no error";
        }
        catch (const xKWFormatException& e)
        {
            // The whole text is compared, so a change of wording, row or column in the parser has
            // to be matched in the table above.
            EXPECT_EQ(std::string(e.what()), kHead + c.fMessage);
        }
    }
}

TEST(PlugChainFile, CommentsAndHeaderOnlyGiveAnEmptyChain)
{
    PlugChainTest::sModel model;
    EXPECT_EQ(model.parse("plug\tparam\tvalue\n")->GetNumPlugs(), 0);
    EXPECT_EQ(model.parse("head\n; note\n// gain\tgain\t1\n/*\ngain\tgain\t1\n*/\n\n")->GetNumPlugs(), 0);
}

TEST(PlugChainFile, DashRowsContinueTheCurrentPlug)
{
    PlugChainTest::sModel model;
    // Repeating the name gain starts a second plug; only the dash adds to the current one, so
    // three rows make two plugs.
    auto chain = model.parse(table({{"gain", "gain", "0.5"}, {"gain", "db", "-6"}, {"-", "gain", "2"}}));
    ASSERT_EQ(chain->GetNumPlugs(), 2);
    auto first = std::dynamic_pointer_cast<cAEGainPlug>(chain->GetLeftPlug(0));
    auto second = std::dynamic_pointer_cast<cAEGainPlug>(chain->GetLeftPlug(1));
    EXPECT_FLOAT_EQ(first->stage().fTarget, 0.5f);
    // The second plug holds both a db and a gain setting, and they multiply: 2 * 10^(-6/20) is
    // about 1.0024.
    EXPECT_NEAR(second->stage().fTarget, 2.0f * 0.5011872f, 1e-5f);
    // A stereo-capable plug is one object for both channels.
    EXPECT_EQ(chain->GetRightPlug(0), chain->GetLeftPlug(0));
}

TEST(PlugChainFile, ConstantsIgnoreTheScaleAndAWiderRowRangeAcceptsThem)
{
    PlugChainTest::sModel model;
    // Constants are taken as written, without the sqr curve. The row's range of -200 to 200 is
    // what lets 150 through; a constant outside the range that applies is an error.
    auto chain = model.parse(table({{"gain", "db", "150", "-200", "200", "sqr"}, {"kwgain", "2", "-3"}}));
    auto gain = std::dynamic_pointer_cast<cAEGainPlug>(chain->GetLeftPlug(0));
    // The factor 2.3025851 * 0.05 is ln(10) / 20, so this is 10^(150 / 20), about 3.16e7.
    EXPECT_FLOAT_EQ(gain->stage().fTarget, std::exp(2.3025851f * 150.0f * 0.05f));
    // Parameter by number: index 2 of "kwgain" is k.
    auto kw = std::dynamic_pointer_cast<cAEKWGainPlug>(chain->GetLeftPlug(1));
    kw->SetParam(0, 1.0f);
    std::string text;
    // The constant k is checked through the text of parameter 0.
    ASSERT_TRUE(kw->GetParamText(0, 1.0f, text));
    EXPECT_EQ(text, "-4.00");
}

TEST(PlugChainFile, ModelRowsBindPrefixedGlobalAndParenthesisedNames)
{
    PlugChainTest::sModel model;
    // Set before parsing, so that the row has a value to apply as soon as it is bound.
    model.set("Level", 0.25f);
    auto chain = model.parse(table({{"gain", "gain", "Drive"}, {"gain", "gain", "(Drive)"}, {"gain", "gain", "^Level"}}));
    EXPECT_TRUE(model.has("P.Drive"));
    EXPECT_FALSE(model.has("Drive"));
    const int32_t drive = model.fStore->nameToId("P.Drive");
    // The plain and the parenthesised name lead to the same prefixed object, which therefore
    // carries two rows.
    EXPECT_EQ(chain->GetMapRows().count(drive), 2u);
    // Applied at once, through the default range of the plug (-100 .. 100).
    auto global = std::dynamic_pointer_cast<cAEGainPlug>(chain->GetLeftPlug(2));
    // 0.25 of the way from -100 to 100 is -50.
    EXPECT_FLOAT_EQ(global->stage().fTarget, -50.0f);
    // A change reaches the plug when the handle is drained.
    model.set("P.Drive", 1.0f);
    // One changed object is one notification, even though two rows hang on it.
    EXPECT_EQ(model.deliver(), 1);
    EXPECT_FLOAT_EQ(std::dynamic_pointer_cast<cAEGainPlug>(chain->GetLeftPlug(0))->stage().fTarget, 100.0f);
}

TEST(PlugChainFile, MappedObjectsJoinTheSetsAndGetADefault)
{
    PlugChainTest::sModel model;
    model.parse(table({{"gain", "gain", "Drive"}, {"gain", "gain", "^Global"}}), true, "Comp.", true, true);
    std::vector<int32_t> state;
    std::vector<int32_t> comp;
    Model::readModelIntVector(*model.fStore, model.fStore->nameToId("Set_State"), state);
    Model::readModelIntVector(*model.fStore, model.fStore->nameToId("Set_Comp"), comp);
    const int32_t drive = model.fStore->nameToId("Comp.Drive");
    // Only the prefixed object joins the two sets and gets a default; the one written with ^
    // belongs to no single chain and stays out of both.
    EXPECT_EQ(state, std::vector<int32_t>{drive});
    EXPECT_EQ(comp, std::vector<int32_t>{drive});
    EXPECT_TRUE(model.has("Comp.Drive.Default"));
    EXPECT_FALSE(model.has("Global.Default"));
}

TEST(PlugChainFile, EnabledConstantsBypassForGood)
{
    PlugChainTest::sModel model;
    // No model key is involved, so nothing can change these two states later: 0 leaves the first
    // plug bypassed, 1 leaves the second playing.
    auto chain = model.parse(table({{"gain", "[enabled]", "0"}, {"gain", "[enabled]", "1"}}));
    EXPECT_TRUE(chain->IsBypassed(0));
    EXPECT_FALSE(chain->IsBypassed(1));
}
