// pevrel-render over the demo product with its shaper looking ahead: the
// output keeps the latency it reports whether the shaper runs or not, and a
// graph that slept through a silence wakes without the sound from before it.
#include "RenderHost/AudioFiles.h"
#include "PevrelRenderFixture.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace RenderToolTest;

class RenderLookAhead : public PevrelRenderTest
{
protected:
    /// The demo product copied to "product" with the given table rows' default
    /// values replaced.
    std::string productWith(const std::map<std::string, std::string>& iDefaults)
    {
        const std::filesystem::path product = fDir.file("product");
        std::filesystem::remove_all(product);
        std::filesystem::copy(PEVREL_DEMO_PRODUCT, product, std::filesystem::copy_options::recursive);
        std::string table = PevrelTest::readFileBytes((product / "Params.csv").string());
        for (const auto& [name, value] : iDefaults)
        {
            const std::string row = "\n" + name + ",";
            const std::size_t at = table.find(row);
            EXPECT_NE(at, std::string::npos) << name;
            if (at == std::string::npos)
                continue;
            const std::size_t end = table.find(',', at + row.size());
            table.replace(at + row.size(), end - at - row.size(), value);
        }
        fDir.write("product/Params.csv", table);
        return product.string();
    }

    /// Renders iInput (stereo, iRate) through the product; the float output.
    sAudio render(const std::string& iProduct, const sAudio& iInput, const std::vector<std::string>& iOptions,
                  const char* iTail, std::string& oSummary)
    {
        writeWavFile(fInput, iInput, eOutputFormat::Float32);
        std::vector<std::string> arguments{"--product", iProduct, "--float", "--tail", iTail};
        arguments.insert(arguments.end(), iOptions.begin(), iOptions.end());
        arguments.insert(arguments.end(), {fInput, fDir.file("out.wav")});
        const sRun result = run(arguments);
        EXPECT_EQ(result.fExit, 0) << result.fErr;
        oSummary = result.fOut;
        return readAudioFile(fDir.file("out.wav"));
    }
};

sAudio silentStereo(double iRate, int64_t iFrames)
{
    sAudio audio;
    audio.fSampleRate = iRate;
    audio.fChannels.assign(2, std::vector<float>(static_cast<std::size_t>(iFrames), 0.0f));
    return audio;
}

float largestMagnitude(const std::vector<float>& iSamples, int64_t iFrom, int64_t iTo)
{
    float largest = 0.0f;
    for (int64_t i = std::max<int64_t>(iFrom, 0); i < iTo; ++i)
        largest = std::max(largest, std::fabs(iSamples[static_cast<std::size_t>(i)]));
    return largest;
}

} // namespace

// "Shaper_Enable" 0 with a look-ahead of half a second: the host is told the
// look-ahead and the dry path is delayed by it, so the switched-off shaper
// must delay as well. It used to return before its delay line: at Mix 1 the
// output came the whole look-ahead early, at Mix 0.5 dry and wet were that
// far apart.
TEST_F(RenderLookAhead, ASwitchedOffShaperStillDelaysByItsLookAhead)
{
    const std::string product = productWith({{"Shaper_Enable", "0"}, {"Shaper_Nat_Latency", "0.5"}});
    struct sRateCase
    {
        double fRate;
        int fLookAhead;
    };
    const sRateCase cases[] = {{8000.0, 4000}, {48000.0, 24000}, {384000.0, 192000}};
    for (const sRateCase& c : cases)
        for (const char* mix : {"Mix=1", "Mix=0.5"})
        {
            SCOPED_TRACE(std::to_string(c.fRate) + " Hz, " + mix);
            const int64_t impulseAt = c.fLookAhead + c.fLookAhead / 5;
            sAudio input = silentStereo(c.fRate, 2 * impulseAt);
            input.fChannels[0][static_cast<std::size_t>(impulseAt)] = 0.5f;
            input.fChannels[1][static_cast<std::size_t>(impulseAt)] = -0.25f;
            std::string summary;
            const sAudio out = render(product, input, {"--param", mix}, "0.6", summary);
            EXPECT_NE(summary.find("latency " + std::to_string(c.fLookAhead + 64) + ")"), std::string::npos)
                << summary;
            ASSERT_EQ(out.channelCount(), 2);
            for (int ch = 0; ch < 2; ++ch)
            {
                const std::vector<float>& samples = out.fChannels[static_cast<std::size_t>(ch)];
                // Nothing before the batch the impulse sounds in (the tape
                // saturation biases the whole batch).
                EXPECT_EQ(largestMagnitude(samples, 0, impulseAt - 64), 0.0f) << "channel " << ch;
                const auto loudest = std::max_element(samples.begin(), samples.end(), [](float iA, float iB) {
                    return std::fabs(iA) < std::fabs(iB);
                });
                EXPECT_EQ(loudest - samples.begin(), impulseAt) << "channel " << ch;
            }
        }
}

