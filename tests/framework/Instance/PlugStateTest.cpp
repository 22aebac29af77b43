// Model sets to plug-state maps and back: number texts, product checks,
// defaults of members missing from a map, the state counter, and the same
// bytes whatever numeric locale the host set.
#include "Instance/PlugState.h"

#include "../../common/LogUtils/TraceCapture.h"
#include "BlockSystem/ParamBinding.h"
#include "Model/ValueRange.h"

#include <gtest/gtest.h>

#include <bit>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace {

using PlugWrap::tPlugState;

// Each test starts with a store whose state set holds "Gain", "Name" and "StateProductName".
// "SetStateCounter" and "Outside" exist in the store but not in the set, so they are not saved.
// Lists are appended to as "State" and read as "Set_State".
class PlugState : public PevrelTest::cTraceFixture
{
protected:
    void SetUp() override
    {
        cTraceFixture::SetUp();
        fModel = Model::createStore(200);
        addFloat("Gain", 0.25f);
        addString("Name", "first");
        // The product name is a member as well, so a map from saved() carries it and passes the
        // product check when loaded again.
        Block::findOrCreateStringKey(*fModel, "StateProductName", "QM-70 Tintora");
        Block::appendToSetList(*fModel, "State", "StateProductName");
        Block::findOrCreateKey(*fModel, "SetStateCounter", 0.0f, false);
        fModel->setFloat(fModel->create("Outside", Model::kTypeFloat), 3.0f);
    }

    // Creates the key and appends it to the state set, so the order of these calls is the order of
    // the set. The id is returned for tests that declare a range on it.
    int32_t addFloat(const char* iName, float iValue)
    {
        const int32_t id = Block::findOrCreateKey(*fModel, iName, iValue, false);
        Block::appendToSetList(*fModel, "State", iName);
        return id;
    }
    int32_t addString(const char* iName, const char* iText)
    {
        const int32_t id = Block::findOrCreateStringKey(*fModel, iName, iText);
        Block::appendToSetList(*fModel, "State", iName);
        return id;
    }
    // Creates the key on first use without adding it to the state set, which suits side keys such
    // as "Edge.meta" or "StateCompatibleProducts".
    void setText(const char* iName, const char* iText)
    {
        int32_t id = fModel->nameToId(iName);
        if (id < 0)
            id = fModel->create(iName, Model::kTypeString);
        fModel->setString(id, iText, -1);
    }
    float number(const char* iName) { return fModel->getFloat(fModel->nameToId(iName)); }
    std::string text(const char* iName)
    {
        std::string value;
        return fModel->getString(fModel->nameToId(iName), value);
    }
    // Finds the text anywhere within a captured line. Lines pile up in fLines until they are
    // cleared, so a caller that loops over cases clears them first.
    bool traced(const std::string& iText) const
    {
        for (const std::string& line : fLines)
            if (line.find(iText) != std::string::npos)
                return true;
        return false;
    }
    /// Loads the saved state with the member's text replaced, then checks
    /// the value the member holds and whether the refusal (iWhy, null when
    /// taken) was traced.
    void expectStateValue(const char* iMember, const char* iText, const char* iWhy, float iValue)
    {
        fLines.clear();
        // Starting from the saved state keeps the product name in the map and gives the other
        // members their present values, so the replaced text is the one difference.
        tPlugState state = saved();
        state[iMember] = iText;
        setPlugState(*fModel, state, "Set_State");
        // Compares bit patterns because 0.0f == -0.0f is true, while "-0" has to come back with
        // its sign.
        EXPECT_EQ(std::bit_cast<uint32_t>(number(iMember)), std::bit_cast<uint32_t>(iValue));
        // A null reason is replaced by an empty text because adding a null pointer to a
        // std::string is undefined.
        const std::string line =
            std::string("State value refused: ") + iMember + " = \"" + iText + "\" (" + (iWhy ? iWhy : "") + ")";
        EXPECT_EQ(traced(line), iWhy != nullptr);
    }
    tPlugState saved()
    {
        tPlugState state;
        getPlugState(*fModel, state, "Set_State");
        return state;
    }

    Model::tStorePtr fModel;
};

