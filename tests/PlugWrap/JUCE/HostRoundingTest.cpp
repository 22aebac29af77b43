// A host that holds its place between samples, or in musical time, and
// rounds it to a frame for each block: its sample position stands a frame
// before or after where the blocks before led, block after block, while its
// transport plays on. The host processor over a product whose graph is a
// tempo-synced tremolo at a sixteenth of a bar, driven through the AAX host
// stand-in: such a host plays the tremolo as one that tells exact positions
// does, and tells no jump after the first block. Each block whose sample
// position stood a frame off used to be told as a jump (90 of 172 blocks of
// 512 frames, 973 of 1920 of 100): the LFO was set to the rounded place
// each time, a step of up to a frame in its phase, and every listener of
// the resync keys was sent a change.
#include "../../framework/Instance/InstanceAudioSupport.h"
#include "../Idle/ManualIdleDriver.h"
#include "Instance/PevrelInstance.h"
#include "PlugWrap/HostStandIn/AaxHostStandIn.h"
#include "PlugWrap/Idle/IdleHandler.h"
#include "PlugWrap/JUCE/JuceWrapFilter.h"
#include "PlugWrap/Reboot/RebootProxy.h"
#include "Plugin/PluginComposition.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr double kTempo = 120.0;
/// The transport's place at the first frame: 1.3 bars, in samples at each
/// rate (a host's timeline that starts at its own zero).
constexpr double kStartPpq = 5.2;

/// The tremolo the editor side publishes, its LFO a sixteenth of a bar long.
const std::pair<const char*, float> kTremoloSettings[] = {
    {"T_Enable", 1.0f}, {"T_TempoSync", 1.0f}, {"T_Rate", 0.0625f}, {"T_Depth", 1.0f}};

/// How the host tells its place.
enum class eHostPlace
{
    /// Sample position and quarter notes exact.
    kExact,
    /// The sample position rounded from a place between samples; the
    /// quarter notes exact.
    kRoundedSamples,
    /// Both from the rounded sample position.
    kRoundedBoth,
};

struct sRoundingCase
{
    const char* fName;
    double fRate;
    std::vector<int> fBlocks; ///< the host's block sizes, in turn
};

const sRoundingCase kRoundingCases[] = {
    {"44.1 kHz, blocks of 512", 44100.0, {512}},
    {"48 kHz, blocks of every size", 48000.0, {512, 37, 1, 4096, 64, 13, 2048, 700}},
    {"96 kHz, blocks of 100", 96000.0, {100}},
    {"192 kHz, blocks of 4096 and 333", 192000.0, {4096, 333}},
};

class HostRounding : public InstanceTest::InstanceFixture
{
protected:
    void TearDown() override
    {
        fHost.destroy();
        fTremolo.reset();
        InstanceTest::InstanceFixture::TearDown();
    }

