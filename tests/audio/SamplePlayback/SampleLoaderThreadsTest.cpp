// Producers, one of them acting as the audio thread, against the running
// loader. Meant for ThreadSanitizer as much as for its own checks.
#include "SamplePlayback/SampleManager.h"

#include "ManagerTestSupport.h"
#include "TakThreads/TakThreads.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

using namespace SampleTest;

namespace {

constexpr int32_t kProducers = 4;  // the last one is the audio thread
constexpr int32_t kJobsPerProducer = 3000;

/// Counts how often each first block ran.
class cCountingSource : public cRecordingSource
{
public:
    cCountingSource() : cRecordingSource("counted", nullptr), fRunsOf(kProducers * kJobsPerProducer) {}
    int32_t RunLoadJob(const cAESampleLoadJob& iJob, int32_t iProgress) override
    {
        ++fRunsOf[size_t(iJob.fFirstBlock)];
        return iProgress + iJob.fBlockCount;
    }
    std::vector<std::atomic<int32_t>> fRunsOf;
};

void waitFor(const std::function<bool()>& iDone)
{
    const uint32_t start = TakThreads::getTickCount();
    while (!iDone())
    {
        ASSERT_LT(TakThreads::getTickCount() - start, 60000u) << "the loader never got there";
        TakThreads::yieldThread();
    }
}

} // namespace

TEST(SampleLoaderThreads, ProducersAndTheAudioThreadLoseAndDuplicateNothing)
{
    auto manager = CreateSampleManager();
    cCountingSource source;
    manager->Start();
    std::vector<std::vector<char>> pushed(kProducers, std::vector<char>(kJobsPerProducer, 0));
    std::vector<std::thread> producers;
    for (int32_t p = 0; p < kProducers; ++p)
        producers.emplace_back([&, p] {
            std::unique_ptr<TakThreads::AudioThreadScope> audio;
            if (p == kProducers - 1)
                audio = std::make_unique<TakThreads::AudioThreadScope>();
            for (int32_t i = 0; i < kJobsPerProducer; i += 3)
            {
                cAESampleLoadJob jobs[3];
                for (int32_t k = 0; k < 3; ++k)
                    jobs[k] = source.job(1 + (i + k) % 4, (i + k) % 17, p * kJobsPerProducer + i + k);
                const bool all = manager->PushJobs(3, jobs);
                for (int32_t k = 0; k < 3; ++k)
                    pushed[size_t(p)][size_t(i + k)] = all ? 1 : 0;
            }
        });
    for (std::thread& t : producers)
        t.join();
    waitFor([&] { return manager->IsIdle(); });
    manager->Stop();
    for (int32_t p = 0; p < kProducers; ++p)
        for (int32_t i = 0; i < kJobsPerProducer; ++i)
        {
            const int32_t runs = source.fRunsOf[size_t(p * kJobsPerProducer + i)].load();
            if (pushed[size_t(p)][size_t(i)] != 0)
                ASSERT_EQ(runs, 1) << "producer " << p << " job " << i;
            else
                ASSERT_LE(runs, 1) << "producer " << p << " job " << i;
        }
    // The queue never filled, so the audio thread's pushes all went in too.
    for (int32_t i = 0; i < kJobsPerProducer; ++i)
        ASSERT_EQ(pushed[size_t(kProducers - 1)][size_t(i)], 1);
}

TEST(SampleLoaderThreads, SimultaneousUnloadRequestsEachEndInAnUnload)
{
    constexpr int32_t kSources = 8;
    constexpr int32_t kRounds = 200;
    auto manager = CreateSampleManager();
    std::vector<std::unique_ptr<cRecordingSource>> sources;
    for (int32_t s = 0; s < kSources; ++s)
        sources.push_back(std::make_unique<cRecordingSource>("s" + std::to_string(s), nullptr));
    manager->Start();
    // Two threads request unloads of the same sources at the same time, and
    // the loader unloads meanwhile.
    auto requester = [&] {
        for (int32_t r = 0; r < kRounds; ++r)
            for (auto& source : sources)
                ASSERT_TRUE(manager->PushRequest(*source, source->fTicket));
    };
    std::thread first(requester), second(requester);
    first.join();
    second.join();
    for (auto& source : sources)
    {
        waitFor([&] { return source->fUnloads.load() == 2 * kRounds; });
        SCOPED_TRACE(source->fName);
        // Whichever request stored its ticket last, its own entry came after
        // the store and unloaded.
        EXPECT_EQ(source->fUnloadedTicket.load(), source->fTicket.load());
        EXPECT_GE(source->fLatestUnloads.load(), 1);
    }
    manager->Stop();
}
