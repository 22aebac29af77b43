// Costs of the data model on the paths the audio thread and the editor use.
#include "Model/FloatWrap.h"
#include "Model/LockFreeFifo.h"
#include "Model/StoreImpl.h"

#include <benchmark/benchmark.h>
#include <juce_core/juce_core.h>
#include <malloc.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

using namespace Model;

namespace {

struct cNullObserver : iObserver
{
    void objectChanged(int32_t, int32_t) override {}
};

} // namespace

static void BM_GetFloat(benchmark::State& state)
{
    tStorePtr store = createStore(64);
    const int32_t id = store->create("Gain", kTypeFloat);
    store->setFloat(id, 0.5f);
    for (auto _ : state)
        benchmark::DoNotOptimize(store->getFloat(id));
}
BENCHMARK(BM_GetFloat);

// Readers on every benchmark thread while one extra thread keeps writing the
// same object.
static void BM_GetFloatWithWriter(benchmark::State& state)
{
    static tStorePtr sStore;
    static int32_t sId;
    static std::atomic<bool> sStop;
    static std::thread sWriter;
    if (state.thread_index() == 0)
    {
        sStore = createStore(64);
        sId = sStore->create("Gain", kTypeFloat);
        sStop = false;
        sWriter = std::thread([] {
            float v = 0.0f;
            while (!sStop.load(std::memory_order_relaxed))
                sStore->setFloat(sId, v += 1.0f);
        });
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(sStore->getFloat(sId));
    if (state.thread_index() == 0)
    {
        sStop = true;
        sWriter.join();
        sStore.reset();
    }
}
BENCHMARK(BM_GetFloatWithWriter)->Threads(4)->UseRealTime();

static void BM_FloatWrapGet(benchmark::State& state)
{
    tStorePtr store = createStore(64);
    cNullObserver observer;
    tObserverHandlePtr handle = store->createObserverHandle(&observer, false);
    cFloatWrap wrap;
    wrap.bind(store, store->create("Gain", kTypeFloat), handle);
    for (auto _ : state)
        benchmark::DoNotOptimize(wrap.get());
}
BENCHMARK(BM_FloatWrapGet);

// A bound handle told of a change, then read: the notification's clear of
// the cache and the read that fills it again. Arg 0: cFloatWrap::get;
// 1: cFloatParam::get; 2: cFloatParam::getMappedValue.
static void BM_FloatWrapRefill(benchmark::State& state)
{
    tStorePtr store = createStore(64);
    cNullObserver observer;
    tObserverHandlePtr handle = store->createObserverHandle(&observer, false);
    const int32_t id = store->create("Gain", kTypeFloat);
    cFloatWrap wrap;
    wrap.bind(store, id, handle);
    cFloatParam param;
    param.bind(store, nullptr, id, handle, "", false);
    for (auto _ : state)
        switch (state.range(0))
        {
            case 0:
                wrap.objectChanged(id, -1);
                benchmark::DoNotOptimize(wrap.get());
                break;
            case 1:
                param.objectChanged(id, -1);
                benchmark::DoNotOptimize(param.get());
                break;
            default:
                param.objectChanged(id, -1);
                benchmark::DoNotOptimize(param.getMappedValue());
                break;
        }
}
BENCHMARK(BM_FloatWrapRefill)->Arg(0)->Arg(1)->Arg(2);

// Arg 0: queued listeners; arg 1: direct listeners. The queued handle is
// drained every 64 sets, as the engine drains once per batch.
static void BM_SetFloat(benchmark::State& state)
{
    tStorePtr store = createStore(64);
    cNullObserver observer;
    tObserverHandlePtr queued = store->createObserverHandle(&observer, false);
    tObserverHandlePtr direct = store->createObserverHandle(&observer, true);
    const int32_t id = store->create("Gain", kTypeFloat);
    for (int64_t i = 0; i < state.range(0); ++i)
        store->addListener(queued, id, static_cast<int32_t>(i), nullptr, false);
    for (int64_t i = 0; i < state.range(1); ++i)
        store->addListener(direct, id, static_cast<int32_t>(i), nullptr, true);
    float v = 0.0f;
    int n = 0;
    for (auto _ : state)
    {
        store->setFloat(id, v += 1.0f);
        if (++n == 64)
        {
            n = 0;
            state.PauseTiming();
            store->sendNotifications(queued);
            state.ResumeTiming();
        }
    }
}
BENCHMARK(BM_SetFloat)->Args({0, 0})->Args({1, 0})->Args({8, 0})->Args({0, 1});

// A writer that listens to its own object (as a block to its parameter)
// writing it with setFloatFrom: nobody else listens, so nothing is queued.
// Arg 0: 0 setFloat (the writer hears its own change, drained every 64 sets),
// 1 setFloatFrom.
static void BM_SetFloatOwnListener(benchmark::State& state)
{
    tStorePtr store = createStore(64);
    cNullObserver observer;
    tObserverHandlePtr own = store->createObserverHandle(&observer, false);
    const int32_t id = store->create("Position", kTypeFloat);
    store->addListener(own, id, 0, nullptr, false);
    const bool from = state.range(0) != 0;
    float v = 0.0f;
    int n = 0;
    for (auto _ : state)
    {
        if (from)
            store->setFloatFrom(id, v += 1.0f, own);
        else
            store->setFloat(id, v += 1.0f);
        if (++n == 64)
        {
            n = 0;
            state.PauseTiming();
            store->sendNotifications(own);
            state.ResumeTiming();
        }
    }
}
BENCHMARK(BM_SetFloatOwnListener)->Arg(0)->Arg(1);

// The per-object listener lock, as every set takes it for reading.
static void BM_ListenerLockRead(benchmark::State& state)
{
    cReadWriteLock lock;
    for (auto _ : state)
    {
        lock.enterRead();
        lock.exitRead();
    }
}
BENCHMARK(BM_ListenerLockRead);

static void BM_JuceReadWriteLockRead(benchmark::State& state)
{
    juce::ReadWriteLock lock;
    for (auto _ : state)
    {
        lock.enterRead();
        lock.exitRead();
    }
}
BENCHMARK(BM_JuceReadWriteLockRead);

// One push and one pop on an idle queue.
static void BM_FifoPushPop(benchmark::State& state)
{
    cLockFreeFifo<void*> fifo(1024);
    void* item = &fifo;
    for (auto _ : state)
    {
        fifo.Push(1, &item);
        fifo.Pop(1, &item);
    }
}
BENCHMARK(BM_FifoPushPop);

// Push latency alone: one item into a queue with room; emptied untimed.
static void BM_FifoPush(benchmark::State& state)
{
    cLockFreeFifo<void*> fifo(1 << 16);
    void* item = &fifo;
    for (auto _ : state)
    {
        if (fifo.Push(1, &item) == 0)
        {
            state.PauseTiming();
            fifo.Pop(fifo.GetCount(), nullptr);
            state.ResumeTiming();
        }
    }
}
BENCHMARK(BM_FifoPush);

// Arg producers push single items to one consumer (this thread), which pops
// up to 64 at a time; one iteration moves 2^18 items.
static void BM_FifoThroughput(benchmark::State& state)
{
    constexpr int64_t kItems = 1 << 18;
    const int producers = static_cast<int>(state.range(0));
    cLockFreeFifo<void*> fifo(4096);
    for (auto _ : state)
    {
        std::vector<std::thread> threads;
        for (int p = 0; p < producers; ++p)
            threads.emplace_back([&fifo, producers] {
                void* item = nullptr;
                for (int64_t i = 0; i < kItems / producers;)
                    if (fifo.Push(1, &item) == 1)
                        ++i;
            });
        void* buffer[64];
        for (int64_t received = 0; received < kItems / producers * producers;)
            received += fifo.Pop(64, buffer);
        for (std::thread& t : threads)
            t.join();
    }
    state.SetItemsProcessed(state.iterations() * (kItems / producers * producers));
}
BENCHMARK(BM_FifoThroughput)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);

