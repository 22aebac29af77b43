// The demo product driven in the orders a VST3 host may pick for the same
// session: the state before or after the prepare, or after the host has
// already played silence through the plug-in; a second prepare (a host that
// deactivates the plug-in and activates it again for an offline export or a
// locate); the host's values sent again before a block, as JUCE's VST3
// client does inside a process call; blocks of any size (none, one frame,
// not a multiple of a batch), each on a thread of its own; idle work between
// blocks; the host's bypass for a while; a reader that holds every version
// while the audio thread sets. After a long silence the input must come out
// bit for bit as from the plain order: prepare, set the values, play.
#include "DemoProductFixture.h"
#include "StoreTestAccess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr double kOrderRate = 48000.0;
constexpr int kOrderMaxBlock = 1024;
constexpr int kOrderLeadIn = 48000;

/// The values the Ardour session sets by name.
const std::vector<std::pair<std::string, float>> kOrderSettings = {
    {"Shaper_Attack", 0.25f}, {"TapeDrive", 0.75f}, {"Verb_Mix", 0.5f}, {"Width_Width", 0.375f}, {"OutGain", 0.875f},
};

/// A second of drum-like noise bursts over a two-voice tone, loud enough
/// for the limiter to reach its ceiling; the same samples every run.
std::vector<std::vector<float>> makeOrderInput()
{
    const int frames = 48000;
    std::vector<std::vector<float>> input(2, std::vector<float>(frames));
    uint32_t seed = 12345u;
    for (int i = 0; i < frames; ++i)
    {
        const int sinceHit = i % 6000;
        const float envelope = std::exp(-static_cast<float>(sinceHit) / 900.0f);
        for (int c = 0; c < 2; ++c)
        {
            seed = seed * 1664525u + 1013904223u;
            const float noise = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
            const float tone = 0.2f * std::sin(0.02f * static_cast<float>(i) * (c == 0 ? 1.0f : 1.26f));
            input[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)] = 0.8f * envelope * noise + tone;
        }
    }
    return input;
}

class DemoHostOrder : public PlugWrapTest::DemoHostFixture
{
protected:
    JuceWrapFilter& boot()
    {
        fFramesPlayed = 0;
        return bootFilter();
    }

    void prepare() { fHost.prepare(kOrderRate, kOrderMaxBlock); }

    /// A new instance, prepared, that took iState.
    void bootWithState(const juce::MemoryBlock& iState)
    {
        boot();
        prepare();
        fHost.loadState(iState);
    }

    void setSettings()
    {
        for (const auto& [name, value] : kOrderSettings)
            fHost.setParam(indexOf(name), value);
    }

    /// The state a host saved after setting the values (and playing a little).
    juce::MemoryBlock savedSession()
    {
        boot();
        prepare();
        setSettings();
        playSilence(4096, {kOrderMaxBlock});
        return fHost.saveState();
    }

    /// Plays iFrames of the stream (silence, then the input from frame
    /// iInputAt on) in blocks cycling through iBlocks; the output appended
    /// to fOutput. iBeforeBlock runs before each block with its index.
    void play(int64_t iFrames, const std::vector<int>& iBlocks, int64_t iInputAt,
              const std::function<void(int)>& iBeforeBlock = {})
    {
        juce::AudioBuffer<float> buffer(2, kOrderMaxBlock);
        int64_t done = 0;
        for (int block = 0; done < iFrames; ++block)
        {
            const int frames =
                static_cast<int>(std::min<int64_t>(iBlocks[static_cast<std::size_t>(block) % iBlocks.size()],
                                                   iFrames - done));
            if (iBeforeBlock)
                iBeforeBlock(block);
            buffer.setSize(2, frames, false, false, true);
            buffer.clear();
            for (int i = 0; i < frames; ++i)
            {
                const int64_t at = fFramesPlayed + i - iInputAt;
                if (at >= 0 && at < static_cast<int64_t>(fInput[0].size()))
                    for (int c = 0; c < 2; ++c)
                        buffer.setSample(c, i, fInput[static_cast<std::size_t>(c)][static_cast<std::size_t>(at)]);
            }
            if (fThreadPerBlock)
                std::thread([&] { fHost.process(buffer); }).join();
            else
                fHost.process(buffer);
            for (int c = 0; c < 2; ++c)
                fOutput[static_cast<std::size_t>(c)].insert(fOutput[static_cast<std::size_t>(c)].end(),
                                                            buffer.getReadPointer(c), buffer.getReadPointer(c) + frames);
            fFramesPlayed += frames;
            done += frames;
        }
    }

