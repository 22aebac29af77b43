// The MIDI player feeding the basic sampler: a looped sequence at 120 bpm
// starts voices at the offsets the player's tick clock predicts.
#include "BasicSamplerTestSupport.h"

#include <cstdint>

#include "BlockMidiProcessing/MidiBlocks.h"
#include "BlockMidiProcessing/MidiPlayerBlock.h"
#include "LogUtils/Trace.h"

namespace {

using namespace BasicSamplerTest;

TEST_F(BasicSamplerGraph, APlayedSequenceStartsVoicesWhereItsTimingPredicts)
{
    TraceDetail::cSilentTraceConsole silent;
    // The console is a local object, so the pointer is reset at the end of the test, before the
    // object goes. The checks in between are EXPECTs, which do not return early past that reset.
    TraceDetail::setTraceConsole(&silent);
    Block::registerMidiBlocks(fFactory);
    for (const char* key : {"HostTempo", "HostIsPlaying", "HostResyncPosition", "HostPosition",
                            "HostFirstBeatOffset", "TimeStamp"})
        set(key, 0.0f);
    set("HostTempo", 120.0f);
    set("L_LengthPPQ", 3840.0f);
    set("BS_VelToVolDynamic", 0.0f);
    build(2, 8, 44100.0f);
    // The player in place of the test source: looped, notes at 0 and 1920.
    fRoot->addBlock("player", fFactory.create(info("player", "cMidiPlayer", "", "L_")));
    fRoot->connect("player.outMidi", "bs.inMidi");
    prepare(44100.0f);
    // The times are player ticks here, not frames in a batch.
    const std::vector<PlugWrap::cMidiEvent> sequence = {midi(0, 0x90, 36, 100), midi(1920, 0x90, 38, 90)};
    fStore->setString(fStore->nameToId("L_Events_1"), reinterpret_cast<const char*>(sequence.data()),
                      static_cast<int32_t>(sequence.size() * sizeof(PlugWrap::cMidiEvent)));
    // At a rate of one, 20000 frames end before the next note, 1920 ticks or 22050 frames later,
    // so each start is a clean step up from silence.
    const cSampleRowWriter row({dc(20000), dc(20000)});
    loadSlot(1, 36, row);
    loadSlot(2, 38, row);
    setSlot(1, "SampleFadeOut", 0.0f);
    setSlot(2, "SampleFadeOut", 0.0f);
    set("L_Play", 1.0f);

    // Whole ticks per batch with the fraction carried, as the player counts.
    const double step = 64.0 / 44100.0 * 120.0 * 32.0;
    double fraction = 0.0;
    int64_t start = 0;
    int checked = 0;
    double lastLevel = 0.0;
    for (int b = 0; b < 2200; ++b)
    {
        // A batch is about 5.573 ticks: the first counts 5 and carries 0.573, the second reaches
        // 6.146 and counts 6.
        const double x = step + fraction;
        const int64_t ticks = static_cast<int64_t>(std::floor(x));
        fraction = x - std::floor(x);
        const int64_t end = start + ticks;
        int expectedOffset = -1;
        // Both ends are included because a batch can straddle the loop point. From tick 3838 to
        // 3844, the note at 3840 is found only in loop 1, at frame 64 / 6 * 2, cut to 21.
        for (int64_t loop = start / 3840; loop <= end / 3840; ++loop)
            for (int64_t time : {int64_t{0}, int64_t{1920}})
            {
                const int64_t at = loop * 3840 + time;
                if (at >= start && at < end)
                    expectedOffset = static_cast<int>(64.0 / static_cast<double>(ticks) * (at - start));
            }
        run();
        const tFrames& batch = fBatches.back();
        if (expectedOffset >= 0)
        {
            SCOPED_TRACE(testing::Message() << "batch " << b << ", offset " << expectedOffset);
            // A start on frame 0 has its previous frame in the batch before.
            const double before = expectedOffset == 0 ? lastLevel : batch[expectedOffset - 1][0];
            EXPECT_NEAR(batch[expectedOffset][0] - before, 1.0, 1e-5);
            ++checked;
        }
        lastLevel = batch.back()[0];
        start = end;
    }
    // 2200 batches cover about 12260 ticks, in which seven notes fall due. The minimum keeps the
    // test from passing with hardly any start compared.
    EXPECT_GE(checked, 6);
    TraceDetail::setTraceConsole(nullptr);
}

} // namespace
