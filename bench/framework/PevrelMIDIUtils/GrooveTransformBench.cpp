// ms per groove transform of a drum loop of 2,000 and 10,000 events spread
// over 16 bars of 4/4, with a grid insert of kick and hi-hat, quantize,
// swing, velocity shaping, the mixer and the bar count to 32 bars (every
// event copied once), then both humanizers.
// BM_GrooveTransformWorstCase: what a script can ask for at most, speed 1e9
// with every grid insert at 65535 over the 2,000-event loop, so the list
// stretches to the event limit and the merge of repeats meets tens of
// thousands of events at equal times.
// BM_GrooveTransformVelocityFilter: a two-note loop stretched by every grid
// insert to the event limit, then the velocity filter at 0.5 to 1, which
// removes most of the grid's notes (each with its note-off) in the main loop;
// with the mixer's kick copies as well in BM_GrooveTransformFilterAndKickCopies
// at speed 2, where every copy lands behind the loop.
#include <benchmark/benchmark.h>

#include "PevrelMIDIUtils/GrooveTransform.h"

namespace {

std::vector<PlugWrap::cMidiEvent> loop(int iEvents)
{
    std::vector<PlugWrap::cMidiEvent> events;
    const int32_t length = 16 * 7680;
    for (int i = 0; i < iEvents / 2; ++i)
    {
        const int32_t time = static_cast<int32_t>(static_cast<int64_t>(i) * length / (iEvents / 2));
        const auto note = static_cast<uint8_t>(36 + (i * 5) % 30);
        events.push_back({time, 0x99, note, static_cast<uint8_t>(20 + i % 100)});
        events.push_back({time + 30, 0x89, note, 64});
    }
    return events;
}

void BM_GrooveTransform(benchmark::State& ioState)
{
    const std::vector<PlugWrap::cMidiEvent> input = loop(static_cast<int>(ioState.range(0)));
    tGrooveParams params = grooveParamDefaults();
    params[kGrooveEnable] = 1.0f;
    params[kGrooveGridInsert + 0] = 0x1111;
    params[kGrooveGridInsert + 3] = 0xFFFF;
    params[kGrooveQuantizeEnable] = 1.0f;
    params[kGrooveQuantizeAmount] = 0.5f;
    params[kGrooveSwingEnable] = 1.0f;
    params[kGrooveSwingAmount] = 0.7f;
    params[kGrooveVelocityIntensity] = 0.7f;
    params[kGrooveMixerEnable] = 1.0f;
    params[kGrooveMixerTrans + 3] = 1.0f;
    params[kGrooveMixerAmount + 4] = 0.7f;
    params[kGrooveBarCount] = 1.0f;
    params[kGrooveHumanizeVelEnable] = 1.0f;
    params[kGrooveHumanizeVel] = 0.5f;
    params[kGrooveHumanizePosEnable] = 1.0f;
    params[kGrooveHumanizePos] = 0.3f;
    for (auto _ : ioState)
    {
        std::vector<PlugWrap::cMidiEvent> events = input;
        float length = 16 * 7680.0f;
        FilterAndUpdate(length, events, params, 4, 4);
        benchmark::DoNotOptimize(events.data());
    }
    ioState.SetItemsProcessed(ioState.iterations() * ioState.range(0));
}
BENCHMARK(BM_GrooveTransform)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_GrooveTransformWorstCase(benchmark::State& ioState)
{
    const std::vector<PlugWrap::cMidiEvent> input = loop(2000);
    tGrooveParams params = grooveParamDefaults();
    params[kGrooveEnable] = 1.0f;
    params[kGrooveSpeed] = 1e9f;
    for (int k = 0; k < 6; ++k)
        params[static_cast<size_t>(kGrooveGridInsert + k)] = 65535.0f;
    size_t events = 0;
    for (auto _ : ioState)
    {
        std::vector<PlugWrap::cMidiEvent> list = input;
        float length = 16 * 7680.0f;
        FilterAndUpdate(length, list, params, 4, 4);
        events = list.size();
        benchmark::DoNotOptimize(list.data());
    }
    ioState.counters["events"] = static_cast<double>(events);
}
BENCHMARK(BM_GrooveTransformWorstCase)->Unit(benchmark::kMillisecond);

/// The grid filled to the event limit, the velocity filter on; iSet adds
/// the case's own parameters.
void runFilteredGrid(benchmark::State& ioState, void (*iSet)(tGrooveParams&))
{
    const std::vector<PlugWrap::cMidiEvent> input = {{0, 0x99, 36, 100}, {30, 0x89, 36, 64}};
    tGrooveParams params = grooveParamDefaults();
    params[kGrooveEnable] = 1.0f;
    for (int k = 0; k < 6; ++k)
        params[static_cast<size_t>(kGrooveGridInsert + k)] = 65535.0f;
    params[kGrooveFilterByVelEnable] = 1.0f;
    params[kGrooveFilterByVelLow] = 0.5f;
    iSet(params);
    size_t events = 0;
    for (auto _ : ioState)
    {
        std::vector<PlugWrap::cMidiEvent> list = input;
        float length = 1e12f;
        FilterAndUpdate(length, list, params, 4, 4);
        events = list.size();
        benchmark::DoNotOptimize(list.data());
    }
    ioState.counters["events"] = static_cast<double>(events);
}

void BM_GrooveTransformVelocityFilter(benchmark::State& ioState)
{
    runFilteredGrid(ioState, [](tGrooveParams&) {});
}
BENCHMARK(BM_GrooveTransformVelocityFilter)->Unit(benchmark::kMillisecond);

void BM_GrooveTransformMixerRemovesRenamedHiHats(benchmark::State& ioState)
{
    runFilteredGrid(ioState, [](tGrooveParams& ioParams) {
        ioParams[kGrooveFilterByVelEnable] = 0.0f;
        ioParams[kGrooveMixerEnable] = 1.0f;
        ioParams[kGrooveMixerTrans + 3] = 7.0f;
        ioParams[kGrooveMixerAmount + 3] = 0.0f;
    });
}
BENCHMARK(BM_GrooveTransformMixerRemovesRenamedHiHats)->Unit(benchmark::kMillisecond);

void BM_GrooveTransformFilterAndKickCopies(benchmark::State& ioState)
{
    runFilteredGrid(ioState, [](tGrooveParams& ioParams) {
        ioParams[kGrooveFilterByVelLow] = 0.3f;
        ioParams[kGrooveSpeed] = 1.0f;
        ioParams[kGrooveMixerEnable] = 1.0f;
        ioParams[kGrooveMixerTrans + 5] = 1.0f;
    });
}
BENCHMARK(BM_GrooveTransformFilterAndKickCopies)->Unit(benchmark::kMillisecond);

} // namespace
