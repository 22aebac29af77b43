/*
 * Feeds parameter tables as text into a model store and compares the objects made, in id order,
 * with expected lines. A table goes in either directly through fillModelFromParamTable() or as a
 * file of the in-memory resources through createModelFromParams(); describe() then turns the store
 * into text. Member sets hold object ids, so the expected bytes depend on the order in which
 * objects are created: an added or dropped child object shifts the ids after it. Refused or
 * corrected rows are also checked by the lines they trace, and the last test covers the helpers
 * for child objects named "parent.child".
 */
#include "ParamsFixture.h"
#include "TraceLines.h"

#include "Resources/Params/ChildObjects.h"
#include "Resources/Params/ParamTable.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using PevrelTest::cMemoryParamResources;

namespace {

// Every object after the store's own two ("InstanceId", "InstanceCount"), in
// id order: "name f value" for floats, "name s 'text' size" for strings and
// "name x[bytes]" (hexadecimal) for member sets.
std::vector<std::string> describe(Model::iStore& ioStore)
{
    // Ids 0 and 1 belong to the store itself, so the first object of a table has id 2, which is
    // the number to count from when reading the set bytes below.
    std::vector<std::string> lines;
    for (int32_t id = 2; id < ioStore.getObjectCount(); ++id)
    {
        const std::string name = ioStore.getName(id);
        if (ioStore.getType(id) == Model::kTypeFloat)
        {
            char value[64];
            // %g drops trailing zeros, so 640 prints as "640" and 1e30 as "1e+30"; the expected
            // lines use these forms.
            std::snprintf(value, sizeof(value), "%g", double(ioStore.getFloat(id)));
            lines.push_back(name + " f " + value);
        }
        else if (name.rfind("Set_", 0) == 0 && name.find('.') == std::string::npos)
        {
            // A set is stored as a string object but holds binary ids full of zero bytes, so it is
            // copied by size; read as C text, 02000000 would end after its first byte. Names with
            // a dot are left out above because a child such as "Set_S.Default" is ordinary text.
            std::string bytes(size_t(ioStore.getStringSize(id)), '\0');
            ioStore.copyString(id, bytes.data(), int32_t(bytes.size()));
            std::string hex;
            for (const char c : bytes)
            {
                char digits[3];
                // Going through uint8_t keeps a byte of 0x80 or more at two digits; a signed char
                // would widen to ffffff80 and be cut by the three-character buffer.
                std::snprintf(digits, sizeof(digits), "%02x", unsigned(uint8_t(c)));
                hex += digits;
            }
            lines.push_back(name + " x[" + hex + "]");
        }
        else
        {
            std::string text;
            ioStore.getString(id, text);
            // The size is listed next to the text because it counts the closing NUL: "dB" gives 3
            // and an empty text 1.
            lines.push_back(name + " s '" + text + "' " + std::to_string(ioStore.getStringSize(id)));
        }
    }
    return lines;
}

std::vector<std::string> fromTable(const std::string& iTable)
{
    Model::tStorePtr store = Model::createStore(1000);
    fillModelFromParamTable(*store, iTable);
    return describe(*store);
}

/// A table, the objects it makes and the lines it traces.
struct sTracedTableCase
{
    const char* fName;
    std::string fTable;
    std::vector<std::string> fObjects;
    std::vector<std::string> fTraced;
};

void expectTracedTables(const std::vector<sTracedTableCase>& iCases)
{
    for (const sTracedTableCase& c : iCases)
    {
        SCOPED_TRACE(c.fName);
        // Has to exist before the table is filled, since the fill is what traces; being local to
        // the loop, it starts afresh for each case. The texts are compared whole and in order, so
        // an extra warning fails the case as much as a missing one.
        PevrelTest::cTraceLines traced(false);
        EXPECT_EQ(fromTable(c.fTable), c.fObjects);
        EXPECT_EQ(traced.texts(), c.fTraced);
    }
}

/// The header of the tables with host parameters and a state.
const std::string kSetsHeader = "SymbolName,Default,Type,Set_HostExposed,Set_State\n";

class ParamTableTest : public ::testing::Test
{
protected:
    PevrelTest::cQuietTrace fQuiet;
    cMemoryParamResources fResources;
};

} // namespace

