// States a user can be handed for the demo product, each setting one member
// the host never sees to a value its block's maths is not defined for: the
// load holds a value outside the block's range to it, or refuses one that is
// no finite number (the member takes its default), with a trace line each,
// and seconds of loud input later the output is still finite and of sane
// size, with nothing the engine had to silence.
#include "DemoProductFixture.h"
#include "GUI/GGUI.h"
#include "LogUtils/AudioThreadTrace.h"
#include "TraceLines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

struct sHostileMember
{
    const char* fMember;
    const char* fText;
    std::string fTraced; ///< the hold's or the refusal's line
    std::map<std::string, std::string> fAlso;
};

const std::map<std::string, std::string> kNatural = {{"Shaper_Natural", "1"}};

std::string stateHoldLine(const char* iMember, const char* iValue, const char* iEnd)
{
    return std::string("Block parameter ") + iMember + " gets " + iValue + " from a state, outside 0 to 1: set to " +
           iEnd;
}
std::string stateRefusalLine(const char* iMember, const char* iText, const char* iWhy)
{
    return std::string("State value refused: ") + iMember + " = \"" + iText + "\" (" + iWhy + "), set to its default";
}

const sHostileMember kHostileMembers[] = {
    {"Verb_Dampening", "-1", stateHoldLine("Verb_Dampening", "-1", "0"), {}},
    {"Verb_Dampening", "-3.4e38", stateHoldLine("Verb_Dampening", "-3.4e+38", "0"), {}},
    {"Verb_Dampening", "1e30", stateHoldLine("Verb_Dampening", "1e+30", "1"), {}},
    {"Verb_PreDelay", "3.4e38", stateHoldLine("Verb_PreDelay", "3.4e+38", "1"), {}},
    {"Shaper_AttackTime", "1.06", stateHoldLine("Shaper_AttackTime", "1.06", "1"), kNatural},
    {"Shaper_SustainTime", "-1e6", stateHoldLine("Shaper_SustainTime", "-1e+06", "0"), kNatural},
    {"Shaper_Nat_F1", "1.02", stateHoldLine("Shaper_Nat_F1", "1.02", "1"), kNatural},
    {"Shaper_Nat_F2", "-1", stateHoldLine("Shaper_Nat_F2", "-1", "0"), kNatural},
    {"Shaper_Nat_F3", "1.2", stateHoldLine("Shaper_Nat_F3", "1.2", "1"), kNatural},
    {"Shaper_Nat_D1", "-1", stateHoldLine("Shaper_Nat_D1", "-1", "0"), kNatural},
    {"Shaper_Nat_Sm", "3.4e38", stateHoldLine("Shaper_Nat_Sm", "3.4e+38", "1"), kNatural},
    {"Verb_Dampening", "nan", stateRefusalLine("Verb_Dampening", "nan", "not a number"), {}},
    {"Shaper_Nat_D1", "inf", stateRefusalLine("Shaper_Nat_D1", "inf", "not a finite number"), kNatural},
};

class DemoStateValues : public PlugWrapTest::DemoHostFixture
{
protected:
    void bootDemo()
    {
        bootFilter();
        fHost.prepare(48000.0, 512);
    }

    /// The demo's own state with the members replaced.
    juce::MemoryBlock stateWith(const std::map<std::string, std::string>& iMembers)
    {
        return PlugWrapTest::stateWithMembers(fHost.saveState(), iMembers);
    }

    /// Seconds of a full-scale tone with noise on top; the largest magnitude
    /// of the output, or infinity at the first sample that is not finite.
    float render(double iSeconds)
    {
        juce::AudioBuffer<float> buffer(2, 512);
        uint32_t noise = 1;
        float peak = 0.0f;
        for (int64_t frame = 0; frame < static_cast<int64_t>(iSeconds * 48000.0); frame += 512)
        {
            for (int c = 0; c < 2; ++c)
            {
                float* samples = buffer.getWritePointer(c);
                for (int i = 0; i < 512; ++i)
                {
                    noise = noise * 1664525u + 1013904223u;
                    const float white = static_cast<float>(noise >> 8) / 8388608.0f - 1.0f;
                    samples[i] = 0.7f * std::sin(0.0575f * static_cast<float>(frame + i) + static_cast<float>(c)) +
                                 0.3f * white;
                }
            }
            fHost.process(buffer);
            for (int c = 0; c < 2; ++c)
                for (const float sample : std::vector<float>(buffer.getReadPointer(c), buffer.getReadPointer(c) + 512))
                {
                    if (!std::isfinite(sample))
                        return INFINITY;
                    peak = std::max(peak, std::fabs(sample));
                }
        }
        return peak;
    }
};

} // namespace

TEST_F(DemoStateValues, AValueItsBlockCannotTakeIsHeldOrRefusedAndTheOutputStaysFiniteAndSane)
{
    for (const sHostileMember& c : kHostileMembers)
    {
        SCOPED_TRACE(std::string(c.fMember) + " = " + c.fText);
        bootDemo();
        PevrelTest::cTraceLines lines(false);
        std::map<std::string, std::string> members = c.fAlso;
        members[c.fMember] = c.fText;
        ASSERT_TRUE(fHost.loadState(stateWith(members)));
        // The load traces inside the instance's scopes: the line is indented.
        const std::vector<std::string> loaded = lines.texts();
        EXPECT_TRUE(std::any_of(loaded.begin(), loaded.end(), [&](const std::string& iLine) {
            return iLine.find_first_not_of(' ') != std::string::npos &&
                   iLine.substr(iLine.find_first_not_of(' ')) == c.fTraced;
        })) << c.fTraced;
        // The limiter holds a sane output to about -2 dBFS at the demo's
        // settings; a runaway or a NaN behind it shows as more, or not finite.
        const float peak = render(6.0);
        EXPECT_TRUE(std::isfinite(peak));
        EXPECT_LE(peak, 1.0f);
        flushAudioThreadTrace();
        for (const std::string& line : lines.texts())
            EXPECT_NE(line.rfind("Audio output: ", 0), 0u) << line;
    }
}
