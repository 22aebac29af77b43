// The synth, granular sampler, looper and audio player under dense random
// MIDI and "Play"/"Gain" changes at worst-case settings and then minutes of
// silence: no allocation per batch after prepare, and no NaN, infinity or
// denormal with flush-to-zero off.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "AllocCounter.h"
#include "DenormalsOn.h"
#include "NoiseTestSupport.h"
#include "SampleRowWriter.h"
#include "SamplerBlockGraph.h"
#include "SingleThreaded.h"
#include "Samplers/AudioPlayerBlock.h"
#include "Samplers/GranularSamplerBlock.h"
#include "Samplers/LooperBlock.h"
#include "Samplers/SimpleSynthBlock.h"

namespace {

using PevrelTest::cSampleRowWriter;
using SamplerTest::midi;

/// A small deterministic generator for the MIDI stream.
class cEventDice
{
public:
    // Gives a number from 0 to iRange - 1. iRange must be above 0, since it is the divisor of the
    // remainder.
    int next(int iRange)
    {
        // Unsigned arithmetic wraps at 2^32, which serves as the generator's modulus, so overflow
        // here is well defined.
        fState = fState * 1664525u + 1013904223u;
        // The low eight bits are dropped because with a power-of-two modulus the lowest bits
        // repeat after very few draws; bit 0 would just alternate.
        return static_cast<int>((fState >> 8) % static_cast<uint32_t>(iRange));
    }

private:
    uint32_t fState = 12345u;
};

// Each block in fBlocks is processed straight into the buffer of the same index in fBatches, so a
// fifth block needs a fifth buffer too.
class GeneratorBlocks : public SamplerTest::SamplerGraph
{
protected:
    void SetUp() override
    {
        SamplerGraph::SetUp();
        fBlocks.push_back(make<Block::cSimpleSynthBlock>("synth", "cSimpleSynth", "Syn_", true));
        fBlocks.push_back(make<Block::cGranularSamplerBlock>("gran", "cGranularSampler", "Gr_", true));
        fBlocks.push_back(make<Block::cLooperBlock>("loop", "cLooper", "Lp_", true));
        // A looping 48 kHz sample, converted to the engine's 44.1 kHz.
        fManager->add("hiss", std::make_unique<SamplerTest::cFakeSource>("hiss", 30000, 48000.0f, SamplerTest::hissFrame));
        set("Ap_Loop", 1.0f);
        auto player = std::make_shared<Block::cAudioPlayerBlock>(info("player", "cAudioPlayer", "", "Ap_"), fManager);
        fRoot->addBlock("player", player);
        fBlocks.push_back(player);
        const std::string name = "hiss";
        fStore->setString(fStore->nameToId("Ap_File"), name.c_str(), static_cast<int32_t>(name.size()));
        // The channels differ in length, so the two blocks that share this row meet a right
        // channel that ends 13000 frames before the left.
        std::vector<float> left(20000), right(7000);
        for (std::size_t n = 0; n < left.size(); ++n)
            left[n] = static_cast<float>(std::sin(0.05 * static_cast<double>(n)));
        // Full scale with a sign change at every frame is the steepest signal that fits within -1
        // to 1.
        for (std::size_t n = 0; n < right.size(); ++n)
            right[n] = n % 2 == 0 ? 1.0f : -1.0f;
        // The fixture holds the writer, not SetUp, so the row's sample data outlives this
        // function.
        fRow = std::make_unique<cSampleRowWriter>(std::vector<std::vector<float>>{left, right});
        fRow->write(*fStore, "Gr_SampleSourcePtr");
        fRow->write(*fStore, "Lp_SampleSourcePtr");
        // Mode 6 starts 50 grains within one batch in the granular sampler's own tests, so the
        // jitters here act on a full set of grains.
        for (auto& [key, value] : std::vector<std::pair<const char*, float>>{
                 {"Gr_PlayMode", 6.0f}, {"Gr_PlayPos", 0.5f}, {"Gr_GrainLength", 1.0f},
                 {"Gr_GrainLengthJitter", 1.0f}, {"Gr_GrainPlayRateJitter", 1.0f}, {"Gr_DestPosJitter", 10.0f},
                 {"Gr_SourcePosJitter", 1.0f}, {"Gr_GrainPlayRate", 3.0f}, {"Gr_Amplitude", 1.0f}})
            set(key, value);
        prepare(44100.0f);
        for (auto& batch : fBatches)
            batch.setChannelCount(2);
    }

