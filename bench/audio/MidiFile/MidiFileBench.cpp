// MB/s of reading and writing a Standard MIDI File of 8 tracks x 5000 events
// (running status, a few meta events per track) as bytes and as hex text,
// beside juce::MidiFile reading and writing the same bytes (bytes per second
// are the file's byte size either way; hex text is twice as many characters).
//
// Not like for like: JUCE keeps meta events and builds MidiMessage objects
// with double time stamps and matched note pairs; ours keeps channel events
// in 8-byte records.
#include <benchmark/benchmark.h>

#include <vector>

#include "MidiFile/MidiFile.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace {

cMidiFile sampleFile()
{
    cMidiFile file;
    file.fDivision = 960;
    file.fTracks.resize(8);
    for (size_t t = 0; t < file.fTracks.size(); ++t)
    {
        cMidiTrack& track = file.fTracks[t];
        track.setName("Track");
        for (int i = 0; i < 5000; ++i)
            track.fEvents.push_back({i % 3 == 0 ? 0 : 120, static_cast<uint8_t>((i % 2 ? 0x80 : 0x90) | t),
                                     static_cast<uint8_t>(36 + i % 40), static_cast<uint8_t>(i % 2 ? 0 : 100), 0});
        track.fEndPadding = 960;
    }
    return file;
}

const std::vector<uint8_t>& sampleBytes()
{
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> out;
        cMidiParserWriteStreamMem sink(out);
        writeMidiFile(sampleFile(), &sink);
        return out;
    }();
    return bytes;
}

void BM_SmfReadBytes_Pevrel(benchmark::State& ioState)
{
    const std::vector<uint8_t>& bytes = sampleBytes();
    for (auto _ : ioState)
    {
        cMidiFile file;
        cMidiParserReadStreamMem source(bytes.data(), static_cast<uint32_t>(bytes.size()));
        benchmark::DoNotOptimize(readMidiFile(file, source));
    }
    ioState.SetBytesProcessed(static_cast<int64_t>(ioState.iterations() * bytes.size()));
}
BENCHMARK(BM_SmfReadBytes_Pevrel);

void BM_SmfReadHex_Pevrel(benchmark::State& ioState)
{
    const std::vector<uint8_t>& bytes = sampleBytes();
    std::vector<char> text;
    cMidiParserWriteTextMem sink(text);
    for (const uint8_t byte : bytes)
        sink.writeByte(byte);
    text.push_back(0);
    for (auto _ : ioState)
    {
        cMidiFile file;
        cMidiParserReadTextMem source(text.data());
        benchmark::DoNotOptimize(readMidiFile(file, source));
    }
    ioState.SetBytesProcessed(static_cast<int64_t>(ioState.iterations() * bytes.size()));
}
BENCHMARK(BM_SmfReadHex_Pevrel);

void BM_SmfReadBytes_Juce(benchmark::State& ioState)
{
    const std::vector<uint8_t>& bytes = sampleBytes();
    for (auto _ : ioState)
    {
        juce::MemoryInputStream stream(bytes.data(), bytes.size(), false);
        juce::MidiFile file;
        benchmark::DoNotOptimize(file.readFrom(stream, false));
    }
    ioState.SetBytesProcessed(static_cast<int64_t>(ioState.iterations() * bytes.size()));
}
BENCHMARK(BM_SmfReadBytes_Juce);

void BM_SmfWriteBytes_Pevrel(benchmark::State& ioState)
{
    const cMidiFile file = sampleFile();
    std::vector<uint8_t> out;
    for (auto _ : ioState)
    {
        out.clear();
        cMidiParserWriteStreamMem sink(out);
        writeMidiFile(file, &sink);
        benchmark::DoNotOptimize(out.data());
    }
    ioState.SetBytesProcessed(static_cast<int64_t>(ioState.iterations() * sampleBytes().size()));
}
BENCHMARK(BM_SmfWriteBytes_Pevrel);

void BM_SmfWriteHex_Pevrel(benchmark::State& ioState)
{
    const cMidiFile file = sampleFile();
    std::vector<char> out;
    for (auto _ : ioState)
    {
        out.clear();
        cMidiParserWriteTextMem sink(out);
        writeMidiFile(file, &sink);
        benchmark::DoNotOptimize(out.data());
    }
    ioState.SetBytesProcessed(static_cast<int64_t>(ioState.iterations() * sampleBytes().size()));
}
BENCHMARK(BM_SmfWriteHex_Pevrel);

void BM_SmfWriteBytes_Juce(benchmark::State& ioState)
{
    const std::vector<uint8_t>& bytes = sampleBytes();
    juce::MemoryInputStream stream(bytes.data(), bytes.size(), false);
    juce::MidiFile file;
    file.readFrom(stream, false);
    for (auto _ : ioState)
    {
        juce::MemoryOutputStream out(bytes.size() + 1024);
        file.writeTo(out, 1);
        benchmark::DoNotOptimize(out.getData());
    }
    ioState.SetBytesProcessed(static_cast<int64_t>(ioState.iterations() * bytes.size()));
}
BENCHMARK(BM_SmfWriteBytes_Juce);

} // namespace