TEST_F(ParamTableTest, BuildsObjectsChildrenAndSetsOfAFullTable)
{
    // The key is the fixture's form for a flat path: "F", the domain "app", a colon and the name.
    // The text mixes quoted cells holding a comma and doubled quotes, blank rows, and a Comment
    // column that must leave no object behind.
    fResources.fFiles["Fapp:Params.csv"] =
        "SymbolName,Default,Type,HostTextStyle,Set_HostExposed,Comment,Set_State\r\n"
        "Gain,0.5,float,dB,x,any note,x\r\n"
        "Mode,2,int,,x,,\r\n"
        "\r\n"
        "Title,\"Hello, \"\"world\"\"\",string,,,,x\r\n"
        "Active,1,bool,OnOff,x,,\r\n"
        "Zero,0,float,,,,\r\n"
        "Empty,,string,,,,\r\n"
        "\r\n";
    Model::tStorePtr store = createModelFromParams(10000, fResources);

    ASSERT_EQ(store->getMaxObjects(), 10000);
    // Children follow their parent at once, which fixes the ids: Gain is 2, its two children 3 and
    // 4, Mode 5, Mode.Type 6, Title 7, its children 8 and 9, Active 10. Set_HostExposed therefore
    // holds 2, 5 and 10 as little-endian 32-bit numbers, and Set_State 2 and 7. A float row gets
    // no Type child, while string, bool and int give 1, 2 and 3. A numeric default of 0 makes no
    // Default child, as Zero shows, but an empty string does. The sets come last, after the rows.
    EXPECT_EQ(describe(*store), (std::vector<std::string>{
                                    "Gain f 0.5",
                                    "Gain.Default f 0.5",
                                    "Gain.HostTextStyle s 'dB' 3",
                                    // A host parameter holds 0..1: the 2 is refused.
                                    "Mode f 0",
                                    "Mode.Type f 3",
                                    "Title s 'Hello, \"world\"' 15",
                                    "Title.Default s 'Hello, \"world\"' 15",
                                    "Title.Type f 1",
                                    "Active f 1",
                                    "Active.Default f 1",
                                    "Active.Type f 2",
                                    "Active.HostTextStyle s 'OnOff' 6",
                                    "Zero f 0",
                                    "Empty s '' 1",
                                    "Empty.Default s '' 1",
                                    "Empty.Type f 1",
                                    "Set_HostExposed x[02000000050000000a000000]",
                                    "Set_State x[0200000007000000]",
                                }));
    // The blank rows in the middle and at the end must not have created an object with an empty
    // name.
    EXPECT_EQ(store->nameToId(""), -1);
    EXPECT_EQ(store->getType(store->nameToId("Title")), Model::kTypeString);
    EXPECT_EQ(store->getType(store->nameToId("Set_State")), Model::kTypeString);
}

TEST_F(ParamTableTest, WithoutTheTableMakesTheDefaults)
{
    // Only the flat name in "app" counts.
    fResources.fFiles["_app:Params.csv"] = "SymbolName\r\nOther\r\n";
    fResources.fFiles["Fuser:Params.csv"] = "SymbolName\r\nOther\r\n";
    Model::tStorePtr store = createModelFromParams(50, fResources);

    // The store's own two objects plus the three defaults; neither "Other" may appear.
    EXPECT_EQ(store->getObjectCount(), 5);
    EXPECT_EQ(describe(*store), (std::vector<std::string>{"Set_State x[]", "PlugWidth f 640", "PlugHeight f 480"}));
    EXPECT_EQ(store->getType(store->nameToId("Set_State")), Model::kTypeString);
}

