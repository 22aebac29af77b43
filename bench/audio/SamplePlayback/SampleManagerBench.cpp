// The sample manager's producer and loader costs:
// - BM_PushJobs / BM_PushRequest: ns of one push (one 32-byte job, or one
//   unload request) while the loader runs, alone (arg 0) or beside 3 more
//   producers pushing without pause (arg 3). Counters "p50_ns" and
//   "p99.9_ns" of the single pushes; each time includes about 20 ns of clock
//   reads. The others push once a microsecond each. With them the tail
//   shows the ring's ordered publish:
//   a producer preempted between reserving and publishing holds up every
//   producer that reserved after it.
// - BM_PreemptionLatency: µs from pushing a priority-1 job until the loader
//   calls it, while a priority-4 job takes 200 µs per RunLoadJob call. Each
//   push comes just as such a call begins: the wait for one whole call.
// - BM_Registrations: resources registered per second by the scan over a
//   catalog of 10,000 samples, each with a ".pre" sibling. Arg 0: ".zvac"
//   entries (name, keys, prefix look-up; no file is read); arg 1: ".wav"
//   entries of a 44-byte WAV without frames (only its header is parsed).
// The WAV read and 64-frame read figures are in SampleSourcesBench.cpp.
#include "SamplePlayback/SampleManager.h"

#include "../../../tests/audio/SamplePlayback/QuietSource.h"

#include "StringUtils/StringUtils.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

using tClock = std::chrono::steady_clock;

/// A source whose jobs are done at once, or after fSpinMicroseconds of work.
class cBenchSource : public SampleTest::cQuietSource
{
public:
    cBenchSource() : cQuietSource("bench") {}
    int32_t RunLoadJob(const cAESampleLoadJob& iJob, int32_t iProgress) override
    {
        if (fSpinMicroseconds > 0)
        {
            const auto until = tClock::now() + std::chrono::microseconds(fSpinMicroseconds);
            while (tClock::now() < until)
            {
            }
            return iProgress + 1;
        }
        fRanAt.store(tClock::now().time_since_epoch().count());
        fRanBlock.store(iJob.fFirstBlock);
        return iJob.fBlockCount;
    }
    int fSpinMicroseconds = 0;
    std::atomic<int64_t> fRanAt{0};
    std::atomic<int32_t> fRanBlock{-1};
    std::atomic<uint32_t> fTicket{0};
};

/// Times of single operations; their median and 99.9th percentile.
class cSingleTimes
{
public:
    cSingleTimes() { fNs.reserve(1 << 20); }
    void add(tClock::duration iTime)
    {
        if (fNs.size() < fNs.capacity())
            fNs.push_back(std::chrono::duration<double, std::nano>(iTime).count());
    }
    void report(benchmark::State& ioState, double iScale, const char* iUnit)
    {
        if (fNs.empty())
            return;
        std::sort(fNs.begin(), fNs.end());
        ioState.counters[std::string("p50_") + iUnit] = fNs[fNs.size() / 2] * iScale;
        ioState.counters[std::string("p99.9_") + iUnit] = fNs[fNs.size() * 999 / 1000] * iScale;
    }

private:
    std::vector<double> fNs;
};

/// Producers that push once a microsecond each (busy in between) until
/// destroyed: contention on the ring without filling it.
class cBackgroundProducers
{
public:
    template <class tPush>
    cBackgroundProducers(int iCount, tPush iPush)
    {
        for (int i = 0; i < iCount; ++i)
            fThreads.emplace_back([this, iPush]() mutable {
                while (!fStop.load(std::memory_order_relaxed))
                {
                    const auto next = tClock::now() + std::chrono::microseconds(1);
                    iPush();
                    while (tClock::now() < next)
                    {
                    }
                }
            });
    }
    ~cBackgroundProducers()
    {
        fStop.store(true);
        for (std::thread& t : fThreads)
            t.join();
    }

private:
    std::atomic<bool> fStop{false};
    std::vector<std::thread> fThreads;
};

void BM_PushJobs(benchmark::State& ioState)
{
    auto manager = CreateSampleManager();
    manager->Start();
    cBenchSource source;
    const cAESampleLoadJob job{2, 1, &source, 0, 1};
    cBackgroundProducers others(int(ioState.range(0)), [&] { manager->PushJobs(1, &job); });
    cSingleTimes times;
    for (auto _ : ioState)
    {
        const auto start = tClock::now();
        manager->PushJobs(1, &job);
        times.add(tClock::now() - start);
    }
    times.report(ioState, 1.0, "ns");
}

void BM_PushRequest(benchmark::State& ioState)
{
    auto manager = CreateSampleManager();
    manager->Start();
    cBenchSource source;
    // Requests alone do not wake the loader: a job now and then keeps it
    // draining them, as the jobs of the samplers do.
    const cAESampleLoadJob wake{4, 1, &source, 0, 1};
    std::atomic<uint32_t> ticket{0};
    // Each producer thread runs its own copy of the lambda and its count.
    cBackgroundProducers others(int(ioState.range(0)), [&, pushes = 0]() mutable {
        manager->PushRequest(source, ticket);
        if ((++pushes & 255) == 0)
            manager->PushJobs(1, &wake, ePushWait::kNever);
    });
    cSingleTimes times;
    int64_t refused = 0;
    int64_t count = 0;
    for (auto _ : ioState)
    {
        const auto start = tClock::now();
        refused += manager->PushRequest(source, source.fTicket) ? 0 : 1;
        times.add(tClock::now() - start);
        if ((++count & 255) == 0)
            manager->PushJobs(1, &wake, ePushWait::kNever);
    }
    times.report(ioState, 1.0, "ns");
    ioState.counters["refused"] = double(refused);
}