TEST_F(PlugState, SavesEveryMemberNumbersAsNineSignificantDigits)
{
    // The map is not empty beforehand: "Gain" is a member and gets overwritten, "Kept" is no
    // member and has to stay, so saving merges into the map instead of replacing it.
    tPlugState state = {{"Gain", "stale"}, {"Kept", "yes"}};
    getPlugState(*fModel, state, "Set_State");
    const tPlugState expected = {
        {"Gain", "0.25"}, {"Kept", "yes"}, {"Name", "first"}, {"StateProductName", "QM-70 Tintora"}};
    EXPECT_EQ(state, expected);
}

struct sNumberCase
{
    float value;
    const char* text;
};

TEST_F(PlugState, NumberTextsAreThoseOfPrintfNineDigitsAndReadBackBitIdentical)
{
    // Nine significant digits are enough to tell any two floats apart, which is why the texts can
    // look longer than the literals: 0.1f gives 0.100000001. Near 123456789 floats lie 8 apart, so
    // that literal is already 123456792 before it is formatted.
    const sNumberCase cases[] = {
        {0.5f, "0.5"},
        {0.1f, "0.100000001"},
        {1.0f / 3.0f, "0.333333343"},
        {-2.0f, "-2"},
        {1e10f, "1e+10"},
        {1.17549435e-38f, "1.17549435e-38"},
        {1e-45f, "1.40129846e-45"},
        {std::numeric_limits<float>::max(), "3.40282347e+38"},
        {-0.0f, "-0"},
        {123456789.0f, "123456792"},
    };
    for (const sNumberCase& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(formatStateFloat(c.value), c.text);
        EXPECT_EQ(std::bit_cast<uint32_t>(parseStateFloat(c.text)), std::bit_cast<uint32_t>(c.value));
    }
    // Every pattern of a sweep through the float range survives the trip.
    for (uint32_t bits = 0; bits < 0x7F800000u; bits += 0x00012345u)
    {
        // The sweep starts at zero and stops below 0x7F800000, the pattern of infinity, so it
        // covers denormal and normal positive floats. The odd step varies the low mantissa bits
        // too; it makes 28688 values.
        const float value = std::bit_cast<float>(bits);
        ASSERT_EQ(std::bit_cast<uint32_t>(parseStateFloat(formatStateFloat(value).c_str())), bits);
    }
}

struct sParseCase
{
    const char* text;
    float value;
};

// Reading stops at the first character that does not continue the number: "1,5" gives 1, and a
// text with no number at its start gives 0. That zero is the parser's answer alone; a state load
// refuses "abc" as not a number.
TEST_F(PlugState, NumbersAreReadAsTheirLeadingDecimalNumber)
{
    const sParseCase cases[] = {
        {"  2.5", 2.5f}, {"+1e2", 100.0f}, {"0.75 dB", 0.75f}, {"1,5", 1.0f}, {"abc", 0.0f}, {"", 0.0f}, {".5", 0.5f},
    };
    for (const sParseCase& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseStateFloat(c.text), c.value);
    }
}

TEST_F(PlugState, TextsAndNumbersAreTheSameUnderACommaDecimalLocale)
{
    // Copied into a string because a later setlocale call may overwrite the text the returned
    // pointer refers to.
    const std::string before = std::setlocale(LC_ALL, nullptr);
    // A failed setlocale leaves the locale unchanged, so skipping here needs no restore.
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr)
        GTEST_SKIP() << "locale de_DE.UTF-8 not generated (scripts/install-deps.sh makes it)";
    char printed[32];
    // Plain printf follows the locale, so its output shows whether the comma is in force while the
    // state is saved and read.
    std::snprintf(printed, sizeof(printed), "%.1f", 0.5);
    const std::string localeText = printed;
    fModel->setFloat(fModel->nameToId("Gain"), 0.1f);
    const tPlugState state = saved();
    const float read = parseStateFloat("0.375");
    // The locale belongs to the whole process. It is restored before the first check, since a
    // failing ASSERT returns at once and would leave the comma to the tests that follow.
    std::setlocale(LC_ALL, before.c_str());
    ASSERT_EQ(localeText, "0,5"); // the locale really is in force
    EXPECT_EQ(state.at("Gain"), "0.100000001");
    EXPECT_EQ(read, 0.375f);
}

