// ns per call of toSequencerData on a file of 10,000 events in 4 tracks at
// division 96 (every event converted to 1920 ticks per quarter note, the
// merged list stably sorted, the length rounded); beside it the same events
// put into a juce::MidiMessageSequence and sorted by time (not like for like:
// no tick conversion, no note-on ordering, no length).
#include <benchmark/benchmark.h>

#include "PevrelMIDIUtils/MidiDataForms.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace {

cMidiFile tenThousand()
{
    cMidiFile file;
    file.fDivision = 96;
    file.fTracks.resize(4);
    for (size_t t = 0; t < file.fTracks.size(); ++t)
        for (int i = 0; i < 2500; ++i)
            file.fTracks[t].fEvents.push_back({i % 4 == 0 ? 0 : 12, static_cast<uint8_t>(i % 5 == 0 ? 0xB0 : 0x90),
                                               static_cast<uint8_t>(36 + (i * 7) % 40),
                                               static_cast<uint8_t>(1 + i % 127), 0});
    return file;
}

void BM_ToSequencerData10000_Pevrel(benchmark::State& ioState)
{
    const cMidiFile file = tenThousand();
    cKWSequencerData data;
    for (auto _ : ioState)
    {
        toSequencerData(file, data);
        benchmark::DoNotOptimize(data.fEvents.data());
    }
    ioState.SetItemsProcessed(ioState.iterations() * 10000);
}
BENCHMARK(BM_ToSequencerData10000_Pevrel);

void BM_Sort10000_JuceSequence(benchmark::State& ioState)
{
    const cMidiFile file = tenThousand();
    for (auto _ : ioState)
    {
        juce::MidiMessageSequence sequence;
        for (const cMidiTrack& track : file.fTracks)
        {
            double now = 0;
            for (const PlugWrap::cMidiEvent& e : track.fEvents)
            {
                now += e.fTime * 20.0;
                sequence.addEvent(juce::MidiMessage(e.fStatus, e.fData1, e.fData2, now));
            }
        }
        sequence.sort();
        benchmark::DoNotOptimize(sequence.getNumEvents());
    }
    ioState.SetItemsProcessed(ioState.iterations() * 10000);
}
BENCHMARK(BM_Sort10000_JuceSequence);

} // namespace