    /// One engine batch with every block processed directly; true when all
    /// outputs are clean. The player is switched on and off and its gain
    /// moved now and then.
    bool runAll(const SamplerTest::tEvents& iEvents)
    {
        fTick += Block::kBatchFrames;
        // Batches count from 1. "Play" becomes 1 at batch 37, 0 at 74 and 1 again at 111; the gain
        // becomes 1.0, 0.5 and 0 at batches 23, 46 and 69.
        const int batch = fTick / Block::kBatchFrames;
        if (batch % 37 == 0)
            set("Ap_Play", batch % 74 == 0 ? 0.0f : 1.0f);
        if (batch % 23 == 0)
            set("Ap_Gain", static_cast<float>(batch % 3) * 0.5f);
        startBatch(fTick);
        if (!iEvents.empty())
            fMidi->send(iEvents, fTick);
        bool clean = true;
        for (std::size_t b = 0; b < fBlocks.size(); ++b)
        {
            Block::cAudioBatchBuffer& batch = fBatches[b];
            batch.setTick(fTick);
            fBlocks[b]->process(Block::kFirstOutputPortId, batch);
            for (int c = 0; c < 2 && !batch.isSilent(); ++c)
                for (int k = 0; k < Block::kBatchFrames; ++k)
                {
                    // The buffer carries its gain apart from the samples, so the product is
                    // tested: two normal factors can still give a denormal or an infinity.
                    const float x = batch.channel(c)[k] * batch.getGain();
                    clean = clean && std::isfinite(x) && std::fpclassify(x) != FP_SUBNORMAL;
                }
        }
        // An empty list is not sent, so without this the source could still hold this batch's
        // events in the next quiet one.
        fMidi->fEvents.clear();
        return clean;
    }

    /// Up to 11 events of this batch: note-ons, note-offs (both forms) and
    /// the granular sampler's controllers, into a list reserved up front.
    const SamplerTest::tEvents& randomEvents()
    {
        static constexpr int kControllers[] = {1, 2, 5, 71, 72, 73, 74, 75, 91, 92};
        // Clearing keeps the capacity. The list was made with 16 elements and at most 11 are
        // pushed, so filling it never allocates inside the counted scope.
        fEvents.clear();
        const int count = fDice.next(12);
        for (int i = 0; i < count; ++i)
        {
            // Kinds 0 and 2 are note-ons, 1 is a note-off and 3 a controller. A note-on that draws
            // velocity 0 is the second form of note-off.
            const int kind = fDice.next(4);
            const int status = kind == 1 ? 0x80 : kind == 3 ? 0xB0 : 0x90;
            const int data1 = kind == 3 ? kControllers[fDice.next(10)] : fDice.next(128);
            fEvents.push_back(midi(fDice.next(64), status | fDice.next(16), data1, fDice.next(128)));
        }
        return fEvents;
    }

    std::vector<std::shared_ptr<Block::iBlock>> fBlocks;
    Block::cAudioBatchBuffer fBatches[4];
    std::shared_ptr<StackTest::cNamedSampleManager> fManager = std::make_shared<StackTest::cNamedSampleManager>();
    std::unique_ptr<cSampleRowWriter> fRow;
    cEventDice fDice;
    SamplerTest::tEvents fEvents = SamplerTest::tEvents(16);
    const SamplerTest::tEvents fNone;
};

} // namespace

TEST_F(GeneratorBlocks, DenseMidiAndLongSilenceStayCleanWithoutAllocating)
{
    PEVREL_SINGLE_THREADED("the generators run on the test's thread alone");
    PevrelTest::DenormalsOn denormals;
    // These batches run before the allocation scope opens, so what the blocks allocate on first
    // use is not counted.
    for (int b = 0; b < 20; ++b)
        ASSERT_TRUE(runAll(randomEvents()));
    {
        PevrelTest::AllocationScope scope;
        for (int b = 0; b < 3000; ++b)
        {
            if (!runAll(randomEvents()))
                FAIL() << "batch " << b;
        }
        EXPECT_EQ(scope.count(), 0u);
    }
    // Every note released, then three minutes without MIDI.
    SamplerTest::tEvents offs;
    // The offs go out in two lists of 64, between the two allocation scopes, so growing the lists
    // does not count.
    for (int n = 0; n < 64; ++n)
        offs.push_back(midi(0, 0x80, n, 0));
    runAll(offs);
    offs.clear();
    for (int n = 64; n < 128; ++n)
        offs.push_back(midi(0, 0x80, n, 0));
    runAll(offs);
    PevrelTest::AllocationScope scope;
    // 7938000 frames / 64 gives 124031 batches. "Play" and "Gain" keep changing meanwhile, so only
    // the MIDI is silent.
    for (int b = 0; b < 3 * 60 * 44100 / 64; ++b)
        ASSERT_TRUE(runAll(fNone)) << b;
    EXPECT_EQ(scope.count(), 0u);
    // With no voice left, the synth's releases have run to their end within the checked batches.
    EXPECT_EQ(get("Syn_NumVoices"), 0.0f);
}
