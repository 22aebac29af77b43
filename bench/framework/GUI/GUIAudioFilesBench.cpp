// The audio-file script functions from the editor's script state (unit: ms
// per call):
// - loadWavFile of a 10 s stereo 16-bit file at 44.1 kHz, decoded each time
//   (the resource cache is emptied between calls, outside the timing);
// - spliceLoop of a 4-bar loop at 120 bpm (8 s stereo, a hit on every
//   eighth note) with 256 segments: decoding, the mono mix, the transient
//   analysis and the table text.
// The window runs over a product of our own whose "GUIBoot.lua" does nothing.
// No JUCE counterpart: the decoding is the project's own reader behind the
// resource cache.
#include <benchmark/benchmark.h>

#include "../../support/BenchWindow.h"

#include <cmath>
#include <cstdint>
#include <fstream>
#include <memory>
#include <vector>

namespace {

/// A stereo 16-bit RIFF WAVE file of the samples.
void writeWav16(const std::filesystem::path& iPath, const std::vector<float>& iInterleaved, int iRate)
{
    std::ofstream out(iPath, std::ios::binary);
    auto le = [&out](uint32_t iValue, int iBytes) {
        for (int i = 0; i < iBytes; ++i)
            out.put(static_cast<char>((iValue >> (8 * i)) & 0xFF));
    };
    const uint32_t dataBytes = static_cast<uint32_t>(iInterleaved.size() * 2);
    out << "RIFF";
    le(36 + dataBytes, 4);
    out << "WAVEfmt ";
    le(16, 4);
    le(1, 2);
    le(2, 2);
    le(static_cast<uint32_t>(iRate), 4);
    le(static_cast<uint32_t>(iRate) * 4, 4);
    le(4, 2);
    le(16, 2);
    out << "data";
    le(dataBytes, 4);
    for (const float sample : iInterleaved)
        le(static_cast<uint32_t>(static_cast<int32_t>(std::lround(sample * 32767.0f))) & 0xFFFF, 2);
}

/// The window with the two files in "app/bench" and the spliceLoop objects.
std::unique_ptr<PevrelBench::cBenchWindow> makeAudioFilesWindow()
{
    return std::make_unique<PevrelBench::cBenchWindow>(
        [](const std::filesystem::path& iApp) {
            std::filesystem::create_directories(iApp / "bench");
            constexpr int kRate = 44100;
            std::vector<float> tone(static_cast<size_t>(10 * kRate * 2));
            for (size_t i = 0; i < tone.size(); ++i)
                tone[i] = 0.5f * std::sin(static_cast<float>(i / 2) * 0.0627f);
            writeWav16(iApp / "bench/tone.wav", tone, kRate);
            // 4 bars at 120 bpm: 8 s, a decaying hit every eighth note.
            std::vector<float> loop(static_cast<size_t>(8 * kRate * 2), 0.0f);
            const int eighth = kRate / 4;
            for (int hit = 0; hit < 32; ++hit)
                for (int i = 0; i < eighth; ++i)
                {
                    const float pitch = 0.2f + 0.05f * static_cast<float>(hit % 4);
                    const float v = 0.8f * std::sin(static_cast<float>(i) * pitch) *
                                    std::exp(-static_cast<float>(i) / 900.0f);
                    const size_t frame = static_cast<size_t>(hit * eighth + i);
                    loop[frame * 2] = v;
                    loop[frame * 2 + 1] = v * 0.7f;
                }
            writeWav16(iApp / "bench/loop.wav", loop, kRate);
        },
        [](Model::iStore& ioModel) {
            for (const char* name : {"Recs", "CurveA", "CurveB"})
                ioModel.create(name, Model::kTypeString);
        });
}

void BM_LoadWavFile_10sStereo(benchmark::State& ioState)
{
    auto window = makeAudioFilesWindow();
    for (auto _ : ioState)
    {
        ioState.PauseTiming();
        getPevrelGlobals()->purgeResources(100);
        ioState.ResumeTiming();
        window->lua().doString("slot = cppProc.loadWavFile('app', 'bench/tone.wav', false)", "");
    }
}
BENCHMARK(BM_LoadWavFile_10sStereo)->Unit(benchmark::kMillisecond);

void BM_SpliceLoop_4Bars(benchmark::State& ioState)
{
    auto window = makeAudioFilesWindow();
    for (auto _ : ioState)
        window->lua().doString("text, frames = cppProc.spliceLoop('app', 'bench/loop.wav', false, 256, 'Recs', "
                              "'CurveA', 'CurveB', 0.5, 0.5, 0.5)",
                              "");
}
BENCHMARK(BM_SpliceLoop_4Bars)->Unit(benchmark::kMillisecond);

} // namespace