void BM_PreemptionLatency(benchmark::State& ioState)
{
    auto manager = CreateSampleManager();
    manager->Start();
    cBenchSource slow;
    slow.fSpinMicroseconds = 200;
    const cAESampleLoadJob endless{4, 1, &slow, 0, kAllBlocks};
    manager->PushJobs(1, &endless);
    cBenchSource urgent;
    cSingleTimes times;
    int32_t block = 0;
    for (auto _ : ioState)
    {
        const cAESampleLoadJob job{1, 2, &urgent, ++block, 1};
        const auto start = tClock::now();
        manager->PushJobs(1, &job);
        while (urgent.fRanBlock.load() != block)
        {
        }
        const auto ran = tClock::time_point(tClock::duration(urgent.fRanAt.load()));
        times.add(ran - start);
        ioState.SetIterationTime(std::chrono::duration<double>(ran - start).count());
    }
    times.report(ioState, 1e-3, "us");
}

/// A flat catalog with a hashed, case-folded find, as the pack catalogs do.
class cBenchCatalog : public iKWResourceCatalog
{
public:
    cBenchCatalog(const char* iExtension, std::vector<uint8_t> iBytes) : fBytes(std::move(iBytes))
    {
        for (int i = 0; i < 10000; ++i)
        {
            const std::string base = "Kit/Piece_" + std::to_string(i);
            add(base + iExtension);
            add(base + ".pre");
        }
    }
    int32_t getCount() override { return int32_t(fNames.size()); }
    void getName(int32_t iIndex, int* oName) override
    {
        const std::u16string name = narrowToWideBytes(fNames[size_t(iIndex)]);
        wideToIntArray(name, int(name.size()), oName);
    }
    uint32_t getModifiedTime(int32_t) override { return 0; }
    void getLocation(int32_t iIndex, uint32_t& oHigh, uint32_t& oLow, int32_t, int*) override
    {
        oHigh = 0;
        oLow = uint32_t(iIndex) * 65536u;
    }
    int32_t find(const int* iName) override
    {
        const auto found = fIndex.find(folded(wideToNarrowBytes(intArrayToWide(iName))));
        return found == fIndex.end() ? -1 : found->second;
    }
    bool isCatalog(int32_t) override { return false; }
    std::unique_ptr<iKWResourceCatalog> openCatalog(int32_t) override { return nullptr; }
    std::unique_ptr<iKWResourceInputStream> openStream(int32_t) override;

    std::vector<std::string> fNames;
    std::vector<uint8_t> fBytes;

private:
    static std::string folded(std::string iName)
    {
        for (char& c : iName)
            if (c >= 'A' && c <= 'Z')
                c = char(c - 'A' + 'a');
        return iName;
    }
    void add(const std::string& iName)
    {
        fIndex.emplace(folded(iName), int32_t(fNames.size()));
        fNames.push_back(iName);
    }
    std::unordered_map<std::string, int32_t> fIndex;
};

class cBenchStream : public iKWResourceInputStream
{
public:
    explicit cBenchStream(const std::vector<uint8_t>& iBytes) : fBytes(iBytes) {}
    int32_t getSize() override { return int32_t(fBytes.size()); }
    void seek(int32_t iPosition) override { fPosition = iPosition; }
    void read(int32_t iCount, void* oBuffer) override
    {
        readAt(fPosition, iCount, oBuffer);
        fPosition += iCount;
    }
    void readAt(int32_t iPosition, int32_t iCount, void* oBuffer) override
    {
        std::memcpy(oBuffer, fBytes.data() + iPosition, size_t(iCount));
    }
    void getLocation(uint32_t& oHigh, uint32_t& oLow, int32_t, int*) override { oHigh = oLow = 0; }

private:
    const std::vector<uint8_t>& fBytes;
    int32_t fPosition = 0;
};

std::unique_ptr<iKWResourceInputStream> cBenchCatalog::openStream(int32_t)
{
    return std::make_unique<cBenchStream>(fBytes);
}

/// A 16-bit stereo WAV header with an empty data chunk.
std::vector<uint8_t> emptyWav()
{
    const uint8_t bytes[44] = {'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                               16, 0, 0, 0, 1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0,
                               4, 0, 16, 0, 'd', 'a', 't', 'a', 0, 0, 0, 0};
    return std::vector<uint8_t>(bytes, bytes + sizeof bytes);
}

void BM_Registrations(benchmark::State& ioState)
{
    const bool wav = ioState.range(0) != 0;
    auto catalog = std::make_shared<cBenchCatalog>(wav ? ".wav" : ".zvac", emptyWav());
    for (auto _ : ioState)
    {
        auto manager = CreateSampleManager();
        iScanForResourcesAction& scan = manager->GetScanAction();
        for (int32_t i = 0; i < catalog->getCount(); ++i)
            scan.OnResourceFound("Kits/drums.plox/", catalog->fNames[size_t(i)], cResourceEntryRef(catalog, i));
        benchmark::DoNotOptimize(manager->FindSample("kit/piece_9999"));
        ioState.PauseTiming();
        manager.reset();
        ioState.ResumeTiming();
    }
    ioState.SetItemsProcessed(int64_t(ioState.iterations()) * 10000);
}

} // namespace

BENCHMARK(BM_PushJobs)->ArgName("other_producers")->Arg(0)->Arg(3)->Iterations(200000)->UseRealTime();
BENCHMARK(BM_PushRequest)->ArgName("other_producers")->Arg(0)->Arg(3)->Iterations(200000)->UseRealTime();
BENCHMARK(BM_PreemptionLatency)->Iterations(2000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Registrations)->ArgName("wav")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