    void playSilence(int64_t iFrames, const std::vector<int>& iBlocks, const std::function<void(int)>& iBefore = {})
    {
        play(iFrames, iBlocks, INT64_MAX / 2, iBefore);
    }

    /// Plays the input (and the latency after it) from where the stream
    /// stands, in iBlocks; returns the output from the input's first frame
    /// on, the reported latency taken off.
    std::vector<std::vector<float>> playInput(const std::vector<int>& iBlocks,
                                              const std::function<void(int)>& iBefore = {})
    {
        fOutput.assign(2, {});
        const int latency = fHost.processor().getLatencySamples();
        const int64_t from = fFramesPlayed;
        play(static_cast<int64_t>(fInput[0].size()) + latency, iBlocks, from, iBefore);
        std::vector<std::vector<float>> out(2);
        for (int c = 0; c < 2; ++c)
            out[static_cast<std::size_t>(c)].assign(fOutput[static_cast<std::size_t>(c)].begin() + latency,
                                                    fOutput[static_cast<std::size_t>(c)].end());
        return out;
    }

    /// A second of silence, then the input, in the largest blocks;
    /// iBeforeBlock as for play.
    std::vector<std::vector<float>> playLeadInAndInput(const std::function<void(int)>& iBeforeBlock = {})
    {
        playSilence(kOrderLeadIn, {kOrderMaxBlock}, iBeforeBlock);
        return playInput({kOrderMaxBlock}, iBeforeBlock);
    }

    /// The plain order: prepare, the values, a second of silence, the input.
    std::vector<std::vector<float>> reference()
    {
        boot();
        prepare();
        setSettings();
        return playLeadInAndInput();
    }

    /// The first frame where iOut differs from iReference (-1: none), and
    /// the largest difference.
    static std::pair<int64_t, double> compare(const std::vector<std::vector<float>>& iOut,
                                              const std::vector<std::vector<float>>& iReference)
    {
        int64_t first = -1;
        double largest = 0.0;
        for (std::size_t c = 0; c < 2; ++c)
            for (std::size_t i = 0; i < iReference[c].size(); ++i)
            {
                const double d = std::fabs(static_cast<double>(iOut[c][i]) - iReference[c][i]);
                if (d != 0.0 && (first < 0 || static_cast<int64_t>(i) < first))
                    first = static_cast<int64_t>(i);
                largest = std::max(largest, d);
            }
        return {first, largest};
    }

    std::vector<std::vector<float>> fInput = makeOrderInput();
    std::vector<std::vector<float>> fOutput{2};
    int64_t fFramesPlayed = 0;
    /// Each block on a thread of its own, as hosts whose worker threads take
    /// turns.
    bool fThreadPerBlock = false;
};

/// Every object's current version pinned, as a reader on another thread
/// would (the editor, the host's getParameter or getState), for as long as
/// the object lives: the audio thread's second set of any object in a block
/// is parked (a float) or held back (a text).
class cAllVersionsHeld
{
public:
    explicit cAllVersionsHeld(Model::cStore& ioStore) : fStore(ioStore)
    {
        for (int32_t id = 0; id < fStore.getObjectCount(); ++id)
            fPins.emplace_back(id, Model::cStoreTestAccess::pinCurrentVersion(fStore, id));
    }
    ~cAllVersionsHeld()
    {
        for (const auto& [id, version] : fPins)
            Model::cStoreTestAccess::unpinVersion(fStore, id, version);
    }
    cAllVersionsHeld(const cAllVersionsHeld&) = delete;
    cAllVersionsHeld& operator=(const cAllVersionsHeld&) = delete;

private:
    Model::cStore& fStore;
    std::vector<std::pair<int32_t, int32_t>> fPins;
};

} // namespace