TEST_F(PlugState, AppliesMembersAndCountsTheLoad)
{
    tPlugState state = saved();
    state["Gain"] = "0.75";
    state["Name"] = "second";
    state["Outside"] = "9";      // no member: ignored
    state["NoSuchObject"] = "1"; // ignored too
    setPlugState(*fModel, state, "Set_State");
    EXPECT_EQ(number("Gain"), 0.75f);
    EXPECT_EQ(text("Name"), "second");
    EXPECT_EQ(number("Outside"), 3.0f);
    EXPECT_EQ(number("SetStateCounter"), 1.0f);
    // A map with nothing but the product name is still a load: it is counted, although it brings
    // no value for "Gain" or "Name".
    setPlugState(*fModel, {{"StateProductName", "QM-70 Tintora"}}, "Set_State");
    EXPECT_EQ(number("SetStateCounter"), 2.0f);
}

struct sProductCase
{
    const char* what;
    const char* compatible; // null: no "StateCompatibleProducts"
    bool mapHasProduct;
    const char* stored;
    bool accepted;
};

TEST_F(PlugState, AcceptsOwnAndCompatibleProductsOnly)
{
    // The list is read as one CSV row: quotes keep the comma inside "QM, 60", and a name after the
    // line break is not looked at. Names have to match whole, so "QM-60 Pro" does not admit
    // "QM-60".
    const sProductCase cases[] = {
        {"own product", nullptr, true, "QM-70 Tintora", true},
        {"other product", nullptr, true, "QM-60", false},
        {"listed compatible", "QM-50,QM-60", true, "QM-60", true},
        {"quoted compatible", "\"QM, 60\",QM-50", true, "QM, 60", true},
        {"only the first row counts", "QM-50\r\nQM-60", true, "QM-60", false},
        {"partial names do not match", "QM-60 Pro", true, "QM-60", false},
        {"map without product name", "QM-50", false, "", false},
        {"empty name not in a list", "QM-50,QM-60", true, "", false},
    };
    for (const sProductCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The store is shared by the cases, so a null list is written as an empty text; otherwise
        // the list of the case before would still apply.
        setText("StateCompatibleProducts", c.compatible ? c.compatible : "");
        fModel->setFloat(fModel->nameToId("Gain"), 0.25f);
        fModel->setFloat(fModel->nameToId("SetStateCounter"), 0.0f);
        fLines.clear();
        setTraceEnabled(true);
        // 0.5 differs from the 0.25 set above, so "Gain" shows whether the map was applied.
        tPlugState state = {{"Gain", "0.5"}};
        if (c.mapHasProduct)
            state["StateProductName"] = c.stored;
        setPlugState(*fModel, state, "Set_State");
        setTraceEnabled(false);
        EXPECT_EQ(number("Gain"), c.accepted ? 0.5f : 0.25f);
        EXPECT_EQ(number("SetStateCounter"), c.accepted ? 1.0f : 0.0f);
        EXPECT_EQ(traced("Got incompatible state"), !c.accepted);
    }
}

// The map's empty product name must not count as a match for a store that has no
// "StateProductName" key: neither "Gain" nor the counter may move.
TEST_F(PlugState, AModelWithoutProductNameRefusesEveryMap)
{
    Model::tStorePtr model = Model::createStore(50);
    Block::findOrCreateKey(*model, "Gain", 0.25f, false);
    Block::appendToSetList(*model, "State", "Gain");
    Block::findOrCreateKey(*model, "SetStateCounter", 0.0f, false);
    setPlugState(*model, {{"Gain", "0.5"}, {"StateProductName", ""}}, "Set_State");
    EXPECT_EQ(model->getFloat(model->nameToId("Gain")), 0.25f);
    EXPECT_EQ(model->getFloat(model->nameToId("SetStateCounter")), 0.0f);
}

