// Reading spec texts: the operand format, the prefix, and every parse error
// with what stays in force after it.
#include "RelationTestSupport.h"

#include "Scripting/Binding/LuaExceptions.h"
#include "Scripting/Relations/RelationSpecHandler.h"

#include <string>

namespace {

using RelationTest::cSyncFixture;
using RelationTest::hexWord;

// The message of whatever the call throws, with its kind.
template <class tCall>
std::string failureOf(tCall&& iCall, std::string* oKind = nullptr)
{
    // A call that throws nothing leaves "none" and an empty message. Exceptions of types not
    // listed below pass through to the test.
    std::string kind = "none";
    std::string message;
    try
    {
        iCall();
    }
    catch (const Diluculum::LuaError& error)
    {
        // This handler has to stay above the one for std::runtime_error, which would otherwise
        // also take a LuaError derived from it and report the wrong kind.
        kind = "LuaError";
        message = error.what();
    }
    catch (const std::runtime_error& error)
    {
        kind = "runtime_error";
        message = error.what();
    }
    catch (const char* text)
    {
        kind = "text";
        message = text;
    }
    catch (const std::string& text)
    {
        kind = "string";
        message = text;
    }
    if (oKind != nullptr)
        *oKind = kind;
    return message;
}

TEST(RelationOperands, HexWordsOfAnyCaseAndLength)
{
    // Each case gives the text, the word read and what is left unread. Reading stops at a blank
    // without consuming it. Nine digits overflow 32 bits, so the first one is shifted out:
    // 123456789 gives 23456789.
    struct
    {
        const char* fText;
        uint32_t fWord;
        const char* fRest;
    } const cases[] = {
        {"1A ", 0x1Au, " "},         {"1a", 0x1Au, ""},
        {"ffff0000 x", 0xFFFF0000u, " x"}, {"123456789 ", 0x23456789u, " "},
        {" ", 0u, " "},               {"", 0u, ""},
        {"G", 0u, ""}, // not a digit: its low four bits, 71 - 55 = 16 -> 0
    };
    for (const auto& c : cases)
    {
        // The parser advances the pointer it is given, so each case reads through its own copy and
        // the rest can be compared afterwards.
        const char* at = c.fText;
        EXPECT_EQ(parseHexOperand(at), c.fWord) << c.fText;
        EXPECT_STREQ(at, c.fRest) << c.fText;
    }
}

class RelationSpecParse : public cSyncFixture
{
};

TEST_F(RelationSpecParse, LowerCaseAndOverlongOperandsReadLikeTheWriterWrote)
{
    std::string lower = hexWord(static_cast<uint32_t>(id("A")));
    for (char& c : lower)
        c = static_cast<char>(std::tolower(c));
    // Builds a nine-digit operand whose leading 1 must drop out. For id 10 it is "1", seven zeros
    // and "a", which reads as A.
    hookSpec("c 1" + std::string(8 - lower.size(), '0') + lower + " " + hexWord(static_cast<uint32_t>(id("T"))) + " ");
    ASSERT_EQ(handler().getCount(), 1);
    EXPECT_EQ(handler().getRelation(0).fSource, id("A"));
    set("A", 0.5f);
    // Copying needs neither a rate nor stepping.
    fSync->doSync(0.0f, false);
    EXPECT_EQ(value("T"), 0.5f);
}

TEST_F(RelationSpecParse, NumbersAreSignedFixedPoint)
{
    hookSpec(spec("f A $0 $10000 T $FFFF0000 $18000 $8000"));
    // paramFloat() counts the number operands only: A and T take no index, so 0 and 1 lie between
    // them and 2 to 4 follow T. The words are divided by 65536, for example 18000 hex = 98304
    // gives 1.5.
    const cRelation& relation = handler().getRelation(0);
    EXPECT_EQ(relation.paramFloat(0), 0.0f);
    EXPECT_EQ(relation.paramFloat(1), 1.0f);
    EXPECT_EQ(relation.paramFloat(2), -1.0f);
    EXPECT_EQ(relation.paramFloat(3), 1.5f);
    EXPECT_EQ(relation.paramFloat(4), 0.5f);
}

TEST_F(RelationSpecParse, EmptyTextsAndThePrefixAloneHoldNoRelations)
{
    hookSpec(spec("c A T | c A L"));
    ASSERT_EQ(handler().getCount(), 2);
    for (const char* text : {"", "I "})
    {
        // Put one relation back in each round, so that a count of 0 afterwards shows that the
        // tested text removed it.
        setSpecText(spec("c A T"));
        fSync->doSync(0.0f, false);
        ASSERT_EQ(handler().getCount(), 1);
        setSpecText(text);
        // A changed text of a hooked spec is parsed by the next sync, not when it is set.
        fSync->doSync(0.0f, false);
        EXPECT_EQ(handler().getCount(), 0) << '"' << text << '"';
        set("A", static_cast<float>(handler().getCount()) + 0.5f);
        EXPECT_EQ(deliverOnce(), 0) << "a listener of a removed relation is left";
    }
}

TEST_F(RelationSpecParse, ErrorsKeepTheRelationsBeforeThem)
{
    // Ends with a blank, so whatever is appended starts a new relation.
    const std::string good = spec("c A T | c B L");
    const std::string a = hexWord(static_cast<uint32_t>(id("A")));
    const std::string t = hexWord(static_cast<uint32_t>(id("T")));
    struct
    {
        std::string fText;
        std::string fKind;
        std::string fMessage; // the message starts with this
        // 2 where the fault follows the good text, 0 where it lies in the prefix before it. After
        // "I " a second blank is already read as a relation kind and fails.
        int32_t fKept;
    } const cases[] = {
        {good + "c " + a + " " + t, "LuaError", "Expected space at LuaWithModel:", 2},
        {good + "c " + a + "," + t + " ", "LuaError", "Expected space at LuaWithModel:", 2},
        {"I" + good, "LuaError", "Expected space at LuaWithModel:", 0},
        {"I", "LuaError", "Expected space at LuaWithModel:", 0},
        {good + " " + good, "string", "No such operand relationSpecUpdated, spec=" + good, 2},
        {"I  " + good, "string", "No such operand relationSpecUpdated, spec=" + good, 0},
        {good + "Y 1 2 ", "string", "No such operand relationSpecUpdated, spec= 1 2 ", 2},
        {good + "D", "string", "No such operand relationSpecUpdated, spec=", 2},
        {good + "c " + a + " FFF ", "LuaError", "relationSpecUpdated() no such model object 4095, spec=", 2},
        {good + "a " + a + " FFFFFFFF " + t + " ", "LuaError", "relationSpecUpdated() no such model object -1", 2},
    };
    // Hooked once while the text is still empty; the cases then arrive as text changes, so their
    // errors come out of doSync().
    hook();
    for (const auto& c : cases)
    {
        setSpecText(c.fText);
        std::string kind;
        const std::string message = failureOf([&] { fSync->doSync(0.0f, false); }, &kind);
        EXPECT_EQ(kind, c.fKind) << c.fText;
        // rfind() from position 0 can only match at the start, which makes this a prefix test.
        EXPECT_EQ(message.rfind(c.fMessage, 0), 0u) << c.fText << " -> " << message;
        if (c.fKind == "LuaError")
        {
            // These messages quote the whole text, whereas an unknown kind quotes only what
            // follows its letter: "Y 1 2 " leaves " 1 2 ".
            EXPECT_NE(message.find(", spec=" + c.fText), std::string::npos) << message;
        }
        EXPECT_EQ(handler().getCount(), c.fKept) << c.fText;

        // The kept relations work; the failing one left no listener behind.
        set("A", 0.0f);
        set("B", 0.0f);
        // Delivers the zeros, so that only the changes below are counted. It also must not throw:
        // a text that failed is not parsed again until it changes.
        fSync->doSync(0.0f, false);
        set("T", -1.0f);
        set("A", 0.25f);
        // Only "c A T" listens to A, hence one delivery. A listener left by a failed relation on A
        // would make it two.
        EXPECT_EQ(deliverOnce(), c.fKept > 0 ? 1 : 0) << c.fText;
        EXPECT_EQ(value("T"), c.fKept > 0 ? 0.25f : -1.0f) << c.fText;
    }
}

TEST_F(RelationSpecParse, ABadNoiseResetIdRegistersNothing)
{
    // 7FFF hex is 32767, an id that no object has. It is the last operand, so the four sources
    // before it are valid, yet none of them may keep a listener.
    setSpecText(spec("N T Gain Chaos Smooth Decay $7FFF"));
    EXPECT_EQ(failureOf([&] { hook(); }), "relationSpecUpdated() no such model object 32767, spec=" +
                                               spec("N T Gain Chaos Smooth Decay $7FFF"));
    EXPECT_EQ(handler().getCount(), 0);
    for (const char* name : {"Gain", "Chaos", "Smooth", "Decay"})
        set(name, 0.5f);
    EXPECT_EQ(deliverOnce(), 0);
}

TEST_F(RelationSpecParse, SevenHundredSixtyEightRelationsPerSpec)
{
    std::string text;
    const std::string one = spec("c A T");
    for (int i = 0; i < kMaxRelationsPerSpec; ++i)
        text += one;
    hookSpec(text);
    EXPECT_EQ(handler().getCount(), kMaxRelationsPerSpec);

    // One relation more than fits. Those before it stay in force, as with other parse errors.
    setSpecText(text + spec("c B L"));
    std::string kind;
    EXPECT_EQ(failureOf([&] { fSync->doSync(0.0f, false); }, &kind),
              "relationSpecUpdated()  fCount >= kMaxRelationsPerSpec");
    EXPECT_EQ(kind, "text");
    EXPECT_EQ(handler().getCount(), kMaxRelationsPerSpec);
    set("B", 0.5f);
    set("A", 0.5f);
    fSync->doSync(0.0f, false);
    EXPECT_EQ(value("T"), 0.5f);
    // The surplus relation from B to L was dropped, so the change of B goes nowhere.
    EXPECT_EQ(value("L"), 0.0f);
}

TEST_F(RelationSpecParse, SpecTextsUpTo16382Characters)
{
    const std::string tail = " " + hexWord(static_cast<uint32_t>(id("T"))) + " ";
    const std::string a = hexWord(static_cast<uint32_t>(id("A")));
    // Leading zeros pad the operand: only its last eight digits count.
    auto textOf = [&](size_t iLength) { return "c " + std::string(iLength - 2 - a.size() - tail.size(), '0') + a + tail; };

    // The longest text accepted; the padding makes up whatever the kind, the id digits and the
    // tail leave of the length.
    hookSpec(textOf(16382));
    EXPECT_EQ(handler().getCount(), 1);
    EXPECT_EQ(handler().getRelation(0).fSource, id("A"));

    setSpecText(textOf(16383));
    std::string kind;
    // The length is refused before parsing starts. A parse error, by contrast, replaces the old
    // relations with those read before the fault.
    EXPECT_EQ(failureOf([&] { fSync->doSync(0.0f, false); }, &kind), "cModelSync : relationSpec too long");
    EXPECT_EQ(kind, "runtime_error");
    EXPECT_EQ(handler().getCount(), 1); // the old relations are left untouched
}

TEST_F(RelationSpecParse, NoiseRelationsListenToFourOrFiveSources)
{
    hookSpec(spec("N T Gain Chaos Smooth Decay #-1"));
    // The operand is written as FFFF0000, which is -65536 as a plain integer, but the id is
    // reported as -1.
    EXPECT_EQ(handler().getRelation(0).paramId(2), -1);
    for (const char* name : {"Gain", "Chaos", "Smooth", "Decay", "Reset"})
        set(name, 0.5f);
    // Reset was changed too, but without a reset id nothing listens to it.
    EXPECT_EQ(deliverOnce(), 4);

    setSpecText(spec("O T Gain Chaos Smooth Decay Reset"));
    fSync->doSync(0.0f, false);
    // The values differ from the 0.5 set earlier, so each of the five is a real change.
    for (const char* name : {"Gain", "Chaos", "Smooth", "Decay", "Reset"})
        set(name, 0.25f);
    EXPECT_EQ(deliverOnce(), 5);

    // Any negative reset word means none.
    setSpecText(spec("N T Gain Chaos Smooth Decay $80000000"));
    fSync->doSync(0.0f, false);
    EXPECT_EQ(handler().getRelation(0).paramId(2), -1);
}

} // namespace