// Each order must give the plain order's output bit for bit: the phase of
// the batches at the input is the same (the silence is whole batches), and
// every path is one batch late. A host whose engine had played silence
// through the plug-in before the session's state (or its values) reached it
// used to get an onset shaped by the tape saturation's drive from before the
// load (differences up to 0.94 here, a flip between the limiter's ceilings
// in an export).
TEST_F(DemoHostOrder, EveryOrderOfHostCallsGivesThePlainOrdersOutput)
{
    const std::vector<std::vector<float>> expected = reference();
    const juce::MemoryBlock saved = savedSession();
    float peak = 0.0f;
    for (const std::vector<float>& channel : expected)
        for (const float x : channel)
            peak = std::max(peak, std::fabs(x));
    ASSERT_GT(peak, 0.5f) << "the plain order played nothing";
    ASSERT_EQ(filter().getLatencySamples(), 64);

    struct sOrderCase
    {
        const char* fName;
        std::function<std::vector<std::vector<float>>()> fRun;
    };
    const int64_t exportLeadIn = 103104; // what ardour7-export played before the region
    const sOrderCase cases[] = {
        {"state after prepare (ardour7-export)",
         [&] {
             bootWithState(saved);
             playSilence(exportLeadIn, {kOrderMaxBlock});
             return playInput({kOrderMaxBlock});
         }},
        {"state before prepare",
         [&] {
             boot();
             fHost.loadState(saved);
             prepare();
             return playLeadInAndInput();
         }},
        {"state between two prepares",
         [&] {
             bootWithState(saved);
             prepare();
             return playLeadInAndInput();
         }},
        {"state, silence, release and prepare again (offline export)",
         [&] {
             bootWithState(saved);
             playSilence(2048 + 704, {1024, 704});
             filter().releaseResources();
             prepare();
             return playLeadInAndInput();
         }},
        {"played at 44.1 kHz first, then prepared again for 48 kHz in larger blocks",
         [&] {
             boot();
             fHost.prepare(44100.0, 512);
             fHost.loadState(saved);
             playSilence(4096, {512});
             filter().releaseResources();
             fHost.prepare(kOrderRate, 4096);
             playSilence(kOrderLeadIn, {4096});
             return playInput({4096});
         }},
        {"the values, the state, then the values again before the first block",
         [&] {
             boot();
             prepare();
             setSettings();
             fHost.loadState(saved);
             return playLeadInAndInput([&](int iBlock) {
                 if (iBlock == 0)
                     setSettings();
             });
         }},
        {"the values again before each of the first blocks after the state",
         [&] {
             bootWithState(saved);
             playSilence(kOrderLeadIn, {kOrderMaxBlock}, [&](int iBlock) {
                 if (iBlock < 3)
                     setSettings();
             });
             return playInput({kOrderMaxBlock});
         }},
        {"the state after the host has played silence",
         [&] {
             boot();
             prepare();
             playSilence(8192, {kOrderMaxBlock});
             fHost.loadState(saved);
             return playLeadInAndInput();
         }},
        {"the values after the host has played silence",
         [&] {
             boot();
             prepare();
             playSilence(8192, {kOrderMaxBlock});
             setSettings();
             return playLeadInAndInput();
         }},
        {"blocks of odd sizes and empty blocks",
         [&] {
             bootWithState(saved);
             playSilence(kOrderLeadIn, {1, 0, 63, 1000, 0, 65, 704, 64, 7});
             return playInput({704, 64, 256, 0, 1, 1023, 3, 17});
         }},
        {"each block on another thread",
         [&] {
             bootWithState(saved);
             fThreadPerBlock = true;
             playSilence(kOrderLeadIn, {kOrderMaxBlock});
             auto out = playInput({704, 64, 256});
             fThreadPerBlock = false;
             return out;
         }},
        {"idle between the blocks",
         [&] {
             bootWithState(saved);
             return playLeadInAndInput([&](int) { filter().onIdle(); });
         }},
        {"a reader holding every version through each block",
         [&] {
             bootWithState(saved);
             std::unique_ptr<cAllVersionsHeld> held;
             int32_t mostKeptAside = 0;
             auto out = playLeadInAndInput([&](int) {
                 // What the last block could not write into a version, parked
                 // or held back, stays so while its pins do.
                 if (held)
                     mostKeptAside = std::max(mostKeptAside, Model::cStoreTestAccess::keptAside(store()));
                 held = std::make_unique<cAllVersionsHeld>(store());
             });
             held.reset();
             EXPECT_GT(mostKeptAside, 0) << "no set was parked or held back";
             return out;
         }},
        {"host bypass during the silence",
         [&] {
             bootWithState(saved);
             fHost.setMasterBypass(true);
             playSilence(8192, {kOrderMaxBlock});
             fHost.setMasterBypass(false);
             return playLeadInAndInput();
         }},
    };
    for (const sOrderCase& order : cases)
    {
        SCOPED_TRACE(order.fName);
        const std::vector<std::vector<float>> out = order.fRun();
        const auto [first, largest] = compare(out, expected);
        EXPECT_EQ(first, -1) << "largest difference " << largest;
        EXPECT_EQ(filter().getLatencySamples(), 64);
    }
}