TEST_F(PlugState, MembersMissingFromTheMapTakeTheirDefaults)
{
    // The added members start at 0.9 or "x", values none of their defaults has, so a member the
    // load left untouched would fail its check.
    const int32_t withDefault = addFloat("WithDefault", 0.9f);
    fModel->setFloat(fModel->create("WithDefault.Default", Model::kTypeFloat), 0.125f);
    addFloat("WithMeta", 0.9f);
    // The first field of the metadata is the number's default, here 0.375.
    setText("WithMeta.meta", "{ 0.375, 0, 0.0, 1.0, 0.5 }");
    addFloat("Bare", 0.9f);
    addString("TextDefault", "x");
    setText("TextDefault.Default", "from default");
    addString("TextMeta", "x");
    // For a text member the default comes from the "@def," entry, as the first field can hold just
    // a number.
    setText("TextMeta.meta", "{ 0, 0, 0, 1, 0.5, \"@def,from meta\" }");
    addString("TextBare", "x");
    fLines.clear();
    setTraceEnabled(true);
    // The map names the product and nothing else, so the added members are missing and take their
    // defaults: from ".Default", from ".meta", or zero or an empty text where neither exists.
    setPlugState(*fModel, {{"StateProductName", "QM-70 Tintora"}}, "Set_State");
    setTraceEnabled(false);
    EXPECT_EQ(fModel->getFloat(withDefault), 0.125f);
    EXPECT_EQ(number("WithMeta"), 0.375f);
    EXPECT_EQ(number("Bare"), 0.0f);
    EXPECT_EQ(text("TextDefault"), "from default");
    EXPECT_EQ(text("TextMeta"), "from meta");
    EXPECT_EQ(text("TextBare"), "");
    EXPECT_TRUE(traced("not in state: Bare (will be set to default)"));
}

struct sRefusedCase
{
    const char* member;
    const char* text;
    const char* why; // null: taken
    float value;     // what the member holds afterwards
};

TEST_F(PlugState, ValuesAMemberMayNotHoldAreRefusedAndTheMemberTakesItsDefault)
{
    // "Mix" and "Edge" are host parameters (0..1); "Wide" is a state member
    // the host never sees, so any finite number stands.
    const int32_t mix = addFloat("Mix", 0.5f);
    // The default of 1 differs from the 0.5 that "Mix" is reset to before each case, so a refusal
    // that merely kept the old value would be noticed.
    fModel->setFloat(fModel->create("Mix.Default", Model::kTypeFloat), 1.0f);
    const int32_t edge = addFloat("Edge", 0.5f);
    addFloat("Wide", 0.5f);
    // Being listed in "HostExposed" is what brings the 0 to 1 rule; "Wide" is not listed and takes
    // -1e30.
    Block::appendToSetList(*fModel, "HostExposed", "Mix");
    Block::appendToSetList(*fModel, "HostExposed", "Edge");
    // A script's metadata may give a default a host parameter cannot hold.
    setText("Edge.meta", "{ 7, 0, 0.0, 1.0, 0.5 }");
    // "1.00000012" reads as the next float above 1, the smallest step out of range. "Edge" ends at
    // 0 after "nan" because its metadata default of 7 is itself not allowed; clamping that default
    // would have given 1.
    const sRefusedCase cases[] = {
        {"Mix", "nan", "not a number", 1.0f},
        {"Mix", "-nan", "not a number", 1.0f},
        {"Mix", "inf", "not a finite number", 1.0f},
        {"Mix", "1e999", "not a finite number", 1.0f},
        {"Mix", "-1e30", "a host parameter holds 0 to 1", 1.0f},
        {"Mix", "7", "a host parameter holds 0 to 1", 1.0f},
        {"Mix", "1.00000012", "a host parameter holds 0 to 1", 1.0f},
        {"Mix", "abc", "not a number", 1.0f},
        {"Mix", "", "not a number", 1.0f},
        {"Mix", "0", nullptr, 0.0f},
        {"Mix", "1", nullptr, 1.0f},
        {"Mix", "0.333333343", nullptr, 1.0f / 3.0f},
        {"Mix", "-0", nullptr, -0.0f},
        {"Edge", "nan", "not a number", 0.0f},
        {"Wide", "-1e30", nullptr, -1e30f},
        {"Wide", "7", nullptr, 7.0f},
        {"Wide", "inf", "not a finite number", 0.0f},
        {"Gain", "NAN(123)", "not a number", 0.0f},
    };
    for (const sRefusedCase& c : cases)
    {
        SCOPED_TRACE(std::string(c.member) + " = " + c.text);
        fModel->setFloat(mix, 0.5f);
        fModel->setFloat(edge, 0.5f);
        expectStateValue(c.member, c.text, c.why, c.value);
        // Checked after the cases of other members too, since those loads set "Mix" as well. A NaN
        // would fail both comparisons.
        EXPECT_EQ(number("Mix") >= 0.0f && number("Mix") <= 1.0f, true);
    }
}