TEST_F(ParamTableTest, TableCases)
{
    struct sCase
    {
        const char* fName;
        const char* fTable;
        std::vector<std::string> fObjects;
    };
    // Sets are taken from the fourth column on, so Set_A and Set_B in the first three are ignored
    // while Set_C counts. The kind carries over from row to row, even from a row without a name:
    // after ",string,x,x" the untyped A becomes a string, yet the nameless row joins no set. In
    // the reuse case Set_S is 2, its Default 3, its Type 4 and B 5, so the set's bytes 05000000
    // replace the row's text "abc", which survives in Set_S.Default. A default of -0 counts as
    // zero and makes no Default child.
    const sCase cases[] = {
        {"empty text", "", {}},
        {"header only: the sets are empty", "SymbolName,a,b,Set_Z", {"Set_Z x[]"}},
        {"no SymbolName column makes no object", "Name,Default\nA,1\n", {}},
        {"a set column among the first three is none",
         "Set_A,SymbolName,Set_B,Set_C\r\nx,P,x,x\r\n",
         {"P f 0", "Set_C x[02000000]"}},
        {"a name listed twice keeps the first row, listed once in a set",
         "SymbolName,Default,Type,Set_S\nA,1,,x\nA,2,,x\n",
         {"A f 1", "A.Default f 1", "Set_S x[02000000]"}},
        {"a first row of unknown type is a float; later ones keep the previous kind",
         "SymbolName,Type,Default\nA,weird,3\nB,string,t\nC,Float,u\n",
         {"A f 3", "A.Default f 3", "B s 't' 2", "B.Default s 't' 2", "B.Type f 1", "C s 'u' 2",
          "C.Default s 'u' 2", "C.Type f 1"}},
        {"short rows and missing columns read as empty cells",
         "SymbolName,Default,Type,HostTextStyle,Set_X\nA\nB,0.25\n",
         {"A f 0", "B f 0.25", "B.Default f 0.25", "Set_X x[]"}},
        {"columns in any order, CR line ends",
         "Type,HostTextStyle,Default,SymbolName,Set_H\rint,%d,-4,Steps,1\r",
         {"Steps f -4", "Steps.Default f -4", "Steps.Type f 3", "Steps.HostTextStyle s '%d' 3", "Set_H x[02000000]"}},
        {"defaults that are no plain number",
         "SymbolName,Default\nA,abc\nB,1e60\nC, 2.5x\nD,-0\n",
         {"A f 0", "B f 0", "C f 2.5", "C.Default f 2.5", "D f 0"}},
        {"rows without a name make nothing but still set the kind",
         "SymbolName,Type,Set_A,Set_B\r\n\r\n,string,x,x\r\nA,,,x\r\n",
         {"A s '' 1", "A.Default s '' 1", "A.Type f 1", "Set_B x[02000000]"}},
        {"a set header equal to a row's name reuses that object",
         "SymbolName,Type,Default,Set_S\nSet_S,string,abc,\nB,,,x\n",
         {"Set_S x[05000000]", "Set_S.Default s 'abc' 4", "Set_S.Type f 1", "B s '' 1", "B.Default s '' 1",
          "B.Type f 1"}},
        {"a UTF-8 byte-order mark before the header is no part of it",
         "\xEF\xBB\xBFSymbolName,Default,Type,Set_S\r\nPlugWidth,460,,x\r\n",
         {"PlugWidth f 460", "PlugWidth.Default f 460", "Set_S x[02000000]"}},
        {"a byte-order mark alone is an empty table", "\xEF\xBB\xBF", {}},
        {"only a mark at the very start is skipped",
         "SymbolName,Default\n\xEF\xBB\xBF" "A,1\n",
         {"\xEF\xBB\xBF" "A f 1", "\xEF\xBB\xBF" "A.Default f 1"}},
    };
    for (const sCase& c : cases)
        EXPECT_EQ(fromTable(c.fTable), c.fObjects) << c.fName;
}

