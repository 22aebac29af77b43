// What a resonator costs after a stop into digital silence, run as the graph
// runs it: a batch at a time while it rings out, none once a batch went out
// silent (its consumer stops pulling it until a sound wakes it). 48 kHz, one
// second of a 200 Hz sine at -6 dBFS (200 cycles: it ends at a zero crossing,
// as the stop tests' bursts), then ten seconds of silence. Counters, in
// microseconds of this thread's CPU per 64-frame batch of silence: "ringing"
// over the first half second after the stop, "asleep" over the last five
// seconds, "neverPlayed" over five seconds of a block that only ever had
// silence; "lastSoundAfterStop" is the time in seconds from the stop to the
// last batch that did not go out silent.
//
// The resonator network at decay 1, whose loops' damping lets them die away
// (it used to count its ring-out down from INT_MAX and ran on for ever); the
// single resonator at decay 1 without damping, whose loop holds the sound
// and rings on, as it should; the network at decay 0.8 beside them.
#include <benchmark/benchmark.h>

#include <cmath>
#include <ctime>
#include <string>

#include "EffectBenchSupport.h"

namespace {

using namespace EffectBench;

constexpr double kStopRate = 48000.0;
constexpr int kBatchesPerSecond = 750; // 48000 / 64

const sBlockCase kStopCases[] = {
    {"ResoXDecay1", "cResoX", "", {{"Enable", 1}, {"Decay", 1}, {"Level", 0.8f}, {"StereoMode", 1}, {"DualMono", 1}},
     "", {}},
    {"Reso1Decay1Undamped", "cReso1", "", {{"Enable", 1}, {"Decay", 1}, {"Dampen", 0}, {"Level", 0.7f}}, "", {}},
    {"ResoXDecay08", "cResoX", "", {{"Enable", 1}, {"Decay", 0.8f}, {"Level", 0.8f}}, "", {}},
};

double threadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

/// Microseconds per batch of iBatches batches of silence, pulled until one
/// goes out silent; ioLastLoud is the last batch (counted from iFirst) that
/// did not, ioAsleep whether the block sleeps.
double silenceMicroseconds(cBlockRig& ioRig, int iBatches, int iFirst, int& ioLastLoud, bool& ioAsleep)
{
    const double start = threadSeconds();
    for (int b = 0; b < iBatches; ++b)
    {
        if (ioAsleep)
            continue;
        ioAsleep = ioRig.processSilence();
        if (!ioAsleep)
            ioLastLoud = iFirst + b;
        benchmark::DoNotOptimize(ioRig.output());
    }
    return (threadSeconds() - start) * 1e6 / iBatches;
}

void BM_ResonatorAfterAStop(benchmark::State& ioState, const sBlockCase* iCase)
{
    double ringing = 0.0;
    double asleep = 0.0;
    double neverPlayed = 0.0;
    double lastSound = 0.0;
    for (auto _ : ioState)
    {
        {
            cBlockRig quiet(iCase->fClass, iCase->fDefaultArguments, iCase->fDefaults, kStopRate);
            bool sleeping = false;
            int ignored = 0;
            silenceMicroseconds(quiet, 5 * kBatchesPerSecond, 0, ignored, sleeping);
            neverPlayed += silenceMicroseconds(quiet, 5 * kBatchesPerSecond, 0, ignored, sleeping);
        }
        cBlockRig rig(iCase->fClass, iCase->fDefaultArguments, iCase->fDefaults, kStopRate);
        for (int b = 0; b < kBatchesPerSecond; ++b)
            rig.processSound([](int, int iFrame) {
                return static_cast<float>(0.5011872336272722 * std::sin(6.283185307179586 * 200.0 * iFrame / kStopRate));
            });
        bool sleeping = false;
        int lastLoud = -1;
        ringing += silenceMicroseconds(rig, kBatchesPerSecond / 2, 0, lastLoud, sleeping);
        silenceMicroseconds(rig, 9 * kBatchesPerSecond / 2, kBatchesPerSecond / 2, lastLoud, sleeping);
        asleep += silenceMicroseconds(rig, 5 * kBatchesPerSecond, 5 * kBatchesPerSecond, lastLoud, sleeping);
        lastSound += static_cast<double>((lastLoud + 1) * kFrames) / kStopRate;
    }
    const auto perRun = [&](double iValue) { return benchmark::Counter(iValue, benchmark::Counter::kAvgIterations); };
    ioState.counters["ringing"] = perRun(ringing);
    ioState.counters["asleep"] = perRun(asleep);
    ioState.counters["neverPlayed"] = perRun(neverPlayed);
    ioState.counters["lastSoundAfterStop"] = perRun(lastSound);
}

bool registerStopBenchmarks()
{
    for (const sBlockCase& c : kStopCases)
        benchmark::RegisterBenchmark((std::string("BM_ResonatorAfterAStop/") + c.fName).c_str(), BM_ResonatorAfterAStop,
                                     &c)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(3);
    return true;
}

const bool kStopRegistered = registerStopBenchmarks();

} // namespace
