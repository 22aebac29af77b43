// Frame reads of 16- and 24-bit stereo WAV to float, from the same in-memory
// file, through TakAudioFiles::WAVReader and JUCE's WavAudioFormat reader.
// Bytes processed are the file's sample bytes.
#include "TakAudioFiles/TakAudioFiles.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

constexpr int kChannels = 2;
constexpr int kFrames = 44100 * 10;
constexpr int kBlock = 4096;

void put(std::vector<uint8_t>& ioBytes, uint32_t iValue, int iCount)
{
    for (int i = 0; i < iCount; ++i)
        ioBytes.push_back(uint8_t(iValue >> (8 * i)));
}

/// Appends a chunk tag's four characters (byte by byte: GCC 12 at -O3 takes
/// an initializer list inserted into an empty vector for an overflow).
void putTag(std::vector<uint8_t>& ioBytes, const char (&iTag)[5])
{
    for (int i = 0; i < 4; ++i)
        ioBytes.push_back(uint8_t(iTag[i]));
}

/// A stereo PCM WAV of kFrames frames of a ramp at the given width.
const std::vector<uint8_t>& wavFile(int iBits)
{
    static std::vector<uint8_t> files[5];
    std::vector<uint8_t>& file = files[iBits / 8];
    if (!file.empty())
        return file;
    const uint32_t blockAlign = uint32_t(iBits / 8 * kChannels);
    const uint32_t dataSize = blockAlign * kFrames;
    putTag(file, "RIFF");
    put(file, 4 + 24 + 8 + dataSize, 4);
    putTag(file, "WAVE");
    putTag(file, "fmt ");
    put(file, 16, 4);
    put(file, 1, 2);
    put(file, kChannels, 2);
    put(file, 44100, 4);
    put(file, 44100 * blockAlign, 4);
    put(file, blockAlign, 2);
    put(file, uint32_t(iBits), 2);
    putTag(file, "data");
    put(file, dataSize, 4);
    for (uint32_t i = 0; i < uint32_t(kFrames * kChannels); ++i)
        put(file, i * 2654435761u >> (32 - iBits), iBits / 8);
    return file;
}

void takWavToFloat(benchmark::State& ioState)
{
    const int bits = int(ioState.range(0));
    const std::vector<uint8_t>& file = wavFile(bits);
    TakAudioFiles::MemoryByteReader source(file.data(), file.size());
    TakAudioFiles::WAVReader reader(source);
    std::vector<float> block(size_t(kBlock) * kChannels);
    for (auto _ : ioState)
    {
        for (int first = 0; first < kFrames; first += kBlock)
            reader.readFloatFrames(first, std::min(kBlock, kFrames - first), block.data());
        benchmark::DoNotOptimize(block.data());
        benchmark::ClobberMemory();
    }
    ioState.SetBytesProcessed(int64_t(ioState.iterations()) * kFrames * kChannels * (bits / 8));
}

void juceWavToFloat(benchmark::State& ioState)
{
    const int bits = int(ioState.range(0));
    const std::vector<uint8_t>& file = wavFile(bits);
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader(
        format.createReaderFor(new juce::MemoryInputStream(file.data(), file.size(), false), true));
    if (reader == nullptr)
    {
        ioState.SkipWithError("JUCE could not open the file");
        return;
    }
    juce::AudioBuffer<float> block(kChannels, kBlock);
    for (auto _ : ioState)
    {
        for (int first = 0; first < kFrames; first += kBlock)
            reader->read(&block, 0, std::min(kBlock, kFrames - first), first, true, true);
        benchmark::DoNotOptimize(block.getReadPointer(0));
        benchmark::ClobberMemory();
    }
    ioState.SetBytesProcessed(int64_t(ioState.iterations()) * kFrames * kChannels * (bits / 8));
}

} // namespace

BENCHMARK(takWavToFloat)->Arg(16)->Arg(24)->Unit(benchmark::kMicrosecond);
BENCHMARK(juceWavToFloat)->Arg(16)->Arg(24)->Unit(benchmark::kMicrosecond);