TEST_F(ParamTableTest, SkipsRowsAndRefusesDefaultsItCannotStandForAndSaysWhich)
{
    const std::string& header = kSetsHeader;
    // Rows are counted from the header as 1, so the second Mix stands in row 4 and repeats row 2.
    // A refused default leaves the object at 0 without a Default child, but the row still joins
    // its sets. The 0 to 1 limit includes its ends and applies to members of Set_HostExposed
    // alone: Edge keeps 1, and Wide keeps 7 because it is in Set_State only. There the ids run Mix
    // 2, OutGain 3, Edge 4, Edge.Default 5, Wide 6, which gives the state bytes 2, 3, 4, 6. Within
    // one row the warning about the type comes before the one about the default.
    expectTracedTables({
        {"a repeated row changes nothing; the first wins",
         header + "Mix,1,float,x,x\nOutGain,0.5,float,x,x\nMix,0.1,float,x,x\n",
         {"Mix f 1", "Mix.Default f 1", "OutGain f 0.5", "OutGain.Default f 0.5", "Set_HostExposed x[0200000004000000]",
          "Set_State x[0200000004000000]"},
         {"Params.csv: row 4 skipped: \"Mix\" repeats row 2"}},
        {"binary bytes in a name skip the row",
         header + std::string("Mi\x01x\x7f\x02,0.5,float,x,x\nA\tB,1,float,,x\nGood,0.25,float,,x\n"),
         {"Good f 0.25", "Good.Default f 0.25", "Set_HostExposed x[]", "Set_State x[02000000]"},
         {"Params.csv: row 2 skipped: the name holds a control character",
          "Params.csv: row 3 skipped: the name holds a control character"}},
        {"no default that is not a finite number",
         header + "A,nan,float,,x\nB,1e999,float,,x\nC,-inf,int,,x\nD,1e30,float,,x\n",
         {"A f 0", "B f 0", "C f 0", "C.Type f 3", "D f 1e+30", "D.Default f 1e+30", "Set_HostExposed x[]",
          "Set_State x[02000000030000000400000006000000]"},
         {"Params.csv: row 2: default \"nan\" of A refused (not a number), 0 used",
          "Params.csv: row 3: default \"1e999\" of B refused (not a finite number), 0 used",
          "Params.csv: row 4: default \"-inf\" of C refused (not a finite number), 0 used"}},
        {"texts that are no type or no number are taken as before, and said",
         header + "A,abc,float,,x\nB, 2.5x,Float,,x\nC,1,,,x\n",
         {"A f 0", "B f 2.5", "B.Default f 2.5", "C f 1", "C.Default f 1", "Set_HostExposed x[]",
          "Set_State x[020000000300000005000000]"},
         {"Params.csv: row 2: default \"abc\" of A is no plain number, 0 used",
          "Params.csv: row 3: type \"Float\" names no kind, the kind before it kept",
          "Params.csv: row 3: default \" 2.5x\" of B is no plain number, 2.5 used"}},
        {"a host parameter's default lies in 0..1",
         header + "Mix,7,float,x,x\nOutGain,-1e30,float,x,x\nEdge,1,float,x,x\nWide,7,float,,x\n",
         {"Mix f 0", "OutGain f 0", "Edge f 1", "Edge.Default f 1", "Wide f 7", "Wide.Default f 7",
          "Set_HostExposed x[020000000300000004000000]", "Set_State x[02000000030000000400000006000000]"},
         {"Params.csv: row 2: default \"7\" of Mix refused (a host parameter holds 0 to 1), 0 used",
          "Params.csv: row 3: default \"-1e30\" of OutGain refused (a host parameter holds 0 to 1), 0 used"}},
    });
}

