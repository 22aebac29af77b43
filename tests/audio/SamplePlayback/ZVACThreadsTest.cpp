// The compressed source under concurrency (meant for ThreadSanitizer): the
// real loader and several readers on the same blocks, and storms of users
// coming and going across unloads.
#include "SamplePlayback/ZVACSample.h"

#include "ZVACTestSupport.h"

#include "LogUtils/Trace.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <random>
#include <thread>

using namespace SampleTest;

namespace {

// 24 blocks of 2048 frames make 49152 frames, or 768 sub-blocks of 64, the unit in which the
// readers pick their positions.
constexpr int32_t kBlocks = 24;

// Serves one compressed sample from memory through the real manager. The expected frames come from
// a private copy decoded before the loader starts, so the threads only read them and need no lock
// to compare.
class ZVACThreads : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TraceDetail::setTraceConsole(&fSilent);
        std::vector<float> left(kBlocks * 2048), right(kBlocks * 2048);
        for (size_t i = 0; i < left.size(); ++i)
        {
            left[i] = 0.6f * std::sin(float(i) * 0.003f);
            right[i] = 0.3f * std::cos(float(i) * 0.007f);
        }
        PevrelTest::sZVACEncodeOptions options;
        options.fKinds = {{9, 5}, {1, 0}, {7, 8}};
        const std::string file = PevrelTest::encodeZVAC(left, right, options).fZvac;
        fCatalog->add({"s.zvac", 0, {file.begin(), file.end()}});
        // The reference frames, from a copy opened and loaded here.
        cAEZVACStreamData copy(streamOf(file), nullptr);
        // referenceFrames decodes straight from the payload, so every block of the copy has to be
        // loaded first.
        for (int32_t b = 0; b < copy.blockCount(); ++b)
            copy.LoadBlock(b);
        referenceFrames(copy, fRefLeft, fRefRight);
        fManager->GetScanAction().OnResourceFound("Samples/", "s.zvac", cResourceEntryRef(fCatalog, 0));
        fSource = fManager->FindSample("s");
        fManager->Start();
    }
    void TearDown() override
    {
        // The manager stops first, so its loader is no longer at work when the console is switched
        // back.
        fManager->Stop();
        TraceDetail::setTraceConsole(nullptr);
    }

    /// Waits (yielding) until the source is open for the caller's user.
    bool waitOpen()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // An empty range needs no block, so this turns true once the source is open. The deadline
        // turns a hang into a failed test.
        while (!fSource->IsRangeLoaded(0, 0))
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::yield();
        }
        return true;
    }

    // Members are destroyed in reverse order: the manager goes before the catalog, and the console
    // goes last.
    TraceDetail::cSilentTraceConsole fSilent;
    std::shared_ptr<cMemoryCatalog> fCatalog = std::make_shared<cMemoryCatalog>();
    std::shared_ptr<iAESampleManager> fManager = CreateSampleManager();
    iAESampleDataSupplier* fSource = nullptr;
    std::vector<float> fRefLeft, fRefRight;
};

} // namespace

TEST_F(ZVACThreads, ReadersAndTheLoaderOnTheSameBlocksSeeReferenceFramesOrZeros)
{
    std::atomic<int32_t> mixed{0}, failures{0};
    auto reader = [&](uint32_t iSeed) {
        std::mt19937 random(iSeed);
        for (int round = 0; round < 6; ++round)
        {
            fSource->AddUsers(1);
            fSource->RequestRange(2, 0, 64);
            if (!waitOpen())
            {
                // A reader that gives up still takes its user back, so the count stays balanced.
                ++failures;
                fSource->AddUsers(-1);
                return;
            }
            float left[128], right[128];
            for (int read = 0; read < 200; ++read)
            {
                // The last start is 767 * 64 = 49088, where 128 frames would pass the end at
                // 49152; hence only the frames in got are compared. A start at 1984 spans the
                // block border at 2048, so reference frames from one block followed by zeros for
                // the other would count as mixed.
                const int32_t at = int32_t(random() % (kBlocks * 32)) * 64;
                // Asked for just before the read: the loader and the reader
                // race for the block.
                fSource->RequestRange(2, at, 128);
                const int32_t got = fSource->ReadStereo(at, 128, left, right);
                // Both flags describe the whole read. The comparison is exact, without a
                // tolerance, because the reader has to decode to the same floats as the reference;
                // a read of no frames passes.
                bool reference = true, silent = true;
                for (int32_t i = 0; i < got; ++i)
                {
                    reference = reference && left[i] == fRefLeft[size_t(at + i)] && right[i] == fRefRight[size_t(at + i)];
                    silent = silent && left[i] == 0.0f && right[i] == 0.0f;
                }
                if (!reference && !silent)
                    ++mixed;
            }
            fSource->AddUsers(-1);
        }
    };
    std::vector<std::thread> readers;
    for (uint32_t t = 0; t < 4; ++t)
        readers.emplace_back(reader, 17 + t);
    for (std::thread& t : readers)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(mixed.load(), 0);
}

TEST_F(ZVACThreads, UserStormsAcrossUnloadsLoseNoUser)
{
    auto storm = [&](int iRounds) {
        for (int i = 0; i < iRounds; ++i)
        {
            fSource->AddUsers(1);
            // Rounds 0, 16, 32 and so on ask for data, 125 of each thread's 2000; the others only
            // move the user count.
            if (i % 16 == 0)
                fSource->RequestRange(1 + i % 4, 0, 4096);
            fSource->AddUsers(-1);
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(storm, 2000);
    for (std::thread& t : threads)
        t.join();
    // The loader serves the last unload; then the source is idle and closed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto* source = static_cast<cAEZVACSample*>(fSource);
    while ((source->GetOpenState() != nullptr || !fManager->IsIdle()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Adding zero users reads the count without changing it.
    EXPECT_EQ(fSource->AddUsers(0), 0);
    EXPECT_EQ(source->GetOpenState(), nullptr);
    // And it still works.
    fSource->AddUsers(1);
    fSource->RequestRange(1, 0, -1);
    ASSERT_TRUE(waitOpen());
    // This wait shares its deadline with the one for the close, so both have to fit into the same
    // 20 seconds.
    while (!fSource->IsRangeLoaded(0, kBlocks * 2048) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    float left[64], right[64];
    EXPECT_EQ(fSource->ReadStereo(2048, 64, left, right), 64);
    EXPECT_EQ(left[5], fRefLeft[2048 + 5]);
    fSource->AddUsers(-1);
}