    /// Two seconds of a steady tone through a fresh filter, the host telling
    /// its place as iPlace says: the output, and how many resyncs reached
    /// the engine after the first block's.
    std::vector<std::vector<float>> play(const sRoundingCase& iCase, eHostPlace iPlace, int& oResyncs)
    {
        fHost.destroy();
        fTremolo.reset();
        EXPECT_TRUE(fHost.create([this] { return new JuceWrapFilter(frameworkRebootServices(), fIdle); }));
        auto* proxy = static_cast<cPlugWrapRebootProxy*>(static_cast<JuceWrapFilter&>(fHost.processor()).getPlug());
        cPevrelInstance& instance = dynamic_cast<cPevrelInstance&>(*proxy->getInstance());
        fTremolo = InstanceTest::publishRoot(instance, "trem", "cTremolo", "T_");
        Model::iStore& store = *instance.getModel();
        for (const auto& [name, value] : kTremoloSettings)
            store.setFloat(store.nameToId(name), value);
        const int32_t resyncStamp = store.nameToId("HostResyncTimeStamp");
        const int largest = *std::max_element(iCase.fBlocks.begin(), iCase.fBlocks.end());
        fHost.prepare(iCase.fRate, largest);

        const auto frames = static_cast<int64_t>(2.0 * iCase.fRate);
        const double quartersPerFrame = kTempo / 60.0 / iCase.fRate;
        const double startFrame = std::round(kStartPpq / quartersPerFrame);
        std::vector<std::vector<float>> out(2);
        juce::AudioBuffer<float> buffer(2, largest);
        uint32_t noise = 7;
        oResyncs = 0;
        float lastStamp = store.getFloat(resyncStamp);
        std::size_t block = 0;
        for (int64_t start = 0; start < frames; ++block)
        {
            const int n = static_cast<int>(std::min<int64_t>(iCase.fBlocks[block % iCase.fBlocks.size()], frames - start));
            // Where the host stands between samples: anywhere from half a
            // frame before this one to half a frame after, but exactly on it
            // at the first block.
            noise = noise * 1664525u + 1013904223u;
            const double between =
                block == 0 || iPlace == eHostPlace::kExact ? 0.0 : (noise >> 8) / 16777216.0 - 0.5;
            const double place = startFrame + static_cast<double>(start) + between;
            const auto told = static_cast<int64_t>(std::floor(place));
            fHost.fPlayHead.fInfo = juce::AudioPlayHead::PositionInfo();
            fHost.fPlayHead.set(kTempo, 4, 4,
                                (iPlace == eHostPlace::kRoundedBoth ? static_cast<double>(told) : place) *
                                    quartersPerFrame,
                                true);
            fHost.fPlayHead.fInfo.setTimeInSamples(told);
            buffer.setSize(2, n, false, false, true);
            for (int c = 0; c < 2; ++c)
                for (int k = 0; k < n; ++k)
                    buffer.setSample(c, k, 0.5f * std::sin(0.0371f * static_cast<float>(start + k) + c));
            fHost.process(buffer);
            for (int c = 0; c < 2; ++c)
                out[static_cast<std::size_t>(c)].insert(out[static_cast<std::size_t>(c)].end(),
                                                        buffer.getReadPointer(c), buffer.getReadPointer(c) + n);
            const float stamp = store.getFloat(resyncStamp);
            oResyncs += block > 0 && stamp != lastStamp ? 1 : 0;
            lastStamp = stamp;
            start += n;
        }
        return out;
    }

    PlugWrapTest::cManualIdleDriver fDriver;
    PlugWrap::cIdleHandler fIdle{fDriver};
    PlugWrap::cAaxHostStandIn fHost;
    /// Outlives the filter whose engine plays it.
    std::unique_ptr<cPublishedRoot> fTremolo;
};

} // namespace

// The same tone, the host telling exact places or rounding them to a frame
// (only its sample position, or its quarter notes too): the tremolo plays
// the same, to the last bit of its phase, and no resync reaches the engine
// after the first block's. The resyncs used to step the LFO to each rounded
// place: 2e-5 to 9e-5 apart on the tone with the quarter notes exact, 4e-5
// to 1.8e-4 with them rounded too.
TEST_F(HostRounding, AHostThatRoundsItsPlaceToAFramePlaysASyncedLfoAsOneThatTellsItExactly)
{
    for (const sRoundingCase& c : kRoundingCases)
    {
        SCOPED_TRACE(c.fName);
        int exactResyncs = 0;
        const auto exact = play(c, eHostPlace::kExact, exactResyncs);
        EXPECT_EQ(exactResyncs, 0);
        for (const eHostPlace place : {eHostPlace::kRoundedSamples, eHostPlace::kRoundedBoth})
        {
            SCOPED_TRACE(place == eHostPlace::kRoundedSamples ? "its sample position rounded"
                                                              : "its sample position and quarter notes rounded");
            int resyncs = 0;
            const auto rounded = play(c, place, resyncs);
            EXPECT_EQ(resyncs, 0) << "resyncs after the first block";
            float apart = 0.0f;
            for (std::size_t ch = 0; ch < 2; ++ch)
                for (std::size_t k = 0; k < exact[ch].size(); ++k)
                    apart = std::max(apart, std::fabs(rounded[ch][k] - exact[ch][k]));
            EXPECT_LE(apart, 1e-6f);
        }
    }
}