// Rows named KEY.Min and KEY.Max give KEY the product's range: a default
// outside it is held to it, with a warning that names the rows, wherever the
// rows stand. A range that holds no value, or one a host parameter (0 to 1)
// cannot hold, is none: its rows are skipped.
TEST_F(ParamTableTest, ARangeItsRowsGiveHoldsTheDefaultAndOneThatHoldsNothingIsSkipped)
{
    const std::string& header = kSetsHeader;
    // With its suffix this name is 244 characters long, so a reason cut to a short fixed length
    // would show up in the comparison.
    const std::string kLongKey(240, 'K');
    // Holding changes the value and its Default child alike: Mix at 1 with a range of 0 to 0.5
    // ends with both at 0.5. A host parameter is held to what the range shares with 0 to 1, so
    // 0.25 to 4 is usable and lifts 0.1 to 0.25, while 4 to 4 shares nothing. An end counts with
    // the value its row ends up with: 1e39 is refused and becomes 0, which turns 0.1 to 0 into an
    // empty range. Skipped rows make no objects, and both ends are reported, each in row order.
    expectTracedTables({
        {"a default above the range",
         header + "Mix,1,float,,x\nMix.Min,0,float,,\nMix.Max,0.5,float,,\n",
         {"Mix f 0.5", "Mix.Default f 0.5", "Mix.Min f 0", "Mix.Max f 0.5", "Mix.Max.Default f 0.5",
          "Set_HostExposed x[]", "Set_State x[02000000]"},
         {"Params.csv: Mix holds 1, outside 0 to 0.5 (Mix.Min, Mix.Max): set to 0.5"}},
        {"rows before their key, a host parameter's range reaching past 1",
         header + "Gain.Min,0.25,float,,\nGain.Max,4,float,,\nGain,0.1,float,x,x\n",
         {"Gain.Min f 0.25", "Gain.Min.Default f 0.25", "Gain.Max f 4", "Gain.Max.Default f 4", "Gain f 0.25",
          "Gain.Default f 0.25", "Set_HostExposed x[06000000]", "Set_State x[06000000]"},
         {"Params.csv: Gain holds 0.1, outside 0.25 to 4 (Gain.Min, Gain.Max): set to 0.25"}},
        {"a range that holds no value",
         header + "A,3,float,,x\nA.Min,5,float,,\nA.Max,1,float,,\n",
         {"A f 3", "A.Default f 3", "Set_HostExposed x[]", "Set_State x[02000000]"},
         {"Params.csv: row 3 skipped: the range 5 to 1 of A holds no value",
          "Params.csv: row 4 skipped: the range 5 to 1 of A holds no value"}},
        {"a long key's range that holds no value: the reason stays whole",
         header + kLongKey + ",3,float,,x\n" + kLongKey + ".Min,5,float,,\n" + kLongKey + ".Max,1,float,,\n",
         {kLongKey + " f 3", kLongKey + ".Default f 3", "Set_HostExposed x[]", "Set_State x[02000000]"},
         {"Params.csv: row 3 skipped: the range 5 to 1 of " + kLongKey + " holds no value",
          "Params.csv: row 4 skipped: the range 5 to 1 of " + kLongKey + " holds no value"}},
        {"a range a host parameter cannot hold",
         header + "OutGain,1,float,x,x\nOutGain.Min,4,float,,\nOutGain.Max,4,float,,\n",
         {"OutGain f 1", "OutGain.Default f 1", "Set_HostExposed x[02000000]", "Set_State x[02000000]"},
         {"Params.csv: row 3 skipped: the range 4 to 4 of OutGain shares nothing with 0 to 1, which a host "
          "parameter holds",
          "Params.csv: row 4 skipped: the range 4 to 4 of OutGain shares nothing with 0 to 1, which a host "
          "parameter holds"}},
        {"an end that is no number is the 0 its row holds",
         header + "A,0.5,float,,x\nA.Min,nan,float,,\nA.Max,0.25,float,,\n",
         {"A f 0.25", "A.Default f 0.25", "A.Min f 0", "A.Max f 0.25", "A.Max.Default f 0.25", "Set_HostExposed x[]",
          "Set_State x[02000000]"},
         {"Params.csv: row 3: default \"nan\" of A.Min refused (not a number), 0 used",
          "Params.csv: A holds 0.5, outside 0 to 0.25 (A.Min, A.Max): set to 0.25"}},
        {"an end refused by its row makes a range that holds no value: both are said",
         header + "OutGain,1,float,x,x\nOutGain.Min,0.1,float,,\nOutGain.Max,1e39,float,,\n",
         {"OutGain f 1", "OutGain.Default f 1", "Set_HostExposed x[02000000]", "Set_State x[02000000]"},
         {"Params.csv: row 3 skipped: the range 0.1 to 0 of OutGain holds no value",
          "Params.csv: row 4: default \"1e39\" of OutGain.Max refused (not a finite number), 0 used",
          "Params.csv: row 4 skipped: the range 0.1 to 0 of OutGain holds no value"}},
        {"an end with more than a number in a range a host parameter cannot hold",
         header + "OutGain,1,float,x,x\nOutGain.Min,4 dB,float,,\nOutGain.Max,4,float,,\n",
         {"OutGain f 1", "OutGain.Default f 1", "Set_HostExposed x[02000000]", "Set_State x[02000000]"},
         {"Params.csv: row 3: default \"4 dB\" of OutGain.Min is no plain number, 4 used",
          "Params.csv: row 3 skipped: the range 4 to 4 of OutGain shares nothing with 0 to 1, which a host "
          "parameter holds",
          "Params.csv: row 4 skipped: the range 4 to 4 of OutGain shares nothing with 0 to 1, which a host "
          "parameter holds"}},
        {"one end alone is no range",
         header + "A,7,float,,x\nA.Max,1,float,,\n",
         {"A f 7", "A.Default f 7", "A.Max f 1", "A.Max.Default f 1", "Set_HostExposed x[]", "Set_State x[02000000]"},
         {}},
    });
}

