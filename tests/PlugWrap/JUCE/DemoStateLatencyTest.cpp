// The demo product in the host stand-in, prepared once, then handed a state
// whose shaper looks further (or less far) ahead than the product's table: a
// host that hears of the new latency may never prepare again, so the output
// must have the latency reported from the next block on, on the processed,
// the dry and the bypassed path alike.
#include "DemoProductFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int kImpulseAt = 1000;
constexpr int kBlock = 512;

/// How the impulse reaches the output: the state's members, whether the
/// host bypasses the plug-in, and whether the output is the input delayed
/// sample for sample (else the loudest sample marks the delay).
struct sLatencyPath
{
    const char* fName;
    std::map<std::string, std::string> fMembers;
    bool fHostBypass;
    bool fExact;
};

const sLatencyPath kPaths[] = {
    {"processed, Mix 1", {{"Mix", "1"}}, false, false},
    {"dry, Mix 0", {{"Mix", "0"}}, false, true},
    {"BypassSwitch 1", {{"BypassSwitch", "1"}}, false, true},
    {"host bypass", {}, true, true},
};

class DemoStateLatency : public PlugWrapTest::DemoHostFixture
{
protected:
    JuceWrapFilter& bootDemo(double iRate)
    {
        JuceWrapFilter& wrap = bootFilter();
        fHost.prepare(iRate, kBlock);
        return wrap;
    }

    /// An impulse at kImpulseAt through the host in blocks of kBlock; the
    /// output, channel after channel, iFrames each.
    std::vector<std::vector<float>> playImpulse(int iFrames)
    {
        std::vector<std::vector<float>> out(2, std::vector<float>(static_cast<std::size_t>(iFrames), 0.0f));
        juce::AudioBuffer<float> buffer(2, kBlock);
        for (int start = 0; start < iFrames; start += kBlock)
        {
            const int frames = std::min(kBlock, iFrames - start);
            buffer.setSize(2, frames, false, false, true);
            buffer.clear();
            if (kImpulseAt >= start && kImpulseAt < start + frames)
            {
                buffer.setSample(0, kImpulseAt - start, 0.5f);
                buffer.setSample(1, kImpulseAt - start, -0.25f);
            }
            fHost.process(buffer);
            for (int c = 0; c < 2; ++c)
                std::copy_n(buffer.getReadPointer(c), frames, out[static_cast<std::size_t>(c)].begin() + start);
        }
        return out;
    }

    /// The output's delay is iLatency on the path.
    void expectDelayedBy(const sLatencyPath& iPath, int iLatency)
    {
        const std::vector<std::vector<float>> out = playImpulse(kImpulseAt + iLatency + 4 * kBlock);
        const float impulse[2] = {0.5f, -0.25f};
        for (int c = 0; c < 2; ++c)
        {
            const std::vector<float>& samples = out[static_cast<std::size_t>(c)];
            const auto loudest = std::max_element(samples.begin(), samples.end(), [](float iA, float iB) {
                return std::fabs(iA) < std::fabs(iB);
            });
            EXPECT_EQ(loudest - samples.begin(), kImpulseAt + iLatency) << "channel " << c;
            if (!iPath.fExact)
                continue;
            for (std::size_t i = 0; i < samples.size(); ++i)
                ASSERT_EQ(samples[i], static_cast<int>(i) == kImpulseAt + iLatency ? impulse[c] : 0.0f)
                    << "channel " << c << " frame " << i;
        }
    }
};

} // namespace

// A session saved with a look-ahead of 0.01 s, reopened where the table's is
// 0: the host was told 544 frames at 48 kHz (1024 at 96 kHz) while the lines
// kept the sizes of the prepare before the load, and the output came 479
// (959) frames early. Loading the table's 0 again brings back 64.
TEST_F(DemoStateLatency, AStateLoadGivesTheOutputTheReportedLatencyWithoutAnotherPrepare)
{
    struct sRateCase
    {
        double fRate;
        int fLatency;
    };
    const sRateCase rates[] = {{48000.0, 544}, {96000.0, 1024}};
    for (const sRateCase& rate : rates)
        for (const sLatencyPath& path : kPaths)
        {
            SCOPED_TRACE(std::to_string(rate.fRate) + " Hz, " + path.fName);
            JuceWrapFilter& wrap = bootDemo(rate.fRate);
            ASSERT_EQ(wrap.getLatencySamples(), 64);
            fHost.setMasterBypass(path.fHostBypass);
            const juce::MemoryBlock saved = fHost.saveState();

            std::map<std::string, std::string> members = path.fMembers;
            members["Shaper_Nat_Latency"] = "0.01";
            ASSERT_TRUE(fHost.loadState(PlugWrapTest::stateWithMembers(saved, members)));
            EXPECT_EQ(wrap.getLatencySamples(), rate.fLatency);
            EXPECT_EQ(wrap.getBypassLatency(), rate.fLatency);
            expectDelayedBy(path, rate.fLatency);

            members["Shaper_Nat_Latency"] = "0";
            ASSERT_TRUE(fHost.loadState(PlugWrapTest::stateWithMembers(saved, members)));
            EXPECT_EQ(wrap.getLatencySamples(), 64);
            expectDelayedBy(path, 64);
            EXPECT_EQ(wrap.getAudioFailureCount(), 0);
        }
}

namespace {

/// A play-head whose first question, asked inside the host's block, runs a
/// call there; it answers no position.
class cCallingPlayHead final : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        if (auto call = std::exchange(fCall, {}))
            call();
        return juce::nullopt;
    }
    mutable std::function<void()> fCall;
};

} // namespace

// A state that brings another latency, loaded from inside the host's block:
// preparing the plug-in there would allocate on the audio thread and
// restart the engine inside its own block. The load takes the values at
// once; the plug-in is prepared again, and the host told, at the next idle.
TEST_F(DemoStateLatency, AStateLoadInsideTheHostsBlockPreparesAtTheNextIdle)
{
    const sLatencyPath& dry = kPaths[1];
    JuceWrapFilter& wrap = bootDemo(48000.0);
    std::map<std::string, std::string> members = dry.fMembers;
    members["Shaper_Nat_Latency"] = "0.01";
    const juce::MemoryBlock state = PlugWrapTest::stateWithMembers(fHost.saveState(), members);

    cCallingPlayHead head;
    head.fCall = [&] { EXPECT_TRUE(fHost.loadState(state)); };
    wrap.setPlayHead(&head);
    juce::AudioBuffer<float> buffer(2, kBlock);
    buffer.clear();
    fHost.process(buffer);
    fHost.setPlayHeadEnabled(true);
    ASSERT_EQ(wrap.getStateLoaded(), 1);
    EXPECT_EQ(std::stof(PlugWrapTest::stateMembers(fHost.saveState())["Shaper_Nat_Latency"]), 0.01f);
    EXPECT_EQ(wrap.getLatencySamples(), 64);
    EXPECT_EQ(wrap.getBypassLatency(), 64);

    wrap.onIdle();
    EXPECT_EQ(wrap.getLatencySamples(), 544);
    EXPECT_EQ(wrap.getBypassLatency(), 544);
    expectDelayedBy(dry, 544);
    EXPECT_EQ(wrap.getAudioFailureCount(), 0);
}
