// What the demo instance costs around a stop into digital silence: 48 kHz,
// 64-frame host blocks, one second of the demo loop, then twenty seconds of
// zeros. Counters, in microseconds of this thread's CPU per host block:
// "playing" over the second of sound, "ringing" over the first half second
// after the stop (the tails ring out), "asleep" over the last five seconds,
// and "neverPlayed" over the same five seconds of an instance that only ever
// had zeros. "lastSoundAfterStop" is the time in seconds from the stop to the
// output's last sample that is not 0: where the graph went to sleep.
#include "DemoHost.h"

#include <benchmark/benchmark.h>

#include <ctime>

namespace {

constexpr double kStopRate = 48000.0;
constexpr int kStopBlock = 64;
constexpr int kBlocksPerSecond = 750; // 48000 / 64

double threadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

/// Microseconds per block of iBlocks blocks played (or zeros).
double microsecondsPerBlock(PevrelBench::cDemoHost& ioDemo, int iBlocks, bool iPlaying, int& ioLastLoud, int iFirst)
{
    const double start = threadSeconds();
    for (int b = 0; b < iBlocks; ++b)
    {
        ioDemo.playBlock(iPlaying);
        const juce::AudioBuffer<float>& out = ioDemo.buffer();
        for (int c = 0; c < out.getNumChannels(); ++c)
            for (int i = 0; i < kStopBlock; ++i)
                if (out.getSample(c, i) != 0.0f)
                    ioLastLoud = (iFirst + b) * kStopBlock + i;
    }
    return (threadSeconds() - start) * 1e6 / iBlocks;
}

void BM_DemoAfterAStop(benchmark::State& ioState)
{
    double playing = 0.0;
    double ringing = 0.0;
    double asleep = 0.0;
    double neverPlayed = 0.0;
    double lastSound = 0.0;
    for (auto _ : ioState)
    {
        int ignored = 0;
        {
            PevrelBench::cDemoHost quiet(kStopRate, kStopBlock);
            if (!quiet.started())
            {
                ioState.SkipWithError("the demo instance did not start");
                return;
            }
            microsecondsPerBlock(quiet, 15 * kBlocksPerSecond, false, ignored, 0);
            neverPlayed += microsecondsPerBlock(quiet, 5 * kBlocksPerSecond, false, ignored, 0);
        }
        PevrelBench::cDemoHost demo(kStopRate, kStopBlock);
        if (!demo.started())
        {
            ioState.SkipWithError("the demo instance did not start");
            return;
        }
        int lastLoud = 0;
        int block = 0;
        playing += microsecondsPerBlock(demo, kBlocksPerSecond, true, lastLoud, block);
        block += kBlocksPerSecond;
        ringing += microsecondsPerBlock(demo, kBlocksPerSecond / 2, false, lastLoud, block);
        block += kBlocksPerSecond / 2;
        microsecondsPerBlock(demo, 29 * kBlocksPerSecond / 2, false, lastLoud, block);
        block += 29 * kBlocksPerSecond / 2;
        asleep += microsecondsPerBlock(demo, 5 * kBlocksPerSecond, false, lastLoud, block);
        lastSound += static_cast<double>(lastLoud - kBlocksPerSecond * kStopBlock) / kStopRate;
    }
    const auto perRun = [&](double iValue) { return benchmark::Counter(iValue, benchmark::Counter::kAvgIterations); };
    ioState.counters["playing"] = perRun(playing);
    ioState.counters["ringing"] = perRun(ringing);
    ioState.counters["asleep"] = perRun(asleep);
    ioState.counters["neverPlayed"] = perRun(neverPlayed);
    ioState.counters["lastSoundAfterStop"] = perRun(lastSound);
}

} // namespace

BENCHMARK(BM_DemoAfterAStop)->Unit(benchmark::kMillisecond)->Iterations(3);