TEST_F(ParamTableTest, AFullStoreStopsTheFill)
{
    // Two objects of the store's own, "A" and "A.Default" fill it.
    fResources.fFiles["Fapp:Params.csv"] = "SymbolName,Default\nA,1\nB,1\n";
    // Caught by hand because EXPECT_THROW would check the type alone; the message has to name the
    // capacity and the object that did not fit.
    try
    {
        createModelFromParams(4, fResources);
        FAIL() << "no exception";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "Model store full (4 objects), cannot create B");
    }
}

TEST_F(ParamTableTest, ChildObjects)
{
    Model::tStorePtr store = Model::createStore(100);
    const int32_t gain = store->create("Gain", Model::kTypeFloat);

    // With the create flag false a missing child gives -1, and the getters fall back to the given
    // value, or to an empty text if none is given. None of these lookups may add an object, which
    // the count of 3 confirms: the store's two and Gain.
    EXPECT_EQ(findOrCreateChildRow(*store, gain, "Curve", false, Model::kTypeFloat), -1);
    EXPECT_EQ(getChildFloat(*store, gain, "Curve", 7.5f), 7.5f);
    // The old content shows that a missing child overwrites the caller's text instead of leaving
    // it.
    std::string text = "old";
    EXPECT_EQ(getChildString(*store, gain, "Label", text), "");
    EXPECT_EQ(getChildString(*store, gain, "Label", text, "none"), "none");
    EXPECT_EQ(store->getObjectCount(), 3);

    const int32_t curve = findOrCreateChildRow(*store, gain, "Curve", true, Model::kTypeString);
    EXPECT_EQ(store->getName(curve), std::string("Gain.Curve"));
    EXPECT_EQ(store->getType(curve), Model::kTypeString);
    // The type matters only when the child is created: asking for a float returns the existing
    // string child with the same id.
    EXPECT_EQ(findOrCreateChildRow(*store, gain, "Curve", true, Model::kTypeFloat), curve);

    // The setters create a missing child themselves, so no findOrCreateChildRow() call is needed
    // first.
    setChildFloat(*store, gain, "Min", -12.0f);
    EXPECT_EQ(store->getFloat(store->nameToId("Gain.Min")), -12.0f);
    EXPECT_EQ(getChildFloat(*store, gain, "Min", 0.0f), -12.0f);

    setChildString(*store, gain, "Label", "dB");
    const int32_t label = store->nameToId("Gain.Label");
    EXPECT_EQ(store->getStringSize(label), 3); // the text and its NUL
    EXPECT_EQ(getChildString(*store, gain, "Label", text, "none"), "dB");
    // Reads the size through the id taken earlier, so the second call must reuse the child; the
    // remaining 1 is the NUL.
    setChildString(*store, gain, "Label", "");
    EXPECT_EQ(store->getStringSize(label), 1);
}
