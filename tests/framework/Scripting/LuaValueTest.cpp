/*
 * Checks the C++ value type that carries Lua data, without opening any Lua state. It covers the
 * kinds and their names, typed reads that throw on a mismatch, and the ordering that lets values
 * serve as keys of LuaValueMap. That ordering has to be strict and total, because tables are maps
 * keyed by these same values and are themselves comparable. Copies must be independent at every
 * depth.
 */
#include "Scripting/Binding/LuaValue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace Diluculum;

TEST(LuaValue, KindsCarryLuasTypeNumbersAndNames)
{
    struct sCase
    {
        LuaValue fValue;
        int fKind;
        const char* fName;
    };
    LuaValueMap table;
    // The numbers are Lua's own type codes, so they can be compared with what lua_type returns.
    // Integers and fractions share kind 3; 2 and 8, light userdata and threads, have no case here.
    const std::vector<sCase> cases = {
        {LuaValue(), 0, "nil"},
        {LuaValue(true), 1, "boolean"},
        {LuaValue(2.5), 3, "number"},
        {LuaValue(7), 3, "number"},
        {LuaValue("text"), 4, "string"},
        {LuaValue(table), 5, "table"},
        {LuaValue::makeOpaque(kLuaFunction, 1), 6, "function"},
        {LuaValue::makeOpaque(kLuaUserData, 1), 7, "userdata"},
    };
    for (const sCase& item : cases)
    {
        EXPECT_EQ(item.fKind, item.fValue.type()) << item.fName;
        EXPECT_STREQ(item.fName, item.fValue.typeName());
    }
}

TEST(LuaValue, StringsKeepEmbeddedNulBytes)
{
    // The length is given because the text would otherwise end at the zero byte, after one
    // character.
    const LuaValue value("a\0b", 3);
    EXPECT_EQ(3u, value.asString().size());
    EXPECT_EQ('b', value.asString()[2]);
}

TEST(LuaValue, ReadingAnotherKindThrowsTypeMismatch)
{
    try
    {
        LuaValue(1.0).asString();
        FAIL() << "no exception";
    }
    catch (const TypeMismatchError& error)
    {
        EXPECT_STREQ("Type mismatch: 'string' was expected but 'number' was found.", error.what());
    }
    EXPECT_THROW(LuaValue("x").asNumber(), TypeMismatchError);
    EXPECT_THROW(LuaValue().asBoolean(), TypeMismatchError);
    EXPECT_THROW(LuaValue(true).asTable(), TypeMismatchError);
    // Indexing a value that is no table throws as well, instead of turning it into one.
    EXPECT_THROW(LuaValue(true)["key"], LuaError);
}

// Fractions are cut toward zero, so -3.9 becomes -3. A plain cast of 1e300 or NaN to int is
// undefined in C++, so such values have to be caught first and give 0.
TEST(LuaValue, AsIntegerTruncatesAndNeverOverflows)
{
    EXPECT_EQ(3, LuaValue(3.9).asInteger());
    EXPECT_EQ(-3, LuaValue(-3.9).asInteger());
    EXPECT_EQ(0, LuaValue(1e300).asInteger());
    EXPECT_EQ(0, LuaValue(std::nan("")).asInteger());
}

// Kinds sort by name, not by type number: boolean, function, nil, number, string, table, userdata.
// Within strings, bytes compare as unsigned, which puts "\xff" after "b", and a prefix such as "a"
// comes before "ab". Tables with fewer entries come first.
TEST(LuaValue, KeysOrderByKindNameThenValue)
{
    LuaValueMap inner;
    inner[LuaValue(1)] = LuaValue("x");
    LuaValueMap bigger = inner;
    bigger[LuaValue(2)] = LuaValue("y");
    // Ascending as the map must hold them.
    const std::vector<LuaValue> ordered = {
        LuaValue(false),
        LuaValue(true),
        LuaValue::makeOpaque(kLuaFunction, 5),
        LuaValue(),
        LuaValue(-1.5),
        LuaValue(2),
        LuaValue(""),
        LuaValue("a"),
        LuaValue("ab"),
        LuaValue("b"),
        LuaValue(std::string("\xff", 1)),
        LuaValue(LuaValueMap()),
        LuaValue(inner),
        LuaValue(bigger),
        LuaValue::makeOpaque(kLuaUserData, 1),
    };
    // Compares every pair in both directions, including each value with itself: less-than may hold
    // only for i < j, and equality only for i == j.
    for (size_t i = 0; i < ordered.size(); ++i)
        for (size_t j = 0; j < ordered.size(); ++j)
        {
            EXPECT_EQ(i < j, ordered[i] < ordered[j]) << i << " vs " << j;
            EXPECT_EQ(i == j, ordered[i] == ordered[j]) << i << " vs " << j;
        }
    LuaValueMap map;
    // Inserting in reverse shows that the map's order comes from the comparison. An unchanged size
    // proves that no two keys were taken for the same one.
    for (auto it = ordered.rbegin(); it != ordered.rend(); ++it)
        map[*it] = LuaValue(1);
    ASSERT_EQ(ordered.size(), map.size());
    size_t index = 0;
    for (const auto& entry : map)
        EXPECT_EQ(ordered[index++], entry.first);
}

// With one entry each and equal keys, the size cannot decide; the values "a" and "b" do.
TEST(LuaValue, TablesOfEqualSizeCompareElementByElement)
{
    LuaValueMap a, b;
    a[LuaValue(1)] = LuaValue("a");
    b[LuaValue(1)] = LuaValue("b");
    EXPECT_TRUE(LuaValue(a) < LuaValue(b));
    EXPECT_FALSE(LuaValue(b) < LuaValue(a));
}

// With the built-in comparison NaN is neither less nor greater than any number, so a map would
// treat it as equal to 1.0. Here all NaN keys count as one key placed after 1.0: the third
// assignment overwrites the first, leaving two entries.
TEST(LuaValue, NaNKeysKeepTheMapOrdered)
{
    LuaValueMap map;
    map[LuaValue(std::nan(""))] = LuaValue(1);
    map[LuaValue(1.0)] = LuaValue(2);
    map[LuaValue(std::nan(""))] = LuaValue(3);
    EXPECT_EQ(2u, map.size());
    EXPECT_EQ(LuaValue(1.0), map.begin()->first);
}

TEST(LuaValue, CopiesAreDeep)
{
    LuaValue original{LuaValueMap()};
    original["inner"] = LuaValue(LuaValueMap());
    original["inner"]["x"] = LuaValue(1);
    // A copy that shared its nested table would let the next assignment change the original's x
    // from 1 to 2.
    LuaValue copy = original;
    copy["inner"]["x"] = LuaValue(2);
    EXPECT_EQ(LuaValue(1), original["inner"]["x"]);
    EXPECT_EQ(LuaValue(2), copy["inner"]["x"]);

    // Assigning an element of a table to the table itself.
    LuaValue self = original;
    // The source lives inside the table being replaced, so it has to be copied before the old
    // content is released.
    self = self["inner"];
    EXPECT_EQ(LuaValue(1), self["x"]);
    const LuaValue& constant = self;
    // Reading through a const reference cannot add an entry; a missing key gives nil.
    EXPECT_TRUE(constant["missing"].isNil());
}
