/*
 * Checks how a metadata text becomes a value curve and a display text. Such a text holds up to
 * seven numbers (default, type, minimum, maximum, middle and two sub range ends) and may end in a
 * quoted part with a default text, a format and named values. The tests follow that path:
 * parseMetaNumbers reads the numbers, cMetaData::parse fills the fields and installs the curve,
 * forward maps a position, and formatValue prints the result. Most tests parse into a fresh
 * object; those about repeated parsing reuse one on purpose, because fields a text does not give
 * can survive from the text before it.
 */
#include "Model/MetaData.h"

#include "LogUtils/Trace.h"
#include "AllocCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

namespace {

using Model::cMetaData;
using Model::cValueCurve;

// Parses into a new object, so a field the text does not set shows the default and not something
// left by an earlier parse.
cMetaData parsed(const std::string& iText, bool iParseQuoted = true)
{
    cMetaData meta;
    cMetaData::parse(iText.c_str(), meta, iParseQuoted);
    return meta;
}

// The tolerance grows with the expected value, as float precision does: 20000 may be off by about
// 0.04, while an expected 0 allows only 1e-6.
void expectClose(float iActual, double iExpected)
{
    EXPECT_NEAR(iActual, iExpected, 1e-6 + 2e-6 * std::fabs(iExpected));
}

// ---------------------------------------------------------------------------
// Every curve type: the text the parameter table stores, the value at one
// position, and the display text with the default format. Expected values are
// the closed forms evaluated in double precision.

struct sCurveCase
{
    // The fields a, b, m, l and h go into the text as minimum, maximum, middle, sub range low and
    // sub range high; x is the position to map.
    int type;
    double a, b, m, l, h;
    float x;
    double value;
    const char* text;
};

// Types 12 to 17 first squeeze the position into the sub range: type 12 turns 0.3 into 0.2 + 0.3 *
// 0.4 = 0.32 and gives -2 + 8 * 0.32 = 0.56. Types 9 and 10 yield a gain, and their text shows it
// in decibels, so 0.962 prints as -0.33 dB. Types 24 to 27 ignore the range 5 to 7.
const sCurveCase kCurveCases[] = {
    // clang-format off
    {0, -2, 6, 0.5, 0.25, 0.75, 0.3f, 0.4, "0.40 dB"},
    {1, 20, 20000, 0.5, 0.25, 0.75, 0.5f, 632.455532, "632.46 dB"},
    {2, 1, 100, 0.5, 0.25, 0.75, 0.5f, 5, "5.00 dB"},
    {3, -4, 9, 0.5, 0.25, 0.75, 0.6f, 1, "1.00 dB"},
    {4, -8, 27, 0.5, 0.25, 0.75, 0.2f, -1, "-1.00 dB"},
    {5, 0, 10, 0.2, 0.25, 0.75, 0.5f, 2, "2.00 dB"},
    {6, 10, 1000, 0.5, 0.25, 0.75, 0.02f, 7.17794291, "7.18 dB"},
    {7, 0, 1, 0.5, 0.25, 0.75, 0.5f, 0.152173913, "0.15 dB"},
    {8, 0, 1, 0.5, 0.25, 0.75, 0.5f, 0.211348904, "0.21 dB"},
    {9, 0, 1, 0.5, 0.25, 0.75, 0.75f, 0.962350626, "-0.33 dB"},
    {10, 0, 1, 0.5, 0.25, 0.75, 0.5f, 1, "0.00 dB"},
    {11, 20, 20000, 1000, 0.25, 0.75, 0.25f, 357.709555, "357.71 dB"},
    {12, -2, 6, 0.5, 0.2, 0.6, 0.3f, 0.56, "0.56 dB"},
    {13, 20, 20000, 0.5, 0.2, 0.6, 0.5f, 316.978638, "316.98 dB"},
    {14, 1, 100, 0.5, 0.2, 0.6, 0.5f, 2.52382938, "2.52 dB"},
    {15, -4, 9, 0.5, 0.2, 0.6, 0.6f, 0.04, "0.04 dB"},
    {16, -8, 27, 0.5, 0.2, 0.6, 0.2f, -0.216, "-0.22 dB"},
    {17, 0, 10, 0.2, 0.2, 0.6, 0.5f, 1.42857143, "1.43 dB"},
    {18, 10, 1000, 0.5, 0.2, 0.6, 0.02f, 26.0615355, "26.06 dB"},
    {19, 0, 1, 0.5, 0.2, 0.6, 0.5f, 0.0930232558, "0.09 dB"},
    {20, 0, 1, 0.5, 0.2, 0.6, 0.5f, 0.149623566, "0.15 dB"},
    {21, 0, 1, 0.5, 0.2, 0.6, 0.75f, 0.281838293, "0.28 dB"},
    {22, 0, 1, 0.5, 0.2, 0.6, 0.5f, 0.767361489, "0.77 dB"},
    {23, 20, 20000, 1000, 0.2, 0.6, 0.25f, 452.111226, "452.11 dB"},
    {24, 5, 7, 0.5, 0.25, 0.75, 0.37f, 0.37, "0.37 dB"},
    {25, 5, 7, 0.5, 0.25, 0.75, 0.25f, -0.5, "-0.50 dB"},
    {26, 5, 7, 0.5, 0.25, 0.75, 0.81f, 0.81, "0.81 dB"},
    {27, 5, 7, 0.5, 0.25, 0.75, 0.9f, 0.8, "0.80 dB"},
    // clang-format on
};

// Writes a case as the seven numbers a metadata text can hold. The default is fixed at 0.25, which
// the test below expects back from the parser.
std::string numbersText(const sCurveCase& iCase)
{
    char text[256];
    std::snprintf(text, sizeof text, "{ 0.25, %d, %g, %g, %g, %g, %g }", iCase.type, iCase.a, iCase.b, iCase.m,
                  iCase.l, iCase.h);
    return text;
}

TEST(MetaDataCurves, EveryTypeForwardAndText)
{
    // Marks the types that had a row, so a type added without a case fails the loop at the end.
    bool seen[Model::kCurveTypeCount] = {};
    for (const sCurveCase& c : kCurveCases)
    {
        SCOPED_TRACE(numbersText(c));
        const cMetaData meta = parsed(numbersText(c));
        seen[c.type] = true;
        EXPECT_EQ(meta.fCurve.fType, c.type);
        EXPECT_FLOAT_EQ(meta.fDefault, 0.25f);
        // None of these types can map a value back to a position; that is left to the named value
        // type.
        EXPECT_FALSE(meta.fCurve.hasInverse());
        expectClose(meta.fCurve.forward(c.x), c.value);
        EXPECT_EQ(meta.formatValue(c.x), c.text);
    }
    // The last type is left out because it needs a list of named values and has its own tests.
    for (int type = 0; type < Model::kCurveTypeCount - 1; ++type)
        EXPECT_TRUE(seen[type]) << "no case for type " << type;
}

TEST(MetaDataCurves, MetaStringRoundTripForEveryType)
{
    for (int type = 0; type < Model::kCurveTypeCount; ++type)
    {
        SCOPED_TRACE(type);
        // The minimum 2, maximum 50 and middle 10 are positive and in order, so the curves that
        // take logarithms get a usable range too.
        const std::string text = Model::makeMetaString(0.75f, type, 2.0f, 50.0f, 10.0f, "%.3f Hz");
        const cMetaData meta = parsed(text);
        EXPECT_EQ(meta.fCurve.fType, type);
        EXPECT_FLOAT_EQ(meta.fDefault, 0.75f);
        // The bipolar types replace whatever range the text gives by -1 to 1.
        const bool bipolar = type == Model::kCurveBipolar || type == Model::kCurveBipolarAlt;
        EXPECT_FLOAT_EQ(meta.fCurve.fMin, bipolar ? -1.0f : 2.0f);
        EXPECT_FLOAT_EQ(meta.fCurve.fMax, bipolar ? 1.0f : 50.0f);
        EXPECT_FLOAT_EQ(meta.fCurve.fMid, 10.0f);
        // makeMetaString writes no sub range, so these are the parser's defaults.
        EXPECT_FLOAT_EQ(meta.fCurve.fSubLow, 0.25f);
        EXPECT_FLOAT_EQ(meta.fCurve.fSubHigh, 0.75f);
        ASSERT_TRUE(meta.fFormat);
        EXPECT_EQ(*meta.fFormat, "%.3f Hz");
        EXPECT_EQ(meta.fCurve.hasInverse(), type == Model::kCurveNamedValue);

        // The same curve installed directly maps every position alike.
        cValueCurve direct;
        // The type and range must be set before setType, since installing a curve works on the
        // fields it finds and, for the bipolar types, overwrites the range.
        direct.fType = type;
        direct.fMin = 2.0f;
        direct.fMax = 50.0f;
        direct.fMid = 10.0f;
        cValueCurve::setType(direct);
        for (float x : {0.0f, 0.3f, 1.0f})
        {
            const float viaText = meta.fCurve.forward(x);
            const float viaType = direct.forward(x);
            // NaN does not equal itself, so it needs its own branch; other results must match
            // exactly, as both ways lead to the same function on the same numbers.
            if (std::isnan(viaType))
                EXPECT_TRUE(std::isnan(viaText));
            else
                EXPECT_EQ(viaText, viaType);
        }
    }
}

TEST(MetaDataCurves, ForwardOnTheAudioPathAllocatesNothing)
{
    cMetaData metas[Model::kCurveTypeCount];
    // Parsing allocates strings and lists, so it is finished before the counting scope opens. The
    // two named values make the last type search a real list instead of falling back to the
    // identity.
    for (int type = 0; type < Model::kCurveTypeCount; ++type)
        cMetaData::parse(("{ 0, " + std::to_string(type) + ", 2, 50, 10, \"A,1\nB,2\" }").c_str(), metas[type], true);
    float sum = 0.0f;
    PevrelTest::AllocationScope scope;
    for (const cMetaData& meta : metas)
        for (float x : {0.0f, 0.5f, 1.0f})
            sum += meta.fCurve.forward(x);
    EXPECT_EQ(scope.count(), 0u);
    // Using the sum keeps the mapped values needed, and a single NaN among them would show here.
    EXPECT_FALSE(std::isnan(sum));
}

TEST(MetaDataCurves, NamedValuesBothWays)
{
    // The quoted part has neither a default text nor a format row, so its three rows are named
    // values from the first on.
    const cMetaData meta = parsed("{ 0, 28, 0, 1, 0.5, \"Off,0\nHalf,0.5\nFull,1\" }");
    ASSERT_EQ(meta.fCurve.fType, Model::kCurveNamedValue);
    ASSERT_TRUE(meta.fCurve.fNamedValues);
    ASSERT_EQ(meta.fCurve.fNamedValues->size(), 3u);
    EXPECT_FALSE(meta.fFormat);

    // With n entries the position is scaled by n - 1 and rounded to the nearest index. For three
    // entries 0.24 gives 0.48 and picks Off, 0.3 gives 0.6 and picks Half, and 0.75 gives 1.5 and
    // picks Full. Positions outside 0 to 1 take the nearer end, and NaN takes the first entry.
    struct
    {
        float x;
        float value;
        const char* label;
    } const forward[] = {
        {0.0f, 0.0f, "Off"}, {0.24f, 0.0f, "Off"}, {0.3f, 0.5f, "Half"}, {0.74f, 0.5f, "Half"},
        {0.75f, 1.0f, "Full"}, {1.0f, 1.0f, "Full"}, {-5.0f, 0.0f, "Off"}, {7.0f, 1.0f, "Full"},
        {std::numeric_limits<float>::quiet_NaN(), 0.0f, "Off"},
    };
    for (const auto& c : forward)
    {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(meta.fCurve.forward(c.x), c.value);
        EXPECT_EQ(meta.formatValue(c.x), c.label);
    }

    // The way back answers the entry's index divided by n - 1, so Half, index 1 of 3 entries,
    // gives 0.5. A small deviation such as 1.00005 still matches; 0.7 matches no entry and gives
    // 0.
    struct
    {
        float value;
        float position;
    } const inverse[] = {{0.0f, 0.0f}, {0.5f, 0.5f}, {1.0f, 1.0f}, {1.00005f, 1.0f}, {0.7f, 0.0f}};
    for (const auto& c : inverse)
    {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(meta.fCurve.inverse(c.value), c.position);
    }
}

// Collects the traced lines. It lives outside the test because the trace callback is a plain
// function that cannot capture a local.
std::string gTraced;
void captureTrace(const char* iLine, uint64_t) { gTraced += iLine; }

// The trace switch and callback are global, so the test sets both itself and puts them back before
// its last check; otherwise later tests would go on writing into gTraced.
TEST(MetaDataCurves, NamedValueMissTracedOnlyWhenVerbose)
{
    const cMetaData meta = parsed("{ 0, 28, 0, 1, 0.5, \"A,1\nB,2\" }");
    gTraced.clear();
    setTraceCallback(captureTrace, 0);
    setTraceEnabled(false);
    // A miss answers 0 whether or not tracing is on; only the message depends on the switch.
    EXPECT_EQ(meta.fCurve.inverse(3.0f), 0.0f);
    EXPECT_EQ(gTraced.find("MSOR not found!"), std::string::npos);
    setTraceEnabled(true);
    EXPECT_EQ(meta.fCurve.inverse(3.0f), 0.0f);
    setTraceEnabled(false);
    setTraceCallback(nullptr, 0);
    EXPECT_NE(gTraced.find("MSOR not found!"), std::string::npos);
}

TEST(MetaDataCurves, NamedValueCurveWithFewerThanTwoEntries)
{
    const cMetaData none = parsed("{ 0, 28, 0, 1 }");
    // Without a list, forward passes the position through, inverse has nothing to find and gives
    // 0, and the text uses the default format.
    EXPECT_EQ(none.fCurve.forward(0.3f), 0.3f);
    EXPECT_EQ(none.fCurve.inverse(0.3f), 0.0f);
    EXPECT_EQ(none.formatValue(0.3f), "0.30 dB");

    // A single entry leaves n - 1 = 0 steps, so forward stays the identity and inverse must not
    // divide by that count. The label is still shown, whatever the position.
    const cMetaData single = parsed("{ 0, 28, 0, 1, 0.5, \"Only,4\" }");
    EXPECT_EQ(single.fCurve.forward(0.3f), 0.3f);
    EXPECT_EQ(single.fCurve.inverse(4.0f), 0.0f); // not 0/0
    EXPECT_EQ(single.formatValue(0.9f), "Only");
}

TEST(MetaDataCurves, PartExamples)
{
    const cMetaData identity = parsed("{ 0.5, 24, 0, 1, 0.5, \"@format,%f\" }");
    EXPECT_EQ(identity.fCurve.fType, 24);
    // The format row replaces the default two decimals and dB.
    EXPECT_EQ(identity.formatValue(0.25f), "0.250000");

    const cMetaData exponential = parsed("{ 0.5, 1, 20, 20000 }");
    expectClose(exponential.fCurve.forward(0.5f), 632.455532);
    expectClose(exponential.fCurve.forward(0.0f), 20.0);
    expectClose(exponential.fCurve.forward(1.0f), 20000.0);
    EXPECT_EQ(exponential.formatValue(0.5f), "632.46 dB");

    const cMetaData skew = parsed("{ 0, 11, 20, 20000, 1000 }");
    // The skew curve is shaped so that position 0.5 lands on the middle value, here 1000 in a
    // range of 20 to 20000.
    expectClose(skew.fCurve.forward(0.5f), 1000.0);
    EXPECT_NEAR(skew.fCurve.forward(0.25f), 357.7, 0.05);

    const cMetaData law18 = parsed("{ 0, 10, 0, 1 }");
    // This law returns a linear gain: position 0.5 is gain 1, printed as 0 dB, and position 1 is
    // 10 dB. Below its threshold the gain is 0, which has no decibel value and is printed as -oo
    // dB.
    expectClose(law18.fCurve.forward(0.5f), 1.0);
    EXPECT_EQ(law18.formatValue(0.5f), "0.00 dB");
    EXPECT_EQ(law18.formatValue(0.004f), "-oo dB");
    EXPECT_EQ(law18.formatValue(1.0f), "10.00 dB");

    const cMetaData law40 = parsed("{ 0, 9, 0, 1 }");
    EXPECT_NEAR(law40.fCurve.forward(0.75f), 0.962, 0.001);
    EXPECT_EQ(law40.formatValue(0.75f), "-0.33 dB");
    // The same conversion to decibels holds for the second gain law; 0.001 lies below its
    // threshold too.
    EXPECT_EQ(law40.formatValue(0.25f), "-23.00 dB");
    EXPECT_EQ(law40.formatValue(0.001f), "-oo dB");

    // A format wins over "-oo dB" below the threshold.
    const cMetaData law18Format = parsed("{ 0, 10, 0, 1, 0.5, \"@format,%.1f dB\" }");
    // With a format the gain itself is printed without a conversion to decibels, so the zero gain
    // appears as 0.0.
    EXPECT_EQ(law18Format.formatValue(0.001f), "0.0 dB");

    const cMetaData stretched = parsed("{ 0, 6, 10, 1000 }");
    // The exponents at the two ends lie outside 0 to 1, so this curve overshoots its range on both
    // sides: about 4.3 at position 0 and about 1528 at position 1 for a range of 10 to 1000.
    expectClose(stretched.fCurve.forward(0.0f), 10.0 * std::pow(100.0, -0.184));
    expectClose(stretched.fCurve.forward(1.0f), 10.0 * std::pow(100.0, 1.092));

    const cMetaData bipolar = parsed("{ 0, 25, 5, 7 }");
    // The range 5 to 7 from the text is replaced when the type is installed, so the fields agree
    // with what forward returns.
    EXPECT_EQ(bipolar.fCurve.fMin, -1.0f);
    EXPECT_EQ(bipolar.fCurve.fMax, 1.0f);
    EXPECT_EQ(bipolar.fCurve.forward(0.0f), -1.0f);
    EXPECT_EQ(bipolar.fCurve.forward(1.0f), 1.0f);
}

TEST(MetaDataCurves, ExpSweepClampsToRangeSide)
{
    // b >= 0: [0, max(a, b)]; b < 0: [min(a, b), 0].
    const cMetaData rising = parsed("{ 0, 2, 1, 100 }");
    // The sweep is faded to zero at the end with the smaller magnitude, so position 0 gives 0 and
    // not the minimum of 1.
    EXPECT_EQ(rising.fCurve.forward(0.0f), 0.0f);
    expectClose(rising.fCurve.forward(1.0f), 100.0);
    // Past the end the sweep would grow far beyond 100 and is held at the maximum.
    EXPECT_EQ(rising.fCurve.forward(2.0f), 100.0f);

    const cMetaData falling = parsed("{ 0, 2, -100, -1 }");
    expectClose(falling.fCurve.forward(0.0f), -100.0);
    // Here the maximum, -1, has the smaller magnitude, so the zero sits at position 1.
    EXPECT_EQ(falling.fCurve.forward(1.0f), 0.0f);
    EXPECT_LE(falling.fCurve.forward(-1.0f), 0.0f);
}

// A range with no finite curve through it (an empty range, or one that
// touches or crosses zero where the curve takes logarithms, or a skew through
// its own end) answers its minimum wherever the curve gave no finite value.
struct sDegenerateCase
{
    // A text with such a range, a position where the curve has no finite value, and the minimum
    // expected in its place.
    const char* text;
    float x;
    float value;
};

// The position matters as much as the range: the row with the range 10 to 0 is asked at position 0
// and must give its minimum, 10, although that is the larger number.
const sDegenerateCase kDegenerateCases[] = {
    // clang-format off
    {"{ 0, 1, 0, 10 }", 0.5f, 0.0f},
    {"{ 0, 1, -1, 1 }", 0.5f, -1.0f},
    {"{ 0, 1, 10, 0 }", 0.0f, 10.0f},
    {"{ 0, 2, 0, 10 }", 0.5f, 0.0f},
    {"{ 0, 2, -3, 4 }", 0.25f, -3.0f},
    {"{ 0, 5, 2, 2, 1 }", 0.0f, 2.0f},
    {"{ 0, 5, 0, 10, 1 }", 0.0f, 0.0f},
    {"{ 0, 6, 0, 0 }", 0.5f, 0.0f},
    {"{ 0, 6, 5, -5 }", 0.9f, 5.0f},
    {"{ 0, 11, 7, 7, 7 }", 0.3f, 7.0f},
    {"{ 0, 11, 7, 7, 3 }", 1.0f, 7.0f},
    {"{ 0, 13, 0, 10 }", 0.5f, 0.0f},
    {"{ 0, 14, 0, 0 }", 0.5f, 0.0f},
    {"{ 0, 18, -2, 2 }", 0.5f, -2.0f},
    {"{ 0, 23, 4, 4, 4 }", 0.5f, 4.0f},
    // clang-format on
};

TEST(MetaDataCurves, DegenerateRangesAnswerTheirMinimum)
{
    for (const sDegenerateCase& c : kDegenerateCases)
    {
        SCOPED_TRACE(c.text);
        const cMetaData meta = parsed(c.text);
        // The comparison is exact, because the answer is the stored minimum itself and not a
        // computed value close to it.
        EXPECT_EQ(meta.fCurve.forward(c.x), c.value);
        // Every position of such a curve is finite, and so is its text.
        for (int i = 0; i <= 100; ++i)
            EXPECT_TRUE(std::isfinite(meta.fCurve.forward(static_cast<float>(i) / 100.0f))) << i;
        // The display text goes through the same mapping, so a NaN that slipped past it would
        // appear as letters here.
        EXPECT_EQ(meta.formatValue(c.x).find("nan"), std::string::npos);
    }
}

// Every curve value of a sound range is exactly what it always was: a hash of
// the bits of 151 positions from -0.25 to 1.25 per type and range (ranges
// through zero are left out for the curves that take logarithms).
struct sCurveBitsCase
{
    // The full text including the sub range, and the hash that curveBitsHash must give for its
    // curve.
    const char* text;
    uint64_t hash;
};

// Each hash belongs to its text: changing a number in a row needs a new hash. Types 8, 9, 10 and
// 24 to 28 carry one hash over all their rows because they ignore the range; type 28 has no named
// values here and so shares the identity's hash with type 24.
const sCurveBitsCase kCurveBitsCases[] = {
    // clang-format off
    {"{ 0.25, 0, -2, 6, 0.5, 0.25, 0.75 }", 0x745df7cc6586c8f1ull},
    {"{ 0.25, 0, 20, 20000, 1000, 0.2, 0.6 }", 0xa2919a16d7115e99ull},
    {"{ 0.25, 0, 1, 100, 0.2, 0.25, 0.75 }", 0x8ca48eeb8e5262dfull},
    {"{ 0.25, 0, -100, -1, -50, 0.1, 0.9 }", 0xe559dc8b7f2b4fb2ull},
    {"{ 0.25, 0, 10, 0.5, 0.3, 0.25, 0.75 }", 0x12efe8daf7a6eab1ull},
    {"{ 0.25, 0, 0, 1, 0.5, 0.25, 0.75 }", 0x594eec179583e926ull},
    {"{ 0.25, 1, 20, 20000, 1000, 0.2, 0.6 }", 0xf31f17c158f0dd09ull},
    {"{ 0.25, 1, 1, 100, 0.2, 0.25, 0.75 }", 0x522f60d8c31200ecull},
    {"{ 0.25, 1, -100, -1, -50, 0.1, 0.9 }", 0x186f393806642e73ull},
    {"{ 0.25, 1, 10, 0.5, 0.3, 0.25, 0.75 }", 0x4f66c90b3b1e1a1eull},
    {"{ 0.25, 2, 20, 20000, 1000, 0.2, 0.6 }", 0x7eafe96a75797752ull},
    {"{ 0.25, 2, 1, 100, 0.2, 0.25, 0.75 }", 0xce4a65db901876ddull},
    {"{ 0.25, 2, -100, -1, -50, 0.1, 0.9 }", 0xb5021ec0d2ba7708ull},
    {"{ 0.25, 2, 10, 0.5, 0.3, 0.25, 0.75 }", 0x2ebed0e4f4098e1aull},
    {"{ 0.25, 3, -2, 6, 0.5, 0.25, 0.75 }", 0xf6f39c669263d6b4ull},
    {"{ 0.25, 3, 20, 20000, 1000, 0.2, 0.6 }", 0xfcd26454479fd998ull},
    {"{ 0.25, 3, 1, 100, 0.2, 0.25, 0.75 }", 0xc6e5fe21c924aaf3ull},
    {"{ 0.25, 3, -100, -1, -50, 0.1, 0.9 }", 0xd3d215f046044f7cull},
    {"{ 0.25, 3, 10, 0.5, 0.3, 0.25, 0.75 }", 0x70d2f38ed6794233ull},
    {"{ 0.25, 3, 0, 1, 0.5, 0.25, 0.75 }", 0xb77f43ee6314508bull},
    {"{ 0.25, 4, -2, 6, 0.5, 0.25, 0.75 }", 0xf8d2c3c2461b39c4ull},
    {"{ 0.25, 4, 20, 20000, 1000, 0.2, 0.6 }", 0x4a75ff5fa724a524ull},
    {"{ 0.25, 4, 1, 100, 0.2, 0.25, 0.75 }", 0x41e2adf188fdb00eull},
    {"{ 0.25, 4, -100, -1, -50, 0.1, 0.9 }", 0xae0e0e2fcfa49cbcull},
    {"{ 0.25, 4, 10, 0.5, 0.3, 0.25, 0.75 }", 0xf07598486731de90ull},
    {"{ 0.25, 4, 0, 1, 0.5, 0.25, 0.75 }", 0x7fad1463458335b6ull},
    {"{ 0.25, 5, -2, 6, 0.5, 0.25, 0.75 }", 0x745df7cc6586c8f1ull},
    {"{ 0.25, 5, 20, 20000, 1000, 0.2, 0.6 }", 0x591bb38f99261f80ull},
    {"{ 0.25, 5, 1, 100, 0.2, 0.25, 0.75 }", 0x14bdb061d8ddaa22ull},
    {"{ 0.25, 5, -100, -1, -50, 0.1, 0.9 }", 0xd54033c700ea5310ull},
    {"{ 0.25, 5, 10, 0.5, 0.3, 0.25, 0.75 }", 0x36f54b7b7f5f8978ull},
    {"{ 0.25, 5, 0, 1, 0.5, 0.25, 0.75 }", 0x594eec179583e926ull},
    {"{ 0.25, 6, 20, 20000, 1000, 0.2, 0.6 }", 0x2ecdfd251a605ec0ull},
    {"{ 0.25, 6, 1, 100, 0.2, 0.25, 0.75 }", 0xeaf7ee9929282c74ull},
    {"{ 0.25, 6, -100, -1, -50, 0.1, 0.9 }", 0x39dfd0d4aa6b1585ull},
    {"{ 0.25, 6, 10, 0.5, 0.3, 0.25, 0.75 }", 0x211a5a84772c91b2ull},
    {"{ 0.25, 7, -2, 6, 0.5, 0.25, 0.75 }", 0x622b10f2549a6904ull},
    {"{ 0.25, 7, 20, 20000, 1000, 0.2, 0.6 }", 0xeaa7132dcf4b6e8cull},
    {"{ 0.25, 7, 1, 100, 0.2, 0.25, 0.75 }", 0xf1a990ca263ed1a8ull},
    {"{ 0.25, 7, -100, -1, -50, 0.1, 0.9 }", 0x4f8d657aaeac54b9ull},
    {"{ 0.25, 7, 10, 0.5, 0.3, 0.25, 0.75 }", 0x60a2dfd01b100c43ull},
    {"{ 0.25, 7, 0, 1, 0.5, 0.25, 0.75 }", 0xb1c4fdda804d67e5ull},
    {"{ 0.25, 8, -2, 6, 0.5, 0.25, 0.75 }", 0x551ead42bd38f690ull},
    {"{ 0.25, 8, 20, 20000, 1000, 0.2, 0.6 }", 0x551ead42bd38f690ull},
    {"{ 0.25, 8, 1, 100, 0.2, 0.25, 0.75 }", 0x551ead42bd38f690ull},
    {"{ 0.25, 8, -100, -1, -50, 0.1, 0.9 }", 0x551ead42bd38f690ull},
    {"{ 0.25, 8, 10, 0.5, 0.3, 0.25, 0.75 }", 0x551ead42bd38f690ull},
    {"{ 0.25, 8, 0, 1, 0.5, 0.25, 0.75 }", 0x551ead42bd38f690ull},
    {"{ 0.25, 9, -2, 6, 0.5, 0.25, 0.75 }", 0x60479ced8db7e38eull},
    {"{ 0.25, 9, 20, 20000, 1000, 0.2, 0.6 }", 0x60479ced8db7e38eull},
    {"{ 0.25, 9, 1, 100, 0.2, 0.25, 0.75 }", 0x60479ced8db7e38eull},
    {"{ 0.25, 9, -100, -1, -50, 0.1, 0.9 }", 0x60479ced8db7e38eull},
    {"{ 0.25, 9, 10, 0.5, 0.3, 0.25, 0.75 }", 0x60479ced8db7e38eull},
    {"{ 0.25, 9, 0, 1, 0.5, 0.25, 0.75 }", 0x60479ced8db7e38eull},
    {"{ 0.25, 10, -2, 6, 0.5, 0.25, 0.75 }", 0xa1652df9707370edull},
    {"{ 0.25, 10, 20, 20000, 1000, 0.2, 0.6 }", 0xa1652df9707370edull},
    {"{ 0.25, 10, 1, 100, 0.2, 0.25, 0.75 }", 0xa1652df9707370edull},
    {"{ 0.25, 10, -100, -1, -50, 0.1, 0.9 }", 0xa1652df9707370edull},
    {"{ 0.25, 10, 10, 0.5, 0.3, 0.25, 0.75 }", 0xa1652df9707370edull},
    {"{ 0.25, 10, 0, 1, 0.5, 0.25, 0.75 }", 0xa1652df9707370edull},
    {"{ 0.25, 11, -2, 6, 0.5, 0.25, 0.75 }", 0xd620ac72da9cc66dull},
    {"{ 0.25, 11, 20, 20000, 1000, 0.2, 0.6 }", 0x38b39c45eb8bdfe8ull},
    {"{ 0.25, 11, 1, 100, 0.2, 0.25, 0.75 }", 0x208b7b6371245241ull},
    {"{ 0.25, 11, -100, -1, -50, 0.1, 0.9 }", 0x77e2cb1c70b5fc0dull},
    {"{ 0.25, 11, 10, 0.5, 0.3, 0.25, 0.75 }", 0x784967ccfc22c8ddull},
    {"{ 0.25, 11, 0, 1, 0.5, 0.25, 0.75 }", 0x594eec179583e926ull},
    {"{ 0.25, 12, -2, 6, 0.5, 0.25, 0.75 }", 0xcd1725e09f3f3a11ull},
    {"{ 0.25, 12, 20, 20000, 1000, 0.2, 0.6 }", 0x9012a83fe5425f31ull},
    {"{ 0.25, 12, 1, 100, 0.2, 0.25, 0.75 }", 0x1e09093b526865acull},
    {"{ 0.25, 12, -100, -1, -50, 0.1, 0.9 }", 0xa5133684519707beull},
    {"{ 0.25, 12, 10, 0.5, 0.3, 0.25, 0.75 }", 0x80603c2c1fca6a26ull},
    {"{ 0.25, 12, 0, 1, 0.5, 0.25, 0.75 }", 0xc93a2c4b00ea8b62ull},
    {"{ 0.25, 13, 20, 20000, 1000, 0.2, 0.6 }", 0xfc4e3801a79172e5ull},
    {"{ 0.25, 13, 1, 100, 0.2, 0.25, 0.75 }", 0x7c65c9d875ba1302ull},
    {"{ 0.25, 13, -100, -1, -50, 0.1, 0.9 }", 0xe24fab28efc13b60ull},
    {"{ 0.25, 13, 10, 0.5, 0.3, 0.25, 0.75 }", 0x844de13d496f885ull},
    {"{ 0.25, 14, 20, 20000, 1000, 0.2, 0.6 }", 0x2b85eed5cc8c8dc0ull},
    {"{ 0.25, 14, 1, 100, 0.2, 0.25, 0.75 }", 0x15bfb41ec38e2187ull},
    {"{ 0.25, 14, -100, -1, -50, 0.1, 0.9 }", 0x638359ede6d7f73bull},
    {"{ 0.25, 14, 10, 0.5, 0.3, 0.25, 0.75 }", 0xab3cfcab46c1dc12ull},
    {"{ 0.25, 15, -2, 6, 0.5, 0.25, 0.75 }", 0xdd637151bed34cb7ull},
    {"{ 0.25, 15, 20, 20000, 1000, 0.2, 0.6 }", 0x843132f70dae1bceull},
    {"{ 0.25, 15, 1, 100, 0.2, 0.25, 0.75 }", 0xb7c796a6af0317acull},
    {"{ 0.25, 15, -100, -1, -50, 0.1, 0.9 }", 0x528390f6d4d23efbull},
    {"{ 0.25, 15, 10, 0.5, 0.3, 0.25, 0.75 }", 0x22bc944b78460e0eull},
    {"{ 0.25, 15, 0, 1, 0.5, 0.25, 0.75 }", 0x5fcde4b871d16c1eull},
    {"{ 0.25, 16, -2, 6, 0.5, 0.25, 0.75 }", 0x42a39219d74656b5ull},
    {"{ 0.25, 16, 20, 20000, 1000, 0.2, 0.6 }", 0xee95a39432a8a64cull},
    {"{ 0.25, 16, 1, 100, 0.2, 0.25, 0.75 }", 0xf4796f8fa75e3e2full},
    {"{ 0.25, 16, -100, -1, -50, 0.1, 0.9 }", 0x95388c095428eb66ull},
    {"{ 0.25, 16, 10, 0.5, 0.3, 0.25, 0.75 }", 0x57c073e7a9f61f9ull},
    {"{ 0.25, 16, 0, 1, 0.5, 0.25, 0.75 }", 0xfe1f300a42662549ull},
    {"{ 0.25, 17, -2, 6, 0.5, 0.25, 0.75 }", 0xcd1725e09f3f3a11ull},
    {"{ 0.25, 17, 20, 20000, 1000, 0.2, 0.6 }", 0x12af69899833baf2ull},
    {"{ 0.25, 17, 1, 100, 0.2, 0.25, 0.75 }", 0x1bb00f0714a1635bull},
    {"{ 0.25, 17, -100, -1, -50, 0.1, 0.9 }", 0xcb278c207b398eb7ull},
    {"{ 0.25, 17, 10, 0.5, 0.3, 0.25, 0.75 }", 0xe6035aba014e42a6ull},
    {"{ 0.25, 17, 0, 1, 0.5, 0.25, 0.75 }", 0xc93a2c4b00ea8b62ull},
    {"{ 0.25, 18, 20, 20000, 1000, 0.2, 0.6 }", 0xfc4e3801a79172e5ull},
    {"{ 0.25, 18, 1, 100, 0.2, 0.25, 0.75 }", 0x7c65c9d875ba1302ull},
    {"{ 0.25, 18, -100, -1, -50, 0.1, 0.9 }", 0x3af1283cd4a4716dull},
    {"{ 0.25, 18, 10, 0.5, 0.3, 0.25, 0.75 }", 0x844de13d496f885ull},
    {"{ 0.25, 19, -2, 6, 0.5, 0.25, 0.75 }", 0x70e097cadd58bb96ull},
    {"{ 0.25, 19, 20, 20000, 1000, 0.2, 0.6 }", 0x3cc8fcc2d1fd6ba9ull},
    {"{ 0.25, 19, 1, 100, 0.2, 0.25, 0.75 }", 0xeae19bf1618cb6cfull},
    {"{ 0.25, 19, -100, -1, -50, 0.1, 0.9 }", 0xbecb6b0ce313703dull},
    {"{ 0.25, 19, 10, 0.5, 0.3, 0.25, 0.75 }", 0x51de3b82b08dcf0eull},
    {"{ 0.25, 19, 0, 1, 0.5, 0.25, 0.75 }", 0xef91551fd51d61c6ull},
    {"{ 0.25, 20, -2, 6, 0.5, 0.25, 0.75 }", 0x1979925170ac06adull},
    {"{ 0.25, 20, 20, 20000, 1000, 0.2, 0.6 }", 0x7e9e9ac4e0c5f8d8ull},
    {"{ 0.25, 20, 1, 100, 0.2, 0.25, 0.75 }", 0x1979925170ac06adull},
    {"{ 0.25, 20, -100, -1, -50, 0.1, 0.9 }", 0xf81fcfb1e74dd69aull},
    {"{ 0.25, 20, 10, 0.5, 0.3, 0.25, 0.75 }", 0x1979925170ac06adull},
    {"{ 0.25, 20, 0, 1, 0.5, 0.25, 0.75 }", 0x1979925170ac06adull},
    {"{ 0.25, 21, -2, 6, 0.5, 0.25, 0.75 }", 0xa4562d0255514ffull},
    {"{ 0.25, 21, 20, 20000, 1000, 0.2, 0.6 }", 0xd8d6c7d509365b70ull},
    {"{ 0.25, 21, 1, 100, 0.2, 0.25, 0.75 }", 0xa4562d0255514ffull},
    {"{ 0.25, 21, -100, -1, -50, 0.1, 0.9 }", 0x2226f8b064591a67ull},
    {"{ 0.25, 21, 10, 0.5, 0.3, 0.25, 0.75 }", 0xa4562d0255514ffull},
    {"{ 0.25, 21, 0, 1, 0.5, 0.25, 0.75 }", 0xa4562d0255514ffull},
    {"{ 0.25, 22, -2, 6, 0.5, 0.25, 0.75 }", 0x2a2e6aa84bf29ae3ull},
    {"{ 0.25, 22, 20, 20000, 1000, 0.2, 0.6 }", 0x53ba86e9e56a6558ull},
    {"{ 0.25, 22, 1, 100, 0.2, 0.25, 0.75 }", 0x2a2e6aa84bf29ae3ull},
    {"{ 0.25, 22, -100, -1, -50, 0.1, 0.9 }", 0x22816606c787732bull},
    {"{ 0.25, 22, 10, 0.5, 0.3, 0.25, 0.75 }", 0x2a2e6aa84bf29ae3ull},
    {"{ 0.25, 22, 0, 1, 0.5, 0.25, 0.75 }", 0x2a2e6aa84bf29ae3ull},
    {"{ 0.25, 23, -2, 6, 0.5, 0.25, 0.75 }", 0x85c7028fecb73131ull},
    {"{ 0.25, 23, 20, 20000, 1000, 0.2, 0.6 }", 0x450714cedef2cd8dull},
    {"{ 0.25, 23, 1, 100, 0.2, 0.25, 0.75 }", 0xa71c18ef8a35991dull},
    {"{ 0.25, 23, -100, -1, -50, 0.1, 0.9 }", 0x56352a4ce57c4a96ull},
    {"{ 0.25, 23, 10, 0.5, 0.3, 0.25, 0.75 }", 0xad09f379d8f072faull},
    {"{ 0.25, 23, 0, 1, 0.5, 0.25, 0.75 }", 0xc93a2c4b00ea8b62ull},
    {"{ 0.25, 24, -2, 6, 0.5, 0.25, 0.75 }", 0x594eec179583e926ull},
    {"{ 0.25, 24, 20, 20000, 1000, 0.2, 0.6 }", 0x594eec179583e926ull},
    {"{ 0.25, 24, 1, 100, 0.2, 0.25, 0.75 }", 0x594eec179583e926ull},
    {"{ 0.25, 24, -100, -1, -50, 0.1, 0.9 }", 0x594eec179583e926ull},
    {"{ 0.25, 24, 10, 0.5, 0.3, 0.25, 0.75 }", 0x594eec179583e926ull},
    {"{ 0.25, 24, 0, 1, 0.5, 0.25, 0.75 }", 0x594eec179583e926ull},
    {"{ 0.25, 25, -2, 6, 0.5, 0.25, 0.75 }", 0xb5c7da913f8cb6c4ull},
    {"{ 0.25, 25, 20, 20000, 1000, 0.2, 0.6 }", 0xb5c7da913f8cb6c4ull},
    {"{ 0.25, 25, 1, 100, 0.2, 0.25, 0.75 }", 0xb5c7da913f8cb6c4ull},
    {"{ 0.25, 25, -100, -1, -50, 0.1, 0.9 }", 0xb5c7da913f8cb6c4ull},
    {"{ 0.25, 25, 10, 0.5, 0.3, 0.25, 0.75 }", 0xb5c7da913f8cb6c4ull},
    {"{ 0.25, 25, 0, 1, 0.5, 0.25, 0.75 }", 0xb5c7da913f8cb6c4ull},
    {"{ 0.25, 26, -2, 6, 0.5, 0.25, 0.75 }", 0x594eec179583e926ull},
    {"{ 0.25, 26, 20, 20000, 1000, 0.2, 0.6 }", 0x594eec179583e926ull},
    {"{ 0.25, 26, 1, 100, 0.2, 0.25, 0.75 }", 0x594eec179583e926ull},
    {"{ 0.25, 26, -100, -1, -50, 0.1, 0.9 }", 0x594eec179583e926ull},
    {"{ 0.25, 26, 10, 0.5, 0.3, 0.25, 0.75 }", 0x594eec179583e926ull},
    {"{ 0.25, 26, 0, 1, 0.5, 0.25, 0.75 }", 0x594eec179583e926ull},
    {"{ 0.25, 27, -2, 6, 0.5, 0.25, 0.75 }", 0xb5c7da913f8cb6c4ull},
    {"{ 0.25, 27, 20, 20000, 1000, 0.2, 0.6 }", 0xb5c7da913f8cb6c4ull},
    {"{ 0.25, 27, 1, 100, 0.2, 0.25, 0.75 }", 0xb5c7da913f8cb6c4ull},
    {"{ 0.25, 27, -100, -1, -50, 0.1, 0.9 }", 0xb5c7da913f8cb6c4ull},
    {"{ 0.25, 27, 10, 0.5, 0.3, 0.25, 0.75 }", 0xb5c7da913f8cb6c4ull},
    {"{ 0.25, 27, 0, 1, 0.5, 0.25, 0.75 }", 0xb5c7da913f8cb6c4ull},
    {"{ 0.25, 28, -2, 6, 0.5, 0.25, 0.75 }", 0x594eec179583e926ull},
    {"{ 0.25, 28, 20, 20000, 1000, 0.2, 0.6 }", 0x594eec179583e926ull},
    {"{ 0.25, 28, 1, 100, 0.2, 0.25, 0.75 }", 0x594eec179583e926ull},
    {"{ 0.25, 28, -100, -1, -50, 0.1, 0.9 }", 0x594eec179583e926ull},
    {"{ 0.25, 28, 10, 0.5, 0.3, 0.25, 0.75 }", 0x594eec179583e926ull},
    {"{ 0.25, 28, 0, 1, 0.5, 0.25, 0.75 }", 0x594eec179583e926ull},
    // clang-format on
};

// Folds the float bits of 151 mapped positions into one number by xor and multiply per byte, as
// 64-bit FNV-1a does. A change in the last bit of a single value, or in the order of the
// positions, changes the input and so is expected to change the hash.
uint64_t curveBitsHash(const cValueCurve& iCurve)
{
    uint64_t hash = 14695981039346656037ull;
    for (int i = 0; i <= 150; ++i)
    {
        // Index 0 gives position -0.25 and index 150 gives 1.25, so the behaviour outside 0 to 1
        // is covered as well.
        const float value = iCurve.forward(static_cast<float>(i) / 100.0f - 0.25f);
        uint32_t bits = 0;
        // Copying the bytes gives the exact bits, so 0.0 and -0.0 count as different. The inner
        // loop takes them from the lowest byte up by shifting, which makes the hash independent of
        // the machine's byte order.
        std::memcpy(&bits, &value, sizeof bits);
        for (int byte = 0; byte < 4; ++byte)
            hash = (hash ^ ((bits >> (8 * byte)) & 0xFFu)) * 1099511628211ull;
    }
    return hash;
}

TEST(MetaDataCurves, SoundRangesKeepEveryValueBitForBit)
{
    for (const sCurveBitsCase& c : kCurveBitsCases)
    {
        SCOPED_TRACE(c.text);
        // On a mismatch the message is a complete table row with the new hash, ready to be pasted
        // over the old one if the change of values is intended.
        EXPECT_EQ(curveBitsHash(parsed(c.text).fCurve), c.hash)
            << "{\"" << c.text << "\", 0x" << std::hex << curveBitsHash(parsed(c.text).fCurve) << "ull},";
    }
}

// Tests the functions beneath the curves directly, without a text or a cValueCurve, so a failure
// here points at the formula and not at the parsing.
TEST(MetaDataCurves, BuildingBlocks)
{
    EXPECT_EQ(signedCubeRoot(0.0f), 0.0f);
    EXPECT_NEAR(signedCubeRoot(27.0f), 3.0f, 1e-5);
    // A plain power function gives NaN for a negative base with a fractional exponent, so the sign
    // needs handling of its own.
    EXPECT_NEAR(signedCubeRoot(-8.0f), -2.0f, 1e-5);

    // The arguments are the position, the two ends x0 and x1 of its range, and the values a and b
    // there. The fade to zero sits at the end whose value has the smaller magnitude.
    EXPECT_EQ(expSweepToZero(0.0f, 0.0f, 1.0f, 1.0f, 100.0f), 0.0f);  // |a| < |b|: zero at x0
    EXPECT_EQ(expSweepToZero(1.0f, 0.0f, 1.0f, 100.0f, 1.0f), 0.0f);  // |a| >= |b|: zero at x1
    expectClose(expSweepToZero(2.0f, 1.0f, 3.0f, 1.0f, 100.0f), 5.0); // t = 0.5: 10 · 0.5

    // Just below 0.01 this law is fully silent. The checks after it turn the linear gain back into
    // decibels: 10 at position 1 and -11 at 0.5.
    EXPECT_EQ(gainLaw40(0.0099f), 0.0f);
    EXPECT_NEAR(20.0 * std::log10(gainLaw40(1.0f)), 10.0, 1e-4);
    EXPECT_NEAR(20.0 * std::log10(gainLaw40(0.5f)), -11.0, 1e-4);
    // Far above 1 the gain stops growing, so two different large positions give the same result.
    EXPECT_EQ(gainLaw40(4.0f), gainLaw40(9.0f));

    // The threshold of this law is lower, 0.005, and its gain of exactly 1 lies at position 0.5.
    EXPECT_EQ(gainLaw18(0.0049f), 0.0f);
    EXPECT_NEAR(gainLaw18(0.5f), 1.0f, 1e-6);
    EXPECT_NEAR(20.0 * std::log10(gainLaw18(1.0f)), 10.0, 1e-4);
    EXPECT_EQ(gainLaw18(4.0f), gainLaw18(100.0f));
}

TEST(MetaDataCurves, TypeOutsideRangeInstallsIdentity)
{
    // The values just below and just above the valid types 0 to 28, and one far away.
    for (int type : {-1, 29, 1000})
    {
        cValueCurve curve;
        curve.fType = type;
        curve.fMin = 5.0f;
        curve.fMax = 9.0f;
        cValueCurve::setType(curve);
        EXPECT_EQ(curve.forward(0.3f), 0.3f);
        EXPECT_FALSE(curve.hasInverse());
        // Falling back to the identity leaves the range fields alone, unlike the bipolar types,
        // which overwrite them.
        EXPECT_EQ(curve.fMin, 5.0f);
    }
    // A fresh curve maps as the identity too.
    EXPECT_EQ(cValueCurve().forward(0.7f), 0.7f);
}

// ---------------------------------------------------------------------------
// Reading the numbers.

struct sNumbersCase
{
    // A text, the room offered, how many numbers must be read, their values, and the index of the
    // character where reading must stop; parse looks for the quoted part from there.
    const char* text;
    int maxCount;
    int count;
    float values[4];
    size_t position;
};

// A list must begin with a brace and a blank at the very start of the text, and its numbers are
// separated by a comma and a blank; anything else ends it without an error.
TEST(MetaDataNumbers, Table)
{
    const float inf = std::numeric_limits<float>::infinity();
    // In the text with five numbers and room for four, the separator after the 4 is still
    // consumed, so the position is 14, at the 5. A lone minus reads as negative zero. Exponents
    // too large for a float give infinity or zero, and a zero mantissa stays 0 whatever its
    // exponent.
    const sNumbersCase cases[] = {
        {"", 4, 0, {}, 0},
        {"{0.5, 1 }", 4, 0, {}, 0},
        {" { 0.5 }", 4, 0, {}, 0},
        {"{ ", 4, 0, {}, 2},
        {"{ .5, 1 }", 4, 0, {}, 2},              // a leading point ends the list
        {"{ -.5, 1 }", 4, 2, {-0.5f, 1.0f}, 8},
        {"{ 1, 2, 3 }", 4, 3, {1, 2, 3}, 9},
        {"{ 1, 2, 3, 4, 5 }", 4, 4, {1, 2, 3, 4}, 14},
        {"{ 1,2 }", 4, 1, {1}, 3},               // comma without blank ends the list
        {"{ 12x, 3 }", 4, 1, {12}, 4},
        {"{ 1.5e3, 2E-2, 1e+2, -2.5 }", 4, 4, {1500, 0.02f, 100, -2.5f}, 25},
        {"{ 0.000001e6, 1 }", 4, 2, {1, 1}, 15},
        {"{ -, 3 }", 4, 2, {-0.0f, 3}, 6},
        {"{ 1e999999999999999999, 0e999999, 0 }", 4, 3, {inf, 0, 0}, 35},
        {"{ 7e-999999999999999999, -1e99 }", 4, 2, {0, -inf}, 30},
        {"{ 1e38, 3.5e38, 1e-50, 12345678901234567890 }", 4, 4, {1e38f, inf, 0, 1.2345679e19f}, 43},
    };
    for (const sNumbersCase& c : cases)
    {
        SCOPED_TRACE(c.text);
        // The nines mark slots that were not written, and the odd start value of position proves
        // that the call sets it even when it reads nothing.
        float values[4] = {9, 9, 9, 9};
        size_t position = 12345;
        ASSERT_EQ(Model::parseMetaNumbers(c.text, values, c.maxCount, position), c.count);
        EXPECT_EQ(position, c.position);
        for (int i = 0; i < c.count; ++i)
        {
            // Infinity cannot be compared by distance, since infinity minus infinity is NaN, and a
            // distance check would not tell 0.0 from -0.0. Both are therefore compared exactly,
            // together with their sign.
            if (std::isinf(c.values[i]) || c.values[i] == 0.0f)
            {
                EXPECT_EQ(values[i], c.values[i]) << "number " << i;
                EXPECT_EQ(std::signbit(values[i]), std::signbit(c.values[i])) << "number " << i;
            }
            else
                EXPECT_NEAR(values[i], c.values[i], 1e-5 * std::fabs(c.values[i])) << "number " << i;
        }
        for (int i = c.count; i < 4; ++i)
            EXPECT_EQ(values[i], 9.0f) << "untouched " << i;
    }
}

TEST(MetaDataNumbers, RepeatedSinglePrecisionProducts)
{
    // 0.1 is reached by a product with the float 0.1, not by a division.
    float value = 0.0f;
    size_t position = 0;
    ASSERT_EQ(Model::parseMetaNumbers("{ 0.1 }", &value, 1, position), 1);
    // The digits are gathered as a whole number and then multiplied by the float 0.1 once per
    // decimal place. Dividing by 10 could round differently and change the last bit of stored
    // values.
    EXPECT_EQ(value, 1.0f * 0.1f);
    ASSERT_EQ(Model::parseMetaNumbers("{ 123.456 }", &value, 1, position), 1);
    // Three decimals mean three multiplications, each rounded to float, so the result need not
    // equal the literal 123.456f.
    EXPECT_EQ(value, 123456.0f * 0.1f * 0.1f * 0.1f);
}

TEST(MetaDataNumbers, NullTextOrNoRoom)
{
    float value = 9.0f;
    size_t position = 7;
    EXPECT_EQ(Model::parseMetaNumbers(nullptr, &value, 1, position), 0);
    // The position is reset even for a null text; the old 7 must not remain.
    EXPECT_EQ(position, 0u);
    // With no room the opening brace and blank are still stepped over, which gives position 2, and
    // the output stays untouched.
    EXPECT_EQ(Model::parseMetaNumbers("{ 1, 2 }", &value, 0, position), 0);
    EXPECT_EQ(position, 2u);
    EXPECT_EQ(value, 9.0f);
}

// ---------------------------------------------------------------------------
// Parsing whole texts.

TEST(MetaDataParse, MissingNumbersTakeDefaults)
{
    // Two numbers are enough for a curve: the range becomes 0 to 1, the middle 0.5 and the sub
    // range 0.25 to 0.75.
    const cMetaData meta = parsed("{ 0.3, 1 }");
    EXPECT_FLOAT_EQ(meta.fDefault, 0.3f);
    EXPECT_EQ(meta.fCurve.fType, 1);
    EXPECT_EQ(meta.fCurve.fMin, 0.0f);
    EXPECT_EQ(meta.fCurve.fMax, 1.0f);
    EXPECT_EQ(meta.fCurve.fMid, 0.5f);
    EXPECT_EQ(meta.fCurve.fSubLow, 0.25f);
    EXPECT_EQ(meta.fCurve.fSubHigh, 0.75f);
}

TEST(MetaDataParse, BadTypeKeepsPreviousRange)
{
    // A type that is not whole, too large, negative or missing, and texts without any list.
    for (const char* text : {"{ 0.1, 2.5, 7, 8 }", "{ 0.1, 29, 7, 8 }", "{ 0.1, -1, 7, 8 }", "{ 0.1 }",
                             "no braces", ""})
    {
        SCOPED_TRACE(text);
        cMetaData meta;
        // Fills the object with a range that differs from the defaults, so the checks can tell a
        // kept range from a reset one.
        cMetaData::parse("{ 0.9, 0, 20, 40, 30, 0.1, 0.2 }", meta, true);
        cMetaData::parse(text, meta, true);
        // A bad type installs the identity, and the 7 and 8 that follow it in the text are ignored
        // in favour of the range from the first parse.
        EXPECT_EQ(meta.fCurve.fType, Model::kCurveIdentity);
        EXPECT_EQ(meta.fCurve.fMin, 20.0f);
        EXPECT_EQ(meta.fCurve.fMax, 40.0f);
        EXPECT_EQ(meta.fCurve.fMid, 30.0f);
        EXPECT_EQ(meta.fCurve.forward(0.4f), 0.4f);
        // The default is not kept like the range: it comes from the first number, or is 0 if the
        // text has no list, and the 0.9 is gone in both cases.
        EXPECT_FLOAT_EQ(meta.fDefault, text[0] == '{' ? 0.1f : 0.0f);
    }
}

TEST(MetaDataParse, NullTextIsEmpty)
{
    cMetaData meta;
    // A null pointer is treated like a text without numbers and gives the default 0 and the
    // identity curve.
    cMetaData::parse(nullptr, meta, true);
    EXPECT_EQ(meta.fDefault, 0.0f);
    EXPECT_EQ(meta.fCurve.fType, Model::kCurveIdentity);
}

TEST(MetaDataParse, QuotedPartRows)
{
    // The rows end in CR LF or in LF alone, and neither may leave a stray character in the cells.
    // The row B has no number, so its value is 0.
    const cMetaData meta = parsed("{ 0, 28, 0, 1, 0.5, \"@def,hello\r\n@format,%.1f\r\nA,1.5\nB\" }");
    ASSERT_TRUE(meta.fDefaultText);
    EXPECT_EQ(*meta.fDefaultText, "hello");
    ASSERT_TRUE(meta.fFormat);
    EXPECT_EQ(*meta.fFormat, "%.1f");
    ASSERT_TRUE(meta.fCurve.fNamedValues);
    const Model::tNamedValues expected = {{"A", 1.5f}, {"B", 0.0f}};
    EXPECT_EQ(*meta.fCurve.fNamedValues, expected);
}

TEST(MetaDataParse, DefWithoutFormatThenNamedValues)
{
    // The format row may be missing: the row after the default text is then a named value. Named
    // values are kept even though the identity type does not use them.
    const cMetaData meta = parsed("{ 0, 24, \"@def,x\nOn,1\" }");
    EXPECT_EQ(*meta.fDefaultText, "x");
    EXPECT_FALSE(meta.fFormat);
    ASSERT_TRUE(meta.fCurve.fNamedValues);
    ASSERT_EQ(meta.fCurve.fNamedValues->size(), 1u);
    EXPECT_EQ(meta.fCurve.fNamedValues->front().first, "On");
}

TEST(MetaDataParse, DefOnlyInFirstRowFormatOnlyInFirstOrSecond)
{
    // "@def" after the format row and "@format" in a third row are named values.
    const cMetaData meta = parsed("{ 0, 24, \"@format,%f\n@def,y\" }");
    EXPECT_FALSE(meta.fDefaultText);
    ASSERT_TRUE(meta.fCurve.fNamedValues);
    EXPECT_EQ(meta.fCurve.fNamedValues->front().first, "@def");

    // The format row stands second here, but after a named value. The special rows have ended by
    // then, so it becomes the second entry of the list.
    const cMetaData late = parsed("{ 0, 24, \"A,1\n@format,%f\" }");
    EXPECT_FALSE(late.fFormat);
    EXPECT_EQ(late.fCurve.fNamedValues->size(), 2u);
}

TEST(MetaDataParse, EarlierEntriesSurviveAReparse)
{
    cMetaData meta;
    cMetaData::parse("{ 0, 28, 0, 1, 0.5, \"@def,d\n@format,%f Hz\nX,1\nY,2\" }", meta, true);
    // This text has no quoted part, so the default text, format and named values from the first
    // one all stay, although the curve is now linear.
    cMetaData::parse("{ 0.5, 0, 0, 10 }", meta, true);
    ASSERT_TRUE(meta.fFormat);
    EXPECT_EQ(*meta.fFormat, "%f Hz");
    EXPECT_EQ(*meta.fDefaultText, "d");
    EXPECT_EQ(meta.fCurve.fNamedValues->size(), 2u);

    // Giving only a format replaces the format and leaves the two named values alone.
    cMetaData::parse("{ 0.5, 0, 0, 10, 5, \"@format,%.0f\" }", meta, true);
    EXPECT_EQ(*meta.fFormat, "%.0f");
    EXPECT_EQ(meta.fCurve.fNamedValues->size(), 2u);

    // One new named value replaces the whole list instead of being added to it, so the size is 1
    // and not 3.
    cMetaData::parse("{ 0.5, 0, 0, 10, 5, \"Z,3\" }", meta, true);
    ASSERT_EQ(meta.fCurve.fNamedValues->size(), 1u);
    EXPECT_EQ(meta.fCurve.fNamedValues->front().first, "Z");
}

TEST(MetaDataParse, QuotedPartIgnoredWithoutFlag)
{
    // With the flag off the quoted part is not read even though it is present, and the text falls
    // back to two decimals and dB.
    const cMetaData meta = parsed("{ 0, 24, 0, 1, 0.5, \"@format,%f\" }", false);
    EXPECT_FALSE(meta.fFormat);
    EXPECT_EQ(meta.formatValue(0.5f), "0.50 dB");
}

TEST(MetaDataParse, QuotedPartNeedsTheQuoteRightAfterTheNumbers)
{
    // Without a comma after 0.5 the numbers end at the blank, and with an extra comma they end at
    // that comma; in both cases the character found there is not the quote, so the part is
    // ignored.
    EXPECT_FALSE(parsed("{ 0, 24, 0, 1, 0.5 \"@format,%f\" }").fFormat);
    EXPECT_FALSE(parsed("{ 0, 24, 0, 1, 0.5, , \"@format,%f\" }").fFormat);
    // Without numbers the quoted part may start the text.
    ASSERT_TRUE(parsed("\"@format,%f\"").fFormat);
}

TEST(MetaDataParse, BackslashEscapes)
{
    // \" keeps the quote inside the part, \\ a backslash; a \ before the end stays.
    const cMetaData meta = parsed("{ 0, 24, \"@def,say \\\"hi\\\" \\\\ \\n\n@format,%f\\\" }");
    // A backslash before any other character is dropped and the character kept, so a backslash
    // followed by n gives the letter n and not a line break.
    EXPECT_EQ(*meta.fDefaultText, "say \"hi\" \\ n");
    // The last quote is escaped and does not close the part, which then runs to the end of the
    // text and takes the blank and brace with it.
    EXPECT_EQ(*meta.fFormat, "%f\" }");

    const cMetaData trailing = parsed("{ 0, 24, \"@format,%f\\");
    EXPECT_EQ(*trailing.fFormat, "%f\\");

    // A quote at the start of a cell still quotes it for the table.
    const cMetaData quotedCell = parsed("{ 0, 24, \"@format,\\\"%.1f, dB\\\"\" }");
    // The quotes around the cell are removed, and the comma inside them does not split it.
    EXPECT_EQ(*quotedCell.fFormat, "%.1f, dB");
}

TEST(MetaDataParse, LongQuotedPartIsCut)
{
    const std::string label(5000, 'L');
    const cMetaData meta = parsed("{ 0, 28, \"@def," + label + "\" }");
    ASSERT_TRUE(meta.fDefaultText);
    // The quoted part is cut at 4095 characters, and five of those are the leading @def and its
    // comma, which leaves 4090 of the 5000 letters.
    EXPECT_EQ(meta.fDefaultText->size(), 4095u - 5u);

    // An empty quoted part yields no rows, so no list and no format are created.
    const cMetaData empty = parsed("{ 0, 28, \"\" }");
    EXPECT_FALSE(empty.fCurve.fNamedValues);
    EXPECT_FALSE(empty.fFormat);
}

// ---------------------------------------------------------------------------
// Display texts. Formats and labels come from model strings, so anything but a
// single floating-point conversion is shown literally.

struct sFormatCase
{
    // A format as it may arrive in a model string, and the text it must produce; a null text means
    // that only the length is checked.
    const char* format;
    const char* text; // of the identity curve at 0.25
};

TEST(MetaDataFormat, OnlyOneFloatingPointConversionIsPrinted)
{
    // Accepted are flags, a width and a precision of at most three digits, and the conversions e,
    // f and g in either case. A star, a second conversion or another length than a single l makes
    // the whole format literal. In an accepted text a doubled percent sign prints as one, while a
    // lone one, as in 50%, makes it literal too.
    const sFormatCase cases[] = {
        {"%f", "0.250000"},
        {"%0.1f Hz", "0.2 Hz"},
        {"%+08.3f", "+000.250"},
        {"%-6.2f|", "0.25  |"},
        {"% .1e", " 2.5e-01"},
        {"%G", "0.25"},
        {"%lf", "0.250000"},
        {"%#.0F", "0."},
        {"%.1f%%", "0.2%"},
        {"%% %.2f %%", "% 0.25 %"},
        {"plain", "plain"},
        {"100%%", "100%"},
        {"", ""},
        {"%s", "%s"},
        {"%d dB", "%d dB"},
        {"%n", "%n"},
        {"%f %f", "%f %f"},
        {"%*f", "%*f"},
        {"%.*f", "%.*f"},
        {"%Lf", "%Lf"},
        {"%llf", "%llf"},
        {"%1000f", "%1000f"},
        {"%.1000f", "%.1000f"},
        {"%999.2f", nullptr}, // allowed, width 999
        {"50%", "50%"},
        {"%", "%"},
        {"%1$f", "%1$f"},
    };
    for (const sFormatCase& c : cases)
    {
        SCOPED_TRACE(c.format);
        // A fresh object maps as the identity, so the value printed is 0.25 itself.
        cMetaData meta;
        meta.fFormat = std::make_shared<std::string>(c.format);
        const std::string text = meta.formatValue(0.25f);
        if (c.text != nullptr)
            EXPECT_EQ(text, c.text);
        else
            EXPECT_EQ(text.size(), 255u); // cut to the buffer
    }
}

TEST(MetaDataFormat, LabelsAreFormatsToo)
{
    // Labels pass the same check as formats: the one with a single float conversion prints the
    // entry's value, while the other two are shown as written.
    const cMetaData meta = parsed("{ 0, 28, 0, 1, 0.5, \"%s,0\n%.1f x,0.5\n100%,1\" }");
    EXPECT_EQ(meta.formatValue(0.0f), "%s");
    EXPECT_EQ(meta.formatValue(0.5f), "0.5 x");
    EXPECT_EQ(meta.formatValue(1.0f), "100%");
}

// The calls share one buffer, and later checks look for characters left by the call before, so
// their order must stay as it is.
TEST(MetaDataFormat, BoundedBuffer)
{
    cMetaData meta;
    meta.fFormat = std::make_shared<std::string>("%.3f long tail");
    char buffer[8];
    std::memset(buffer, 'z', sizeof buffer);
    // The size of 6 counts the ending zero, so five characters fit and the byte behind them keeps
    // its z.
    cMetaData::formatValue(meta, buffer, 6, 0.5f);
    EXPECT_STREQ(buffer, "0.500");
    EXPECT_EQ(buffer[6], 'z');

    meta.fFormat = std::make_shared<std::string>("literal %s text");
    cMetaData::formatValue(meta, buffer, 4, 0.5f);
    EXPECT_STREQ(buffer, "lit");
    // This is the last digit of the 0.500 written before, which shows that nothing was written
    // past the four bytes allowed.
    EXPECT_EQ(buffer[4], '0');

    // Room for one byte leaves just the ending zero.
    cMetaData::formatValue(meta, buffer, 1, 0.5f);
    EXPECT_STREQ(buffer, "");
    cMetaData::formatValue(meta, nullptr, 10, 0.5f); // nothing to write into
    cMetaData::formatValue(meta, buffer, 0, 0.5f);
    // The i is left from the literal text cut to three letters; neither the one byte call nor the
    // call with size 0 touched it.
    EXPECT_EQ(buffer[1], 'i');
}

TEST(MetaDataFormat, SafeFormatPredicate)
{
    EXPECT_FALSE(Model::isSafeValueFormat(nullptr));
    // A format without any conversion is accepted as well, and doubled percent signs do not count
    // as conversions.
    EXPECT_TRUE(Model::isSafeValueFormat("%%%%"));
    EXPECT_TRUE(Model::isSafeValueFormat("%e"));
    // Two conversions would read a second argument that is not passed. The hexadecimal %a is
    // refused too, although it takes a floating-point value.
    EXPECT_FALSE(Model::isSafeValueFormat("%e%E"));
    EXPECT_FALSE(Model::isSafeValueFormat("%a"));
    EXPECT_FALSE(Model::isSafeValueFormat("%c"));
}

// ---------------------------------------------------------------------------
// Texts made for the parameter table and the blocks.

TEST(MetaDataMake, MetaStrings)
{
    // The numbers are written with six decimals and the type as a whole number, separated by the
    // comma and blank that parseMetaNumbers requires.
    EXPECT_EQ(Model::makeMetaString(0.5f, 11, 4.0f, 20.0f, 8.0f, "%f"),
              "{ 0.500000, 11, 4.000000, 20.000000, 8.000000, \"@format,%f\" }");
    // A null format is replaced by %f, so the quoted part is present even then.
    EXPECT_EQ(Model::makeMetaString(0.0f, 24, 0.0f, 1.0f, 0.5f, nullptr),
              "{ 0.000000, 24, 0.000000, 1.000000, 0.500000, \"@format,%f\" }");
    // The arguments come as minimum, middle, maximum and default, while the text has the default
    // first and the middle after the maximum.
    EXPECT_EQ(Model::makeSkewMetaString(0.0f, 2000.0f, 22050.0f, 0.25f, "%.0f Hz"),
              "{ 0.250000, 11, 0.000000, 22050.000000, 2000.000000, \"@format,%.0f Hz\" }");

    // Parsing the made text closes the circle: position 0.5 must land on the middle, 2000, and
    // print in the given format.
    const cMetaData skew = parsed(Model::makeSkewMetaString(0.0f, 2000.0f, 22050.0f, 0.25f, "%.0f Hz"));
    EXPECT_EQ(skew.formatValue(0.5f), "2000 Hz");
}

} // namespace