// Arg producers and as many consumers move 2^16 single items (2^10 in the
// smoke run) through a small queue, all confined to two cores that each run a
// busy loop as well: threads are preempted in the middle of their pushes and
// pops, as the audio thread's neighbours are on a loaded machine. The time is
// mostly the scheduler's; what the queue adds is how long the others are held
// up by a thread that is not running, seen in the spread between runs.
static void BM_FifoOnTwoBusyCores(benchmark::State& state)
{
    const uint32_t items = std::getenv("PEVREL_BENCH_SMOKE") != nullptr ? 1u << 10 : 1u << 16;
    const int pairs = static_cast<int>(state.range(0));
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0 || CPU_COUNT(&allowed) < 2)
    {
        state.SkipWithError("needs two cores");
        return;
    }
    int cores[2] = {-1, -1};
    for (int cpu = 0, found = 0; found < 2; ++cpu)
        if (CPU_ISSET(cpu, &allowed))
            cores[found++] = cpu;
    cpu_set_t pair;
    CPU_ZERO(&pair);
    CPU_SET(cores[0], &pair);
    CPU_SET(cores[1], &pair);
    const auto confine = [](std::thread& ioThread, const cpu_set_t& iCores) {
        pthread_setaffinity_np(ioThread.native_handle(), sizeof(iCores), &iCores);
    };

    std::atomic<bool> stop{false};
    std::vector<std::thread> spinners;
    for (int core : cores)
    {
        spinners.emplace_back([&stop] {
            while (!stop.load(std::memory_order_relaxed))
            {
            }
        });
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(core, &one);
        confine(spinners.back(), one);
    }
    cLockFreeFifo<uint32_t> fifo(128);
    const uint32_t perProducer = items / static_cast<uint32_t>(pairs);
    const uint32_t total = perProducer * static_cast<uint32_t>(pairs);
    for (auto _ : state)
    {
        std::atomic<uint32_t> received{0};
        std::vector<std::thread> threads;
        for (int p = 0; p < pairs; ++p)
        {
            threads.emplace_back([&fifo, perProducer] {
                for (uint32_t i = 0; i < perProducer;)
                    if (fifo.Push(1, &i) == 1)
                        ++i;
                    else
                        std::this_thread::yield();
            });
            confine(threads.back(), pair);
            threads.emplace_back([&fifo, &received, total] {
                uint32_t buffer[7];
                while (received.load() < total)
                {
                    const int32_t n = fifo.Pop(7, buffer);
                    if (n == 0)
                        std::this_thread::yield();
                    received += static_cast<uint32_t>(n);
                }
            });
            confine(threads.back(), pair);
        }
        for (std::thread& t : threads)
            t.join();
    }
    stop.store(true);
    for (std::thread& t : spinners)
        t.join();
    state.SetItemsProcessed(state.iterations() * total);
}
BENCHMARK(BM_FifoOnTwoBusyCores)->Arg(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// The boot path: a store of the default capacity.
static void BM_CreateStore10000(benchmark::State& state)
{
    size_t bytes = 0;
    for (auto _ : state)
    {
        const size_t before = mallinfo2().uordblks;
        tStorePtr store = createStore(10000);
        bytes = mallinfo2().uordblks - before;
        benchmark::DoNotOptimize(store.get());
    }
    state.counters["heap_bytes"] = static_cast<double>(bytes);
    state.counters["row_bytes"] = sizeof(cStoreRow);
    // What a JUCE lock per row would add (plus its own heap array).
    state.counters["juce_lock_bytes"] = sizeof(juce::ReadWriteLock);
}
BENCHMARK(BM_CreateStore10000)->Unit(benchmark::kMicrosecond);

static void BM_CreateObserverHandle(benchmark::State& state)
{
    tStorePtr store = createStore(64);
    cNullObserver observer;
    for (auto _ : state)
        benchmark::DoNotOptimize(store->createObserverHandle(&observer, false));
}
BENCHMARK(BM_CreateObserverHandle)->Unit(benchmark::kMicrosecond);
