// Sample sources: LoadWavSample reading a whole 10 s stereo WAV from memory
// (bytes processed are the file's sample bytes), beside JUCE's WAV reader
// reading the same file whole into one buffer; and the nanoseconds of one
// 64-frame read of each source kind, sweeping through the sample.
// Not like for like: LoadWavSample also allocates and splits the channels
// into two vectors, JUCE reads into a buffer allocated once outside the loop.
#include "SamplePlayback/SampleSources.h"
#include "TakAudioFiles/TakAudioFiles.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <vector>

namespace {

constexpr int kChannels = 2;
constexpr int kFrames = 44100 * 10;

/// A stereo PCM WAV of kFrames frames of noise at the given width, written by JUCE.
const juce::MemoryBlock& wavFile(int iBits)
{
    static juce::MemoryBlock files[4];
    juce::MemoryBlock& file = files[iBits / 8 - 1];
    if (file.getSize() != 0)
        return file;
    juce::AudioBuffer<float> audio(kChannels, kFrames);
    juce::Random random(7);
    for (int c = 0; c < kChannels; ++c)
        for (int i = 0; i < kFrames; ++i)
            audio.setSample(c, i, random.nextFloat() * 2.0f - 1.0f);
    auto* stream = new juce::MemoryOutputStream(file, false);
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatWriter> writer(format.createWriterFor(stream, 44100.0, kChannels, iBits, {}, 0));
    writer->writeFromAudioSampleBuffer(audio, 0, kFrames);
    writer.reset();  // flushes the header into the block
    return file;
}

void BM_LoadWavSample_Pevrel(benchmark::State& ioState)
{
    const int bits = int(ioState.range(0));
    const juce::MemoryBlock& file = wavFile(bits);
    for (auto _ : ioState)
    {
        TakAudioFiles::MemoryByteReader source(file.getData(), file.getSize());
        TakAudioFiles::WAVReader reader(source);
        auto sample = LoadWavSample(reader, file.getSize());
        benchmark::DoNotOptimize(sample.get());
    }
    ioState.SetBytesProcessed(int64_t(ioState.iterations()) * kFrames * kChannels * (bits / 8));
}

void BM_LoadWavSample_JuceWholeRead(benchmark::State& ioState)
{
    const int bits = int(ioState.range(0));
    const juce::MemoryBlock& file = wavFile(bits);
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader(
        format.createReaderFor(new juce::MemoryInputStream(file, false), true));
    juce::AudioBuffer<float> whole(kChannels, kFrames);
    for (auto _ : ioState)
    {
        reader->read(&whole, 0, kFrames, 0, true, true);
        benchmark::DoNotOptimize(whole.getReadPointer(0));
        benchmark::ClobberMemory();
    }
    ioState.SetBytesProcessed(int64_t(ioState.iterations()) * kFrames * kChannels * (bits / 8));
}

/// The sources read by the 64-frame benchmark: 0 raw, 1 spliced, 2 looped.
void BM_Read64(benchmark::State& ioState)
{
    auto channel = std::make_shared<std::vector<float>>(size_t(kFrames), 0.25f);
    cAERawSample a(44100.0f, channel, std::make_shared<std::vector<float>>(*channel));
    cAERawSample b(44100.0f, channel, channel);
    cAESplicedSample spliced(a, kFrames / 2, b, 1000);
    cAELoopedSample looped(a, 1000, 1000 + 44100);
    iAESampleDataSupplier* sources[] = {&a, &spliced, &looped};
    iAESampleDataSupplier& source = *sources[ioState.range(0)];
    float left[64], right[64];
    int32_t position = 0;
    for (auto _ : ioState)
    {
        position += source.ReadStereo(position, 64, left, right);
        if (position >= kFrames)
            position = 0;
        benchmark::DoNotOptimize(left);
        benchmark::DoNotOptimize(right);
    }
}

} // namespace

BENCHMARK(BM_LoadWavSample_Pevrel)->Arg(16)->Arg(24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadWavSample_JuceWholeRead)->Arg(16)->Arg(24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read64)->ArgName("raw0_spliced1_looped2")->DenseRange(0, 2);
