/*
 * Drives the reverb plug directly, outside any chain, in blocks of 64 frames, and checks what it
 * reports about itself as well as what it plays. A plug settles its rate mode, its line layout and
 * its coefficients in the first un-bypassed Process after Prepare, so most tests start from
 * preparedVerb, which makes that call, before they read a getter. Settings glide, so a coefficient
 * is read only after setAndGlide has run silence through the plug. The sound tests record an
 * impulse response and judge its energy or its decay time. Process works in place, which is why
 * the buffers are filled anew for each block.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "AllocCounter.h"
#include "TempDir.h"
#include "SingleThreaded.h"
#include "SourceTree.h"
#include "PlugChain/ReverbPlug.h"
#include "PlugChainTestSupport.h"

using PlugChainTest::sBlock;

namespace {

const char* const kVerbOnOneThread = "the reverb runs on the test's thread alone";

// Runs parallel to kAlgorithmNames, so both must keep the same order. Ambience has to stay first:
// the decay time test starts its loop at index 1 to leave it out.
constexpr int kAlgorithms[4] = {OrviVerbPlugIn::kAmbience, OrviVerbPlugIn::kRoom, OrviVerbPlugIn::kHall,
                                OrviVerbPlugIn::kPlate};
constexpr const char* kAlgorithmNames[4] = {"ambience", "room", "hall", "plate"};

// Returns a plug whose getters already hold for iRate. Prepare alone is not enough: at 96 kHz the
// rate mode still reads 0 until a block arrives with bypass off.
std::unique_ptr<OrviVerbPlugIn> preparedVerb(int iAlgorithm, float iRate)
{
    auto verb = std::make_unique<OrviVerbPlugIn>(iAlgorithm);
    verb->Prepare(iRate, 64, true);
    sBlock l, r;
    bool silent = true;
    verb->Process(64, false, silent, l.fSamples, r.fSamples); // leaves bypass: rebuilds
    return verb;
}

/// A setting of a prepared reverb, moved and left to glide there over
/// silence (Block::kSettingGlideSeconds at most).
void setAndGlide(OrviVerbPlugIn& ioVerb, int iIndex, float iValue)
{
    ioVerb.SetParam(iIndex, iValue);
    sBlock l, r;
    // 64 blocks of 64 are 4096 frames, about 93 ms at 44.1 kHz and 85 ms at 48 kHz. That must
    // outlast the longest glide, or the getters would return a value still on its way.
    for (int b = 0; b < 64; ++b)
    {
        l.fill(0.0f);
        r.fill(0.0f);
        bool silent = true;
        ioVerb.Process(64, false, silent, l.fSamples, r.fSamples);
    }
}

/// The stereo impulse response, left + right summed into one channel each.
struct sResponse
{
    std::vector<float> fLeft, fRight;
};

// Puts a single 1.0 into the left channel at frame 0 and records both channels. Only the first
// block is announced as not silent; later ones carry silence and depend on the plug playing its
// tail regardless. Whole blocks are recorded, so the result can be longer than iFrames: 132300
// asked for gives 2068 blocks, 132352 frames.
sResponse impulseResponse(OrviVerbPlugIn& ioVerb, int iFrames)
{
    sResponse out;
    out.fLeft.reserve(iFrames);
    out.fRight.reserve(iFrames);
    sBlock l, r;
    for (int start = 0; start < iFrames; start += 64)
    {
        l.fill(0.0f);
        r.fill(0.0f);
        bool silent = start != 0;
        if (start == 0)
            l.fSamples[0] = 1.0f;
        ioVerb.Process(64, false, silent, l.fSamples, r.fSamples);
        out.fLeft.insert(out.fLeft.end(), l.fSamples, l.fSamples + 64);
        out.fRight.insert(out.fRight.end(), r.fSamples, r.fSamples + 64);
    }
    return out;
}

/// Seconds for the Schroeder decay curve to fall from -5 to -25 dB, times 3.
double rt60FromT20(const sResponse& iResponse, double iRate)
{
    std::vector<double> curve(iResponse.fLeft.size());
    double sum = 0.0;
    // Sums from the end backwards, so curve[i] is the energy still to come from frame i on and can
    // only fall as i grows. The test with i-- lets the unsigned index reach 0 without wrapping
    // inside the loop.
    for (std::size_t i = curve.size(); i-- > 0;)
    {
        sum += double(iResponse.fLeft[i]) * iResponse.fLeft[i] + double(iResponse.fRight[i]) * iResponse.fRight[i];
        curve[i] = sum;
    }
    // Needs a response of at least one frame. If all of it is zero, the ratio below is NaN, no
    // comparison holds, both crossings return the curve's size and the decay time comes out as 0.
    const double total = curve[0];
    auto crossing = [&](double iDb) {
        for (std::size_t i = 0; i < curve.size(); ++i)
            if (10.0 * std::log10(curve[i] / total) <= iDb)
                return static_cast<double>(i);
        return static_cast<double>(curve.size());
    };
    // A fall of 20 dB is a third of 60 dB, hence the 3. Crossings at frames 4800 and 20800 at 48
    // kHz give 3 * 16000 / 48000 = 1 s. Starting at -5 dB keeps the onset out of the slope.
    return 3.0 * (crossing(-25.0) - crossing(-5.0)) / iRate;
}

} // namespace

TEST(Reverb, HostRatesChooseModeAndInternalRate)
{
    struct sCase
    {
        float fHostRate;
        int fMode;
        float fInternalRate;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The mode is the number of times the rate is halved: 176400 in mode 2 runs at 176400 / 4 =
    // 44100. The edges differ: 384000 / 4 would be 96000 but 48000 is expected, 8000 is raised to
    // 32000, and 66150 stays whole in mode 0. Zero, negative, NaN and infinite rates fall back to
    // 44100.
    const sCase cases[] = {{44100.0f, 0, 44100.0f}, {48000.0f, 0, 48000.0f},  {88200.0f, 1, 44100.0f},
                           {96000.0f, 1, 48000.0f}, {176400.0f, 2, 44100.0f}, {192000.0f, 2, 48000.0f},
                           {384000.0f, 2, 48000.0f}, {8000.0f, 0, 32000.0f},  {66150.0f, 0, 66150.0f},
                           {0.0f, 0, 44100.0f},     {-48000.0f, 0, 44100.0f}, {nan, 0, 44100.0f},
                           {std::numeric_limits<float>::infinity(), 0, 44100.0f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.fHostRate);
        auto verb = preparedVerb(OrviVerbPlugIn::kRoom, c.fHostRate);
        EXPECT_EQ(verb->getRateMode(), c.fMode);
        EXPECT_EQ(verb->getInternalRate(), c.fInternalRate);
    }
    // A Process before any Prepare runs at 44.1 kHz.
    OrviVerbPlugIn fresh(OrviVerbPlugIn::kHall);
    sBlock l, r;
    bool silent = false;
    l.fill(0.1f);
    fresh.Process(64, false, silent, l.fSamples, r.fSamples);
    EXPECT_EQ(fresh.getInternalRate(), 44100.0f);
}

TEST(Reverb, LayoutsKeepTheirLinesApartAtEveryInternalRate)
{
    // The lines hang downward from tap 0; the lowest reader must stay more
    // than a block and its read offsets away from tap 0's writes.
    for (int a = 0; a < 4; ++a)
        for (float rate = 19200.0f; rate <= 66150.0f; rate += 1050.0f)
        {
            SCOPED_TRACE(testing::Message() << kAlgorithmNames[a] << " at " << rate);
            auto verb = preparedVerb(kAlgorithms[a], rate);
            // Mode 0 means that the layout is built for the rate itself and not for a half or a
            // quarter of it.
            ASSERT_EQ(verb->getRateMode(), 0);
            // Starts at the window's size, the upper end the lines hang down from, and sinks to
            // the lowest tap. Taps at position 0 are passed over, since they would hide the
            // distance being measured.
            int lowest = verb->getWindow();
            for (int j = 0; j < verb->getTapCount(); ++j)
            {
                const int p = verb->getTap(j).fPosition;
                ASSERT_EQ(p % 4, 0);
                ASSERT_GE(p, 0);
                ASSERT_LT(p, verb->getWindow());
                if (p != 0)
                    lowest = std::min(lowest, p);
            }
            // 64 is one block and 3 the read offsets beyond a tap's position. A tap at 67 or lower
            // could meet samples written in the same block.
            EXPECT_GT(lowest, 64 + 3);
        }
    auto room = preparedVerb(OrviVerbPlugIn::kRoom, 44100.0f);
    // 65536 - 1304 = 64232: the line's length is taken off the top of the window.
    EXPECT_EQ(room->getTap(1).fPosition, 64232); // comb 0: 1304 frames
    // The plate's window doubles between these two rates, from 2^15 to 2^16 frames, once its lines
    // no longer fit the smaller one.
    EXPECT_EQ(preparedVerb(OrviVerbPlugIn::kPlate, 48000.0f)->getWindow(), 32768);
    EXPECT_EQ(preparedVerb(OrviVerbPlugIn::kPlate, 60000.0f)->getWindow(), 65536);
}

TEST(Reverb, LayoutsEqualAnIndependentSinglePrecisionScript)
{
    // The script recomputes every set-up with each float step rounded
    // through a struct round trip: positions and coefficients must match
    // bit for bit across the internal rate range.
    const std::filesystem::path script =
        PevrelTest::sourceTree() / "tests" / "audio" / "PlugChain" / "reverb_layouts.py";
    PevrelTest::TempDir dir;
    const std::string out = dir.file("layouts.txt");
    const std::string command = "python3 '" + script.string() + "' > '" + out + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::istringstream lines(PevrelTest::readFileBytes(out));
    std::string line;
    int checked = 0;
    while (std::getline(lines, line))
    {
        std::istringstream cells(line);
        int algorithm = 0, window = 0;
        float rate = 0.0f;
        double size = 0, feedback = 0, diffusion = 0, damping = 0;
        std::string bar;
        // A row holds the algorithm, the rate, the window, four factors and a separator word, then
        // one position per tap up to the end of the line.
        cells >> algorithm >> rate >> window >> size >> feedback >> diffusion >> damping >> bar;
        SCOPED_TRACE(testing::Message() << kAlgorithmNames[algorithm] << " at " << rate);
        auto verb = preparedVerb(algorithm, rate);
        EXPECT_EQ(verb->getWindow(), window);
        // The script's number is read as a double and narrowed here, so the comparison is exact in
        // single precision and has no tolerance.
        EXPECT_EQ(verb->getSizeFactor(), static_cast<float>(size));
        // Ambience is left out of these three; its coefficients are read per lane and per output
        // instead, as the next test does.
        if (algorithm != OrviVerbPlugIn::kAmbience)
        {
            EXPECT_EQ(verb->getFeedback(), static_cast<float>(feedback));
            EXPECT_EQ(verb->getDiffusionCoef(), static_cast<float>(diffusion));
            EXPECT_EQ(verb->getDampingCoef(), static_cast<float>(damping));
        }
        int tap = 0;
        // The read fails at the end of the row and ends the loop, leaving tap as the number of
        // positions read. Comparing that with getTapCount catches a row with too few positions.
        for (int position = 0; cells >> position; ++tap)
            ASSERT_EQ(verb->getTap(tap).fPosition, position) << "tap " << tap;
        EXPECT_EQ(tap, verb->getTapCount());
        ++checked;
    }
    // Without this count, an empty or shortened script output would pass with little or nothing
    // compared.
    EXPECT_EQ(checked, 44);
}

TEST(Reverb, CoefficientsFollowTheirParameters)
{
    auto room = preparedVerb(OrviVerbPlugIn::kRoom, 44100.0f);
    setAndGlide(*room, 2, 1.0f);
    EXPECT_FLOAT_EQ(room->getDampingCoef(), 0.2f);
    auto room48 = preparedVerb(OrviVerbPlugIn::kRoom, 48000.0f);
    setAndGlide(*room48, 2, 1.0f);
    // Away from 44.1 kHz the coefficient is raised to the ratio of the rates: 0.2 to the power
    // 1.088 is about 0.173 at 48 kHz. With Damp at 0 it is 1, which no power changes.
    EXPECT_NEAR(room48->getDampingCoef(), std::pow(0.2, 48000.0 / 44100.0), 1e-6);
    setAndGlide(*room, 2, 0.0f);
    EXPECT_FLOAT_EQ(room->getDampingCoef(), 1.0f);

    auto ambience = preparedVerb(OrviVerbPlugIn::kAmbience, 44100.0f);
    setAndGlide(*ambience, 1, 1.0f);
    setAndGlide(*ambience, 2, 0.0f);
    for (int lane = 0; lane < 12; ++lane)
        EXPECT_FLOAT_EQ(ambience->getLaneCoef(lane), 1.0f);
    for (int j = 0; j < 6; ++j)
        EXPECT_FLOAT_EQ(ambience->getOutputGain(j), 0.2f); // a later Decay change, as the set-up
    // Builds the set-up again from the current settings. The gain reached by a live change and the
    // gain of a fresh set-up must agree, or a restart would change the level.
    ambience->RestartReverb();
    for (int j = 0; j < 6; ++j)
        EXPECT_FLOAT_EQ(ambience->getOutputGain(j), 0.2f); // the set-up's own

    auto plate = preparedVerb(OrviVerbPlugIn::kPlate, 44100.0f);
    setAndGlide(*plate, 3, 0.0f);
    EXPECT_EQ(plate->getDiffusionCoef(), 0.0f);
    // Taken at the default Decay. Only the direction of the change is checked, so the default has
    // to lie below the 0.9 set next.
    const float before = plate->getFeedback();
    setAndGlide(*plate, 1, 0.9f);
    EXPECT_GT(plate->getFeedback(), before);

    // The all-passes are designed at the internal rate with the published form.
    const VerbBiquad& inputA = plate->getBiquad(0);
    const double w = 2 * M_PI * 1600.0 / 44100.0;
    // The divisor 2.4 is twice a Q of 1.2. Here w is about 0.228 and alpha about 0.094, so b0 is
    // about 0.828 and a1 about -1.781. In an all-pass b2 equals a0, so after normalising it is
    // exactly 1.
    const double alpha = std::sin(w) / 2.4;
    EXPECT_NEAR(inputA.fB0, (1 - alpha) / (1 + alpha), 1e-6);
    EXPECT_NEAR(inputA.fA1, -2 * std::cos(w) / (1 + alpha), 1e-6);
    EXPECT_EQ(inputA.fB2, 1.0f);
}

TEST(Reverb, ParametersClampTextsAndParsesRoundTrip)
{
    OrviVerbPlugIn verb(OrviVerbPlugIn::kRoom);
    // Index 0 of SetParam is the algorithm, and its fraction is cut off: 1.9 selects 1.
    // GetReverbParam counts without it, so SetParam index 1 is read back at index 0.
    verb.SetParam(0, 1.9f);
    EXPECT_EQ(verb.getAlgorithm(), 1);
    verb.SetParam(1, 2.0f);
    EXPECT_EQ(verb.GetReverbParam(0), 1.0f);
    // NaN must end up as 0; a clamp made of plain comparisons could let it through into the
    // coefficients.
    verb.SetParam(2, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(verb.GetReverbParam(1), 0.0f);
    verb.SetParam(3, -4.0f);
    EXPECT_EQ(verb.GetReverbParam(2), 0.0f);
    EXPECT_EQ(verb.GetParamIndex("Diffusion"), 3);
    // Names are matched with their case, and an unknown one gives -1.
    EXPECT_EQ(verb.GetParamIndex("decay"), -1);

    std::string text = "x";
    // The algorithm has no text, yet the call succeeds and empties the string, which is why text
    // starts as "x".
    EXPECT_TRUE(verb.GetParamText(0, 2.0f, text));
    EXPECT_EQ(text, "");
    EXPECT_TRUE(verb.GetParamText(2, 0.5f, text));
    EXPECT_EQ(text, "50");
    EXPECT_TRUE(verb.GetParamText(1, 1.0f, text));
    EXPECT_EQ(text, "10.000");
    char name[64] = "";
    verb.GetReverbParamName(2, name);
    EXPECT_STREQ(name, "Diffusion");

    for (int a = 0; a < 4; ++a)
    {
        SCOPED_TRACE(kAlgorithmNames[a]);
        OrviVerbPlugIn grid(kAlgorithms[a]);
        // Steps of 0.125 are exact in binary, so the loop does reach 1.0.
        for (float v = 0.0f; v <= 1.0f; v += 0.125f)
            for (int param = 0; param < 3; ++param)
            {
                char buffer[64] = "";
                grid.FormatReverbParam(param, buffer, v);
                // The texts carry three (Decay) or no decimals.
                const float tolerance = param == 0 ? 2e-3f : 5.1e-3f;
                EXPECT_NEAR(grid.ParseReverbParam(param, buffer), v, tolerance) << param << " " << buffer;
            }
        // Text out of range is clamped to the nearer end, while a null text or an unknown index
        // gives 0.
        EXPECT_EQ(grid.ParseReverbParam(1, "-5"), 0.0f);
        EXPECT_EQ(grid.ParseReverbParam(1, nullptr), 0.0f);
        EXPECT_NEAR(grid.ParseReverbParam(0, "1000"), 1.0f, 1e-6f);
        EXPECT_EQ(grid.ParseReverbParam(5, "10"), 0.0f);
    }
}

TEST(Reverb, ImpulseResponsesAreFiniteDecayingAndWetOnly)
{
    PEVREL_SINGLE_THREADED(kVerbOnOneThread);
    for (int a = 0; a < 4; ++a)
        for (const float rate : {44100.0f, 48000.0f, 96000.0f, 192000.0f})
        {
            SCOPED_TRACE(testing::Message() << kAlgorithmNames[a] << " at " << rate);
            auto verb = preparedVerb(kAlgorithms[a], rate);
            const sResponse response = impulseResponse(*verb, static_cast<int>(rate * 3));
            double early = 0.0, late = 0.0;
            bool finite = true;
            const std::size_t second = static_cast<std::size_t>(rate);
            for (std::size_t i = 0; i < response.fLeft.size(); ++i)
            {
                const double e = double(response.fLeft[i]) * response.fLeft[i] +
                                 double(response.fRight[i]) * response.fRight[i];
                finite = finite && std::isfinite(e);
                (i < second ? early : late) += i >= 2 * second ? e : (i < second ? e : 0.0);
            }
            EXPECT_TRUE(finite);
            EXPECT_GT(early, 0.0);
            EXPECT_LT(late, early * 0.5);
            // The impulse sits in left frame 0, so a dry path would show there at once; the reverb
            // itself must not answer within 8 frames.
            for (int i = 0; i < 8; ++i) // no dry path
                EXPECT_EQ(response.fLeft[i], 0.0f) << i;
        }
}

TEST(Reverb, DecayTimesRiseWithDecayAndHoldAcrossRates)
{
    PEVREL_SINGLE_THREADED(kVerbOnOneThread);
    for (int a = 1; a < 4; ++a)
    {
        double previous = 0.0;
        for (const float decay : {0.1f, 0.4f, 0.7f})
        {
            SCOPED_TRACE(testing::Message() << kAlgorithmNames[a] << " decay " << decay);
            double times[2];
            const float rates[2] = {48000.0f, 96000.0f};
            for (int r = 0; r < 2; ++r)
            {
                auto verb = std::make_unique<OrviVerbPlugIn>(kAlgorithms[a]);
                // Set before the first un-bypassed block, whose rebuild takes the settings in, so
                // no glide runs during the measured response.
                verb->SetParam(1, decay);
                verb->SetParam(2, 0.0f);
                verb->Prepare(rates[r], 64, true);
                // Eight seconds leave room for the long decays; a cut tail would make the backward
                // sum fall too early and the time read short.
                const sResponse response = impulseResponse(*verb, static_cast<int>(rates[r] * 8));
                times[r] = rt60FromT20(response, rates[r]);
            }
            std::printf("[ rt60 ] %s decay %.1f: %.2f s (48 kHz), %.2f s (96 kHz)\n", kAlgorithmNames[a], decay,
                        times[0], times[1]);
            EXPECT_GT(times[0], previous);
            // The 96 kHz run works at half its rate inside, so its time may differ from the 48 kHz
            // one by a tenth: 1.8 to 2.2 s for 2 s.
            EXPECT_NEAR(times[1], times[0], 0.1 * times[0]);
            previous = times[0];
        }
    }
}

TEST(Reverb, QuietGateStopsAndRestarts)
{
    auto verb = preparedVerb(OrviVerbPlugIn::kRoom, 48000.0f);
    verb->SetParam(1, 0.0f);
    sBlock l, r;
    l.fill(0.5f);
    r.fill(0.5f);
    bool silent = false;
    verb->Process(64, false, silent, l.fSamples, r.fSamples);
    int blocks = 0;
    // Each block goes in marked silent, and Process clears the mark while the tail still sounds.
    // The first block that keeps it is the one where the gate has closed. The bound is 640000
    // frames, about 13 s.
    for (; blocks < 10000; ++blocks)
    {
        l.fill(0.0f);
        r.fill(0.0f);
        silent = true;
        verb->Process(64, false, silent, l.fSamples, r.fSamples);
        if (silent)
            break;
    }
    EXPECT_LT(blocks, 10000);
    EXPECT_EQ(verb->getQuietCount(), OrviVerbPlugIn::kQuietFrames);
    // The limit is counted in host frames: at 192 kHz four of them make one internal frame, so the
    // same stretch of quiet takes four times the count.
    EXPECT_EQ(preparedVerb(OrviVerbPlugIn::kHall, 192000.0f)->quietLimit(), 4 * OrviVerbPlugIn::kQuietFrames);
    // Gated: the buffers stay as they came.
    l.fill(0.25f);
    silent = true;
    verb->Process(64, false, silent, l.fSamples, r.fSamples);
    EXPECT_TRUE(silent);
    EXPECT_EQ(l.fSamples[5], 0.25f);
    // A non-silent block restarts the computation at once.
    silent = false;
    verb->Process(64, false, silent, l.fSamples, r.fSamples);
    EXPECT_FALSE(silent);
    EXPECT_LT(verb->getQuietCount(), OrviVerbPlugIn::kQuietFrames);
}

TEST(Reverb, BypassLifecycleAndOddInputs)
{
    // Fresh: bypassed until a block says otherwise; a bypassed block is
    // left alone, the first un-bypassed one rebuilds.
    OrviVerbPlugIn verb(OrviVerbPlugIn::kPlate);
    verb.Prepare(96000.0f, 64, true);
    EXPECT_EQ(verb.getRateMode(), 0);
    sBlock l, r;
    l.fill(0.5f);
    bool silent = false;
    verb.Process(64, true, silent, l.fSamples, r.fSamples);
    EXPECT_EQ(l.fSamples[0], 0.5f);
    verb.Process(64, false, silent, l.fSamples, r.fSamples);
    EXPECT_EQ(verb.getRateMode(), 1);

    // An unknown algorithm outputs silence in every mode.
    for (const float rate : {48000.0f, 96000.0f, 192000.0f})
    {
        SCOPED_TRACE(rate);
        auto odd = preparedVerb(OrviVerbPlugIn::kRoom, rate);
        // Changed after the set-up, so the plug must cope with an unknown algorithm on a running
        // network.
        odd->SetParam(0, 7.0f);
        l.fill(0.5f);
        r.fill(0.5f);
        silent = false;
        odd->Process(64, false, silent, l.fSamples, r.fSamples);
        for (int n = 0; n < 64; ++n)
            ASSERT_EQ(l.fSamples[n] + r.fSamples[n], 0.0f);
    }

    // A mono call: one buffer counts twice and receives the right output.
    auto mono = preparedVerb(OrviVerbPlugIn::kHall, 48000.0f);
    auto stereo = preparedVerb(OrviVerbPlugIn::kHall, 48000.0f);
    // The reference gets the same burst in both channels, as a mono call does, and keeps only the
    // right output.
    const sResponse expected = [&] {
        sResponse out;
        sBlock sl, sr;
        for (int b = 0; b < 200; ++b)
        {
            sl.fill(b == 0 ? 0.5f : 0.0f);
            sr.fill(b == 0 ? 0.5f : 0.0f);
            bool s = false;
            stereo->Process(64, false, s, sl.fSamples, sr.fSamples);
            out.fRight.insert(out.fRight.end(), sr.fSamples, sr.fSamples + 64);
        }
        return out;
    }();
    sBlock m;
    for (int b = 0; b < 200; ++b)
    {
        m.fill(b == 0 ? 0.5f : 0.0f);
        bool s = false;
        // Both pointers name the same buffer, so the input has to be read before either output is
        // written.
        mono->Process(64, false, s, m.fSamples, m.fSamples);
        for (int n = 0; n < 64; ++n)
            ASSERT_EQ(m.fSamples[n], expected.fRight[b * 64 + n]) << b << ":" << n;
    }

    // Counts above 64 run in pieces; a remainder the step cannot take is 0.
    auto big = preparedVerb(OrviVerbPlugIn::kRoom, 96000.0f);
    // 200 = 3 * 64 + 8: three full pieces run, and frames 192 to 199 are the remainder. Input and
    // output are the same arrays, so the zeros there must have been written over the 0.3.
    std::vector<float> left(200, 0.3f), right(200, 0.3f);
    float* channels[2] = {left.data(), right.data()};
    big->ProcessReverbNetwork(channels, channels, 200);
    for (int n = 192; n < 200; ++n)
        EXPECT_EQ(left[n], 0.0f) << n;
}

TEST(Reverb, LongRunsStayFiniteAndNormal)
{
    PEVREL_SINGLE_THREADED(kVerbOnOneThread);
    for (int a = 0; a < 4; ++a)
        for (const float rate : {44100.0f, 48000.0f, 96000.0f, 192000.0f})
        {
            SCOPED_TRACE(testing::Message() << kAlgorithmNames[a] << " at " << rate);
            auto verb = preparedVerb(kAlgorithms[a], rate);
            // The longest Decay without damping keeps the most energy circulating, the hardest
            // case for staying finite.
            verb->SetParam(1, 1.0f);
            verb->SetParam(2, 0.0f);
            verb->SetParam(3, 1.0f);
            // The fixed seed gives the same noise on each run.
            std::mt19937 random(5);
            std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
            sBlock l, r;
            bool bad = false;
            const int blocks = static_cast<int>(rate * 4 / 64);
            for (int block = 0; block < blocks && !bad; ++block)
            {
                // Noise comes in bursts of 30 blocks on and 30 off during the first of the four
                // seconds. The other three are silence, in which the tail sinks towards the range
                // where denormals would appear.
                const bool loud = block < blocks / 4 && (block / 30) % 2 == 0;
                for (int n = 0; n < 64; ++n)
                {
                    l.fSamples[n] = loud ? noise(random) : 0.0f;
                    r.fSamples[n] = loud ? noise(random) : 0.0f;
                }
                bool silent = !loud;
                verb->Process(64, false, silent, l.fSamples, r.fSamples);
                for (int n = 0; n < 64; ++n)
                    for (float s : {l.fSamples[n], r.fSamples[n]})
                        bad = bad || !std::isfinite(s) || (s != 0.0f && !std::isnormal(s));
            }
            EXPECT_FALSE(bad);
        }
}

TEST(Reverb, ProcessResetAndSetParamDoNotAllocate)
{
    auto verb = preparedVerb(OrviVerbPlugIn::kPlate, 96000.0f);
    sBlock l, r;
    // Opened after the plug is built and prepared, as those steps may allocate.
    PevrelTest::AllocationScope scope;
    for (int i = 0; i < 8; ++i)
    {
        // Goes through the four algorithms twice while one other setting moves in each round, so
        // changes of layout are counted too.
        verb->SetParam(0, static_cast<float>(i % 4));
        verb->SetParam(1 + i % 3, 0.1f * i);
        l.fill(0.2f);
        r.fill(-0.2f);
        bool silent = false;
        verb->Process(64, false, silent, l.fSamples, r.fSamples);
        // The mono form, with one buffer for both channels, must not allocate either.
        verb->Process(64, false, silent, l.fSamples, l.fSamples);
        verb->Reset();
    }
    EXPECT_EQ(scope.count(), 0u);
}