// A value outside the range in force is held to it, as every other way a
// value comes in holds it, with a warning that says where the end it was
// held to came from: a block's binding or the product's own rows.
TEST_F(PlugState, AValueOutsideTheRangeInForceIsHeldToItAndTheWarningNamesWhereTheRangeCameFrom)
{
    // "Damp" is a block parameter the host never sees: its block reads 0 to 1.
    const int32_t damp = addFloat("Damp", 0.5f);
    fModel->setFloat(fModel->create("Damp.Default", Model::kTypeFloat), 0.1f);
    // Declares the range a block reads, which holds values without the key being a host parameter.
    Model::declareValueRange(*fModel, damp, {0.0f, 1.0f});
    // A default outside the range is held to it too.
    const int32_t wet = addFloat("Wet", 0.5f);
    fModel->setFloat(fModel->create("Wet.Default", Model::kTypeFloat), 4.0f);
    // The default of 4 lies above this range, so falling back to it gives 0.75.
    Model::declareValueRange(*fModel, wet, {0.25f, 0.75f});
    // The product's own range rows, alone and narrowed by a block at one end.
    addFloat("Level", 0.25f);
    fModel->setFloat(fModel->create("Level.Min", Model::kTypeFloat), 0.0f);
    fModel->setFloat(fModel->create("Level.Max", Model::kTypeFloat), 0.5f);
    const int32_t mixed = addFloat("Mixed", 0.3f);
    fModel->setFloat(fModel->create("Mixed.Min", Model::kTypeFloat), 0.0f);
    fModel->setFloat(fModel->create("Mixed.Max", Model::kTypeFloat), 0.5f);
    // The range in force is the overlap of both: 0 to 0.5 and 0.25 to 0.75 leave 0.25 to 0.5. The
    // lower end then comes from the block and the upper one from the product's row, and the
    // warning names the source of the end that was hit.
    Model::declareValueRange(*fModel, mixed, {0.25f, 0.75f});
    struct sHeldStateCase
    {
        const char* fMember;
        const char* fText;
        const char* fWhy; ///< the refusal, null when the value is taken
        const char* fHeld; ///< the hold's warning, null when none
        float fValue;
    };
    // A refusal and a hold can both happen in one load: "Wet" refuses "inf", falls back to its
    // default of 4 and holds that to 0.75, so two lines are traced. The warnings may print fewer
    // digits than a saved state does: "1.00000012" appears as 1.0000001.
    const sHeldStateCase cases[] = {
        {"Damp", "-1", nullptr, "Block parameter Damp gets -1 from a state, outside 0 to 1: set to 0", 0.0f},
        {"Damp", "1.00000012", nullptr,
         "Block parameter Damp gets 1.0000001 from a state, outside 0 to 1: set to 1", 1.0f},
        {"Damp", "3.4e38", nullptr, "Block parameter Damp gets 3.4e+38 from a state, outside 0 to 1: set to 1", 1.0f},
        {"Damp", "-1e-40", nullptr, "Block parameter Damp gets -1e-40 from a state, outside 0 to 1: set to 0", 0.0f},
        {"Damp", "nan", "not a number", nullptr, 0.1f},
        {"Damp", "0", nullptr, nullptr, 0.0f},
        {"Damp", "1", nullptr, nullptr, 1.0f},
        {"Damp", "0.25", nullptr, nullptr, 0.25f},
        {"Wet", "0.9", nullptr, "Block parameter Wet gets 0.9 from a state, outside 0.25 to 0.75: set to 0.75", 0.75f},
        {"Wet", "inf", "not a finite number",
         "Block parameter Wet gets 4 from its default, outside 0.25 to 0.75: set to 0.75", 0.75f},
        {"Wet", "0.5", nullptr, nullptr, 0.5f},
        {"Level", "0.9", nullptr,
         "Params.csv: Level gets 0.9 from a state, outside 0 to 0.5 (Level.Min, Level.Max): set to 0.5", 0.5f},
        {"Level", "-2", nullptr,
         "Params.csv: Level gets -2 from a state, outside 0 to 0.5 (Level.Min, Level.Max): set to 0", 0.0f},
        {"Mixed", "0.1", nullptr, "Block parameter Mixed gets 0.1 from a state, outside 0.25 to 0.5: set to 0.25",
         0.25f},
        {"Mixed", "0.9", nullptr,
         "Params.csv: Mixed gets 0.9 from a state, outside 0.25 to 0.5 (Mixed.Min, Mixed.Max): set to 0.5", 0.5f},
    };
    for (const sHeldStateCase& c : cases)
    {
        SCOPED_TRACE(std::string(c.fMember) + " = " + c.fText);
        fModel->setFloat(damp, 0.5f);
        expectStateValue(c.fMember, c.fText, c.fWhy, c.fValue);
        // The null test comes first because traced() takes a std::string, which cannot be built
        // from a null pointer.
        EXPECT_EQ(c.fHeld != nullptr && traced(c.fHeld), c.fHeld != nullptr) << c.fHeld;
        EXPECT_FALSE(traced(" takes "));
    }
    fLines.clear();
    tPlugState missing = saved();
    // A missing member takes the default path without any refusal. "Wet" stood at 0.5 since its
    // last case, so the 0.75 below can come only from its default of 4, held to the range.
    missing.erase("Wet");
    setPlugState(*fModel, missing, "Set_State");
    EXPECT_EQ(number("Wet"), 0.75f);
}