// A look-ahead that is no whole number of batches (600 samples at 48 kHz), a click,
// seconds of digital silence, then noise: the graph sleeps in the silence,
// and what wakes must not bring back what the click left behind. The tape
// saturation used to keep its states from the click through the sleep and
// replayed them in the 24 frames the shaper's delay puts ahead of the noise
// (-35 dBFS here); now the frames ahead of the noise are those of the same
// silence without a click. With the compressor off, nothing after the tape
// saturation keeps the chain running in the silence: the whole chain slept
// at once, the tape saturation never heard the silence, and -40 dBFS of the
// click came back. Nor does it shape the noise: the transient shaper's
// detector filters kept the click's remains through the sleep and changed
// the gain on the noise's onset (-33 dBFS apart from the render without the
// click in its first 10 ms, and the reverb carried that on at -60 dBFS).
TEST_F(RenderLookAhead, TheSoundBeforeASleepDoesNotComeBackWhenTheGraphWakes)
{
    struct sChainCase
    {
        const char* fName;
        const char* fCompOn;
    };
    const sChainCase chains[] = {{"compressor on", "1"}, {"compressor off", "0"}};
    // The tape saturation's tail is counted in frames, the same number at
    // every rate, while the silence a rate's seconds make grows with it.
    struct sRateCase
    {
        double fRate;
        int fLatency;
    };
    const sRateCase rates[] = {{48000.0, 664}, {96000.0, 1264}, {192000.0, 2464}};
    for (const sRateCase& rate : rates)
        for (const sChainCase& chain : chains)
        {
            const std::string product = productWith({{"Shaper_Nat_Latency", "0.0125"}, {"CompOn", chain.fCompOn}});
            const int64_t clickAt = static_cast<int64_t>(rate.fRate) / 10;
            for (const int64_t seconds : {3, 10})
            {
                SCOPED_TRACE(std::to_string(rate.fRate) + " Hz, " + chain.fName + ", " + std::to_string(seconds) +
                             " s of silence");
                const int64_t noiseAt = clickAt + seconds * static_cast<int64_t>(rate.fRate);
                sAudio quiet = silentStereo(rate.fRate, noiseAt + clickAt);
                uint32_t state = 1;
                for (int64_t i = noiseAt; i < quiet.frameCount(); ++i)
                {
                    state = state * 1664525u + 1013904223u;
                    const float white = static_cast<float>(state >> 8) / 8388608.0f - 1.0f;
                    for (auto& channel : quiet.fChannels)
                        channel[static_cast<std::size_t>(i)] = 0.25f * white;
                }
                sAudio clicked = quiet;
                for (auto& channel : clicked.fChannels)
                    channel[static_cast<std::size_t>(clickAt)] = 1.0f;

                std::string summary;
                const sAudio withoutClick = render(product, quiet, {}, "0.1", summary);
                EXPECT_NE(summary.find("latency " + std::to_string(rate.fLatency) + ")"), std::string::npos) << summary;
                const sAudio withClick = render(product, clicked, {}, "0.1", summary);
                ASSERT_EQ(withClick.frameCount(), withoutClick.frameCount());
                for (int ch = 0; ch < 2; ++ch)
                {
                    const std::vector<float>& a = withClick.fChannels[static_cast<std::size_t>(ch)];
                    const std::vector<float>& b = withoutClick.fChannels[static_cast<std::size_t>(ch)];
                    float ahead = 0.0f;
                    float after = 0.0f;
                    for (int64_t i = noiseAt - 64; i < withClick.frameCount(); ++i)
                    {
                        const std::size_t at = static_cast<std::size_t>(i);
                        float& difference = i < noiseAt ? ahead : after;
                        difference = std::max(difference, std::fabs(a[at] - b[at]));
                    }
                    EXPECT_LT(ahead, 1e-5f) << "channel " << ch;
                    EXPECT_LT(after, 1e-5f) << "channel " << ch;
                    EXPECT_LT(largestMagnitude(a, noiseAt - 64, noiseAt), 1e-4f) << "channel " << ch;
                }
            }
        }
}
