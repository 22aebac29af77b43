#pragma once
// Per-batch timing for the audio block benchmarks: every batch is timed on
// its own (manual time) into a ring, and the counters "mean_ns" and "p99_ns"
// give the mean and the 99th percentile of those batch times.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <vector>

namespace PevrelBench {

/// Per-batch times in a ring; mean and 99th percentile as counters.
class cBatchTimes
{
public:
    cBatchTimes() { fNs.reserve(kCapacity); }

    template <class tWork>
    void time(benchmark::State& ioState, tWork&& iWork)
    {
        const auto start = std::chrono::steady_clock::now();
        iWork();
        const auto stop = std::chrono::steady_clock::now();
        const double seconds = std::chrono::duration<double>(stop - start).count();
        ioState.SetIterationTime(seconds);
        if (fNs.size() < kCapacity)
            fNs.push_back(seconds * 1e9);
        else
            fNs[fNext++ % kCapacity] = seconds * 1e9;
    }
    void report(benchmark::State& ioState)
    {
        if (fNs.empty())
            return;
        double sum = 0.0;
        for (double ns : fNs)
            sum += ns;
        const std::size_t at = fNs.size() * 99 / 100;
        std::nth_element(fNs.begin(), fNs.begin() + static_cast<std::ptrdiff_t>(at), fNs.end());
        ioState.counters["mean_ns"] = sum / static_cast<double>(fNs.size());
        ioState.counters["p99_ns"] = fNs[at];
    }

private:
    static constexpr std::size_t kCapacity = 1 << 18;
    std::vector<double> fNs;
    std::size_t fNext = 0;
};

} // namespace PevrelBench