// A product that keeps a key's range rows in its state set saves them with
// the rest, but the range in force is the product's and its blocks': a state
// holding other ends, or none, neither widens nor narrows it, and the key's
// value from the state is held to the range in force with the warning.
TEST_F(PlugState, AStateNeitherWidensNorNarrowsTheRangeInForce)
{
    // The range rows before their key in the set, and after it.
    for (const char* name : {"Before.Min", "Before.Max"})
        addFloat(name, 0.0f);
    const int32_t before = addFloat("Before", 0.25f);
    const int32_t after = addFloat("After", 0.25f);
    for (const char* name : {"After.Min", "After.Max"})
        addFloat(name, 0.0f);
    // Runs once the rows of both keys exist and gives both the range 0.2 to 0.3, which contains
    // their value of 0.25.
    for (const int32_t id : {before, after})
    {
        const std::string key = fModel->getName(id);
        fModel->setFloat(fModel->nameToId((key + ".Min").c_str()), 0.2f);
        fModel->setFloat(fModel->nameToId((key + ".Max").c_str()), 0.3f);
    }
    // A block narrowed the product's -1 to 0.5 to 0 to 0.5: the product's end
    // stays only as the row's default.
    const int32_t narrowed = addFloat("Narrowed", 0.25f);
    addFloat("Narrowed.Min", -1.0f);
    fModel->setFloat(fModel->create("Narrowed.Min.Default", Model::kTypeFloat), -1.0f);
    addFloat("Narrowed.Max", 0.5f);
    // The rows have to exist before this call, which narrows them: "Narrowed.Min" goes from -1 to
    // 0, as the last check of the test confirms from the saved text.
    Model::declareValueRange(*fModel, narrowed, {0.0f, 1.0f});
    // One end alone is no range: a plain member the state sets.
    addFloat("Alone.Max", 4.0f);
    addFloat("Alone", 1.0f);

    struct sRangeStateCase
    {
        const char* fName;
        tPlugState fChanges;   ///< "" erases the entry
        const char* fKey;
        float fValue;
        const char* fHeld;
    };
    // The values are chosen to tell the two ranges apart. With "narrower ends", 0.29 would fall to
    // 0.25 if the state's ends counted, but it stays. For "Narrowed", -0.5 is inside the product's
    // original -1 to 0.5 and is still held to 0, so resetting the missing row to its default has
    // not widened the range.
    const sRangeStateCase cases[] = {
        {"wider ends before the key",
         {{"Before.Min", "0"}, {"Before.Max", "1"}, {"Before", "0.9"}},
         "Before",
         0.3f,
         "Params.csv: Before gets 0.9 from a state, outside 0.2 to 0.3 (Before.Min, Before.Max): set to 0.3"},
        {"wider ends after the key",
         {{"After.Min", "-5"}, {"After.Max", "5"}, {"After", "-2"}},
         "After",
         0.2f,
         "Params.csv: After gets -2 from a state, outside 0.2 to 0.3 (After.Min, After.Max): set to 0.2"},
        {"narrower ends", {{"Before.Min", "0.25"}, {"Before.Max", "0.25"}, {"Before", "0.29"}}, "Before", 0.29f,
         nullptr},
        {"ends that hold no value", {{"Before.Min", "1"}, {"Before.Max", "0"}, {"Before", "0.9"}}, "Before", 0.3f,
         "Params.csv: Before gets 0.9 from a state, outside 0.2 to 0.3 (Before.Min, Before.Max): set to 0.3"},
        {"no ends: the block's end is not reset to the product's default",
         {{"Narrowed.Min", ""}, {"Narrowed.Max", ""}, {"Narrowed", "-0.5"}},
         "Narrowed",
         0.0f,
         "Block parameter Narrowed gets -0.5 from a state, outside 0 to 0.5: set to 0"},
        {"one end alone", {{"Alone.Max", "9"}, {"Alone", "7"}}, "Alone.Max", 9.0f, nullptr},
    };
    // Taken after the ranges are set up; it serves as the starting point of each case and as the
    // reference for the ends afterwards.
    const tPlugState initial = saved();
    for (const sRangeStateCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        // Undoes the values of the case before. The captured lines are cleared after this load, so
        // a warning it might trace is not taken for one of the case.
        setPlugState(*fModel, initial, "Set_State");
        fLines.clear();
        tPlugState state = initial;
        for (const auto& [key, value] : c.fChanges)
            if (value.empty())
                state.erase(key);
            else
                state[key] = value;
        setPlugState(*fModel, state, "Set_State");
        EXPECT_EQ(number(c.fKey), c.fValue);
        EXPECT_EQ(c.fHeld != nullptr && traced(c.fHeld), c.fHeld != nullptr) << (c.fHeld ? c.fHeld : "");
        // The ends in force, as the state saved after the load holds them.
        const tPlugState after = saved();
        // "Alone.Max" is left out on purpose: without a matching minimum it is an ordinary member,
        // and its case expects the state to change it from 4 to 9.
        for (const char* end : {"Before.Min", "Before.Max", "After.Min", "After.Max", "Narrowed.Min", "Narrowed.Max"})
            EXPECT_EQ(after.at(end), initial.at(end)) << end;
    }
    EXPECT_EQ(initial.at("Narrowed.Min"), "0");
}

TEST_F(PlugState, AMissingSetOrCounterThrows)
{
    tPlugState state;
    EXPECT_THROW(getPlugState(*fModel, state, "Set_Nothing"), std::runtime_error);
    // The product name matches, so the load gets past the product check and fails on the missing
    // set.
    EXPECT_THROW(setPlugState(*fModel, {{"StateProductName", "QM-70 Tintora"}}, "Set_Nothing"), std::runtime_error);

    // This store has the set and a product name but no "SetStateCounter". The name is not in the
    // state set here, which does not keep the product check from passing.
    Model::tStorePtr model = Model::createStore(50);
    Block::findOrCreateStringKey(*model, "StateProductName", "P");
    Block::findOrCreateKey(*model, "Gain", 0.25f, false);
    Block::appendToSetList(*model, "State", "Gain");
    // The counter is missed after the members have been written, and nothing is rolled back: a
    // caller that catches this exception is left with the new values.
    EXPECT_THROW(setPlugState(*model, {{"StateProductName", "P"}, {"Gain", "0.5"}}, "Set_State"),
                 std::runtime_error);
    EXPECT_EQ(model->getFloat(model->nameToId("Gain")), 0.5f); // members were set first
}

} // namespace
