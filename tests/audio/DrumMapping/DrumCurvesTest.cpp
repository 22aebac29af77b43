/*
 * Tests the integer arithmetic behind velocity, position and pedal mapping, and the sliding window
 * that sums recent pedal movement. The maps are compared with literal results, with reference
 * formulas in double precision and with their own inverses, then fed NaN, infinities and huge
 * values. The history tests move time forward by sample counts and check on which sample a change
 * stops counting. Time reaches the history in two ways, addPendingTime before a record and advance
 * on its own, and both age the entries.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

#include "DrumMapping/DrumCurves.h"
#include "DrumMapping/PedalHistory.h"

namespace {

// Builds a curve from the listed points. iCount is stored as given and isn't compared with the
// list, and the list must fit the curve's arrays because p has no bound check.
DrumMap::sCurve curve(std::initializer_list<std::pair<int, int>> iPoints, int iCount)
{
    DrumMap::sCurve c;
    c.fPointCount = static_cast<uint8_t>(iCount);
    int p = 0;
    for (const auto& point : iPoints)
    {
        c.fX[p] = static_cast<uint8_t>(point.first);
        c.fY[p] = static_cast<uint8_t>(point.second);
        ++p;
    }
    return c;
}

// One evaluation: fEnd is both the largest output and the coordinate of the curve's closing point
// (fEnd, fEnd).
struct sCurveCase
{
    const char* fName;
    DrumMap::sCurve fCurve;
    int fX;
    int fEnd;
    bool fInverse;
    int fExpected;
};

} // namespace

TEST(DrumCurves, ControlPointCurvesInterpolateBetweenTheirPoints)
{
    // Points at (0, 0) add no bend, so the curve is the straight line from the origin to (end,
    // end).
    const DrumMap::sCurve identity = curve({{0, 0}, {0, 0}}, 2);
    // Worked values: x = 5 gives 5 / 10 * 100 + 0.5 = 50.5, so 50. x = 73 lies on the way from
    // (20, 120) to (126, 126) and gives 53 / 106 * 6 + 0.5 + 120 = 123.5, so 123.
    const DrumMap::sCurve steep = curve({{10, 100}, {20, 120}}, 2);
    // Two points with one x make a vertical step, where x1 - x0 is 0. Just below it, x = 49 gives
    // 49 / 50 * 20 + 0.5 = 20.1, so 20; from x = 50 on, the walk starts at y = 90.
    const DrumMap::sCurve equalX = curve({{50, 20}, {50, 90}}, 2);
    const DrumMap::sCurve hihat = curve({{20, 0}, {40, 60}, {0, 0}, {0, 0}, {0, 0}}, 5);
    // Expected: trunc((x - x0) / (x1 - x0) * (y1 - y0) + 0.5 + y0), limited to 0..end.
    const sCurveCase cases[] = {
        {"identity at 0", identity, 0, 126, false, 0},
        {"identity in the middle", identity, 50, 126, false, 50},
        {"identity at the end", identity, 126, 126, false, 126},
        {"identity beyond the end is limited", identity, 200, 126, false, 126},
        {"a negative input compares as an unsigned byte", identity, -1, 126, false, 126},
        {"steep rise to the first point", steep, 5, 126, false, 50},
        {"exactly on the first point", steep, 10, 126, false, 100},
        {"between the points", steep, 15, 126, false, 110},
        {"after the last point toward (end, end)", steep, 73, 126, false, 123},
        {"inverse of the steep curve on its point", steep, 100, 126, true, 10},
        {"inverse between the points", steep, 110, 126, true, 15},
        {"equal x: just below takes the first segment", equalX, 49, 126, false, 20},
        {"equal x: on it takes the second point's y", equalX, 50, 126, false, 90},
        {"equal x: just above continues from the second point", equalX, 51, 126, false, 90},
        {"hi-hat curve: flat start", hihat, 10, 127, false, 0},
        {"hi-hat curve: rising part", hihat, 30, 127, false, 30},
        {"hi-hat curve: unused (0, 0) points restart the walk at the origin", hihat, 100, 127, false, 100},
    };
    for (const sCurveCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        EXPECT_EQ(DrumMap::evaluateCurve(c.fCurve, c.fX, c.fEnd, c.fInverse), c.fExpected);
    }
}

TEST(DrumCurves, VelocityAndPositionMapsFollowTheirFormulas)
{
    struct sMapCase
    {
        const char* fName;
        // Both maps share this signature, so one table can hold cases for either of them.
        int (*fMap)(int, double, double);
        int fValue;
        double fLow;
        double fHigh;
    };
    // The reference formulas, in double precision.
    const auto global = [](double v, double lo, double hi) {
        // Works on 0 to 126 and adds 1 at the end. For v = 1 and the range 0.5 to 1.0: -63 * 0.5 +
        // 1.5 * 63 + 0.5 = 63.5, floor 63, result 64.
        const double n = std::floor((v - 64) * (hi - lo) + (lo + hi) * 63 + 0.5);
        return n < 0 ? 1 : (n < 127 ? static_cast<int>(n) + 1 : 127);
    };
    const auto range = [](double v, double lo, double hi) {
        // Equal limits would divide by zero, so the map becomes a step: with both at 0.5, 20 / 127
        // lies below and gives 0, while 100 / 127 lies above and gives 127.
        if (hi == lo)
            return lo > v / 127 ? 0 : 127;
        // For v = 64 and the range 0.25 to 0.75 this is 0.5 / 0.5 + 64 = 65. Inputs outside the
        // range run into the limits: 10 gives -43 and ends at 0.
        return static_cast<int>(std::fmin(127, std::fmax(0, std::floor((v - (lo + hi) * 63.5) / (hi - lo) + 64))));
    };
    const sMapCase cases[] = {
        {"global identity, lowest", DrumMap::globalVelocityMap, 1, 0.0, 1.0},
        {"global identity, highest", DrumMap::globalVelocityMap, 127, 0.0, 1.0},
        {"global upper half, lowest", DrumMap::globalVelocityMap, 1, 0.5, 1.0},
        {"global upper half, highest", DrumMap::globalVelocityMap, 127, 0.5, 1.0},
        {"global flat range", DrumMap::globalVelocityMap, 90, 0.3, 0.3},
        {"global reversed range", DrumMap::globalVelocityMap, 20, 0.9, 0.1},
        {"range middle", DrumMap::rangeMap, 64, 0.25, 0.75},
        {"range below", DrumMap::rangeMap, 10, 0.25, 0.75},
        {"range above", DrumMap::rangeMap, 120, 0.25, 0.75},
        {"range flat, below the step", DrumMap::rangeMap, 20, 0.5, 0.5},
        {"range flat, above the step", DrumMap::rangeMap, 100, 0.5, 0.5},
    };
    // Literal results, so an error shared by the map and the reference formula would still show.
    EXPECT_EQ(DrumMap::globalVelocityMap(1, 0.5, 1.0), 64);
    EXPECT_EQ(DrumMap::globalVelocityMap(127, 0.5, 1.0), 127);
    for (const sMapCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        // The function pointer itself tells which reference formula applies; a third map in the
        // table would need its own branch here.
        const bool isGlobal = c.fMap == DrumMap::globalVelocityMap;
        const int expected = isGlobal ? global(c.fValue, c.fLow, c.fHigh) : range(c.fValue, c.fLow, c.fHigh);
        EXPECT_EQ(c.fMap(c.fValue, c.fLow, c.fHigh), expected);
    }
    // Modifier: floor((m > 0.5 ? b - (2b - 2v)(1 - m) : 2vm) + 0.5).
    EXPECT_EQ(DrumMap::modifierMap(99, 0.75, 126), static_cast<int>(std::floor(126 - (252 - 198) * 0.25 + 0.5)));
    // At or below 0.5 the other branch applies: 2 * 99 * 0.25 + 0.5 = 50. A modifier of exactly
    // 0.5 takes it too and returns the value unchanged.
    EXPECT_EQ(DrumMap::modifierMap(99, 0.25, 126), static_cast<int>(std::floor(2 * 99 * 0.25 + 0.5)));
    EXPECT_EQ(DrumMap::modifierMap(60, 0.5, 126), 60);
}

TEST(DrumCurves, EachMapAgainstItsInverseLandsOnTheSameOutput)
{
    // An inverse picks an input that the forward map sends to the same
    // output: forward(inverse(forward(v))) == forward(v) for every v.
    const std::pair<double, double> ranges[] = {{0.0, 1.0}, {0.5, 1.0}, {0.1, 0.6}, {0.2, 0.9}};
    for (const auto& r : ranges)
    {
        SCOPED_TRACE(testing::Message() << "range " << r.first << ".." << r.second);
        // Starts at 1 because the velocity map yields 1 to 127, while positions and modifier
        // inputs below start at 0.
        for (int v = 1; v <= 127; ++v)
        {
            const int g = DrumMap::globalVelocityMap(v, r.first, r.second);
            EXPECT_EQ(DrumMap::globalVelocityMap(DrumMap::globalVelocityInverse(g, r.first, r.second), r.first,
                                                 r.second),
                      g)
                << v;
        }
        for (int p = 0; p <= 127; ++p)
        {
            const int forward = DrumMap::rangeMap(p, r.first, r.second);
            // The position round trip may miss by one step, unlike the velocity map, which must
            // match exactly.
            EXPECT_NEAR(DrumMap::rangeMap(DrumMap::rangeInverse(forward, r.first, r.second), r.first, r.second),
                        forward, 1)
                << p;
        }
    }
    // The outer modifiers flatten the map: 0.0 sends each v to 0 and 1.0 sends each v to 126. The
    // input is lost there, so the test compares outputs, not inputs.
    for (const double m : {0.0, 0.2, 0.5, 0.75, 1.0})
    {
        SCOPED_TRACE(testing::Message() << "modifier " << m);
        for (int v = 0; v <= 126; ++v)
        {
            const int f = DrumMap::modifierMap(v, m, 126);
            EXPECT_EQ(DrumMap::modifierMap(DrumMap::modifierInverse(f, m, 126), m, 126), f) << v;
        }
    }
    const DrumMap::sCurve steep = curve({{10, 100}, {20, 120}}, 2);
    for (int x = 0; x <= 126; ++x)
    {
        const int y = DrumMap::evaluateCurve(steep, x, 126, false);
        // On the first segment one input step moves the output by 10, so the whole-number round
        // trip is allowed to miss by 5.
        EXPECT_NEAR(DrumMap::evaluateCurve(steep, DrumMap::evaluateCurve(steep, y, 126, true), 126, false), y, 5)
            << x;
    }
}

TEST(DrumCurves, HostileModelValuesSaturateInsteadOfOverflowing)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Converting NaN or an out-of-range double to int is undefined in C++, so these helpers must
    // settle such values before the conversion.
    EXPECT_EQ(DrumMap::saturatingTruncate(nan), 0);
    EXPECT_EQ(DrumMap::saturatingTruncate(inf), INT_MAX);
    EXPECT_EQ(DrumMap::saturatingTruncate(-1e300), INT_MIN);
    EXPECT_EQ(DrumMap::saturatingTruncate(-2.7), -2);
    EXPECT_EQ(DrumMap::saturatingFloor(-2.2), -3);
    for (const double bad : {nan, inf, -inf, 1e30, -5.0})
    {
        SCOPED_TRACE(bad);
        // The exact result doesn't matter for such settings; it must only stay inside the range
        // that a caller may use as a MIDI value.
        const int g = DrumMap::globalVelocityMap(100, bad, 1.0);
        EXPECT_TRUE(g >= 1 && g <= 127);
        const int m = DrumMap::modifierMap(100, bad, 126);
        EXPECT_TRUE(m >= 0 && m <= 126);
        const int r = DrumMap::rangeMap(100, 0.0, bad);
        EXPECT_TRUE(r >= 0 && r <= 127);
        const int mi = DrumMap::modifierInverse(100, bad, 126);
        EXPECT_TRUE(mi >= 0 && mi <= 126);
    }
    // The increment stops at INT_MAX, since adding one there would overflow a signed int.
    EXPECT_EQ(DrumMap::oneSampleLater(INT_MAX), INT_MAX);
    EXPECT_EQ(DrumMap::oneSampleLater(-1), 0);
}

TEST(PedalHistory, TheWindowFollowsTheSampleRate)
{
    struct sRateCase
    {
        double fRate;
        int fWindow; ///< trunc(rate * 0.13), at most 49920
    };
    // 44100 * 0.13 = 5733. The cap of 49920 equals 384000 * 0.13, so higher rates share that
    // window, and at a rate of 1 the product truncates to 0.
    const sRateCase cases[] = {{44100, 5733}, {48000, 6240}, {96000, 12480}, {1e9, 49920}, {1, 0}, {0, 0}};
    for (const sRateCase& c : cases)
    {
        SCOPED_TRACE(c.fRate);
        DrumMap::cPedalHistory history;
        EXPECT_EQ(history.getWindow(), 49920);
        // Recorded before the rate is set, to show that a new rate drops the entries and their
        // sums but keeps the current pedal value.
        history.record(40);
        history.setSampleRate(c.fRate);
        EXPECT_EQ(history.getWindow(), c.fWindow);
        EXPECT_EQ(history.getEntryCount(), 0);
        EXPECT_EQ(history.getCurrentValue(), 40);
        EXPECT_EQ(history.getRiseSum(), 0);
    }
}

TEST(PedalHistory, ChangesLeaveExactlyOneWindowAfterTheyWereRecorded)
{
    DrumMap::cPedalHistory history;
    history.setSampleRate(1000.0); // window 130 samples
    history.record(50);            // rise 50
    history.addPendingTime(30);
    history.record(20); // fall 30
    history.addPendingTime(30);
    history.record(20); // no change
    EXPECT_EQ(history.getRiseSum(), 50);
    EXPECT_EQ(history.getFallSum(), 30);
    // The first change is now 30 + 30 + 69 = 129 samples old, one short of the window. The second
    // came 30 samples later, so it leaves 30 samples after the first.
    history.advance(69); // the first change is 129 samples old
    EXPECT_EQ(history.getRiseSum(), 50);
    history.advance(1);
    EXPECT_EQ(history.getRiseSum(), 0);
    EXPECT_EQ(history.getFallSum(), 30);
    history.advance(29);
    EXPECT_EQ(history.getFallSum(), 30);
    history.advance(1);
    EXPECT_EQ(history.getFallSum(), 0);
    EXPECT_EQ(history.getCurrentValue(), 20);
}

TEST(PedalHistory, SameInstantChangesAllLeaveWithTheirEntry)
{
    DrumMap::cPedalHistory history;
    history.setSampleRate(1000.0);
    // Matches the starting value, so it adds no rise; the sums below come from 0 to 60 and 60 to
    // 10.
    history.record(0);
    history.record(60);
    history.record(10); // the same instant: rise 60 and fall 50 on one entry
    EXPECT_EQ(history.getRiseSum(), 60);
    EXPECT_EQ(history.getFallSum(), 50);
    history.addPendingTime(5);
    history.record(30);
    // 5 + 125 = 130 samples: the first entry takes its rise and its fall along, while the rise
    // from 10 to 30 is only 125 samples old.
    history.advance(125); // the first entry leaves, the second stays
    EXPECT_EQ(history.getRiseSum(), 20);
    EXPECT_EQ(history.getFallSum(), 0);
}

TEST(PedalHistory, AFullWindowOfChangesStaysAtTheEntryLimit)
{
    DrumMap::cPedalHistory history; // 49920 samples until a rate is set
    // The 500 extra steps push the oldest entries out, so the count must stop at the limit instead
    // of growing with the steps.
    const int steps = DrumMap::cPedalHistory::kEntryLimit + 500;
    for (int n = 0; n < steps; ++n)
    {
        history.addPendingTime(1);
        history.record(n % 2);
    }
    EXPECT_EQ(history.getEntryCount(), DrumMap::cPedalHistory::kEntryLimit);
    // Every entry moved the value by one.
    EXPECT_EQ(history.getRiseSum() + history.getFallSum(), DrumMap::cPedalHistory::kEntryLimit);
    history.advance(DrumMap::cPedalHistory::kEntryLimit);
    EXPECT_EQ(history.getEntryCount(), 0);
    EXPECT_EQ(history.getRiseSum() + history.getFallSum(), 0);
}
