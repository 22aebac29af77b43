#include "SamplePlayback/SampleManager.h"

#include "SamplePlayback/SampleSources.h"
#include "SamplePlayback/ZVACSample.h"

#include "LogUtils/KWException.h"
#include "LogUtils/Trace.h"
#include "Model/LockFreeFifo.h"
#include "StringUtils/StringUtils.h"
#include "TakAudioFiles/TakAudioFiles.h"
#include "TakThreads/TakThreads.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <map>
#include <set>
#include <tuple>
#include <vector>

#include <semaphore.h>
#include <time.h>

namespace {

char foldAsciiUpper(char iChar)
{
    return iChar >= 'A' && iChar <= 'Z' ? static_cast<char>(iChar - 'A' + 'a') : iChar;
}

bool equalIgnoringAsciiCase(const std::string& iA, const std::string& iB)
{
    return iA.size() == iB.size() &&
           std::equal(iA.begin(), iA.end(), iB.begin(),
                      [](char iX, char iY) { return foldAsciiUpper(iX) == foldAsciiUpper(iY); });
}

/// The file's hash in the upper half, the entry's byte offset in KiB in the
/// lower half.
int64_t locationKey(const std::string& iCatalogPath, const cResourceEntryRef& iEntry)
{
    uint32_t high = 0;
    uint32_t low = 0;
    std::array<int, 1024> path{};
    iEntry.entryCatalog()->getLocation(iEntry.entryIndex(), high, low, static_cast<int32_t>(path.size()),
                                       path.data());
    const int64_t offset = static_cast<int64_t>((uint64_t(high) << 32) | low);
    const uint64_t hash = hashWideString(narrowToWideBytes(iCatalogPath));
    return static_cast<int64_t>((hash << 32) | static_cast<uint64_t>(offset >> 10));
}

/// A resource stream as the WAV reader's byte source. Reads stop at the end
/// of the stream instead of failing there.
class cInputStreamByteReader : public TakAudioFiles::ByteReader
{
public:
    explicit cInputStreamByteReader(iKWResourceInputStream& iStream) : fStream(iStream), fSize(iStream.getSize()) {}

    uint32_t read(uint32_t iOffset, uint32_t iCount, void* oBuffer) override
    {
        if (fSize <= 0 || iOffset >= static_cast<uint32_t>(fSize))
            return 0;
        const uint32_t count = std::min(iCount, static_cast<uint32_t>(fSize) - iOffset);
        if (count == 0)
            return 0;
        fStream.seek(static_cast<int32_t>(iOffset));
        fStream.read(static_cast<int32_t>(count), oBuffer);
        return count;
    }

    uint64_t size() const { return fSize > 0 ? static_cast<uint64_t>(fSize) : 0; }

private:
    iKWResourceInputStream& fStream;
    int32_t fSize;
};

/// One queued unload: the ticket travels with its request, so the loader
/// hands each source exactly the ticket that the source was given.
struct sUnloadRequest
{
    iAESampleDataSupplier* fSource;
    uint32_t fTicket;
};

/// A job in the loader's sets with the blocks it has done so far.
struct sJobEntry
{
    cAESampleLoadJob fJob;
    mutable int32_t fProgress;
};

auto jobOrderFields(const cAESampleLoadJob& iJob)
{
    return std::make_tuple(iJob.fLocationKey, reinterpret_cast<uintptr_t>(iJob.fSource), iJob.fFirstBlock,
                           iJob.fBlockCount, iJob.fPriority);
}

struct cJobOrder
{
    using is_transparent = void;
    bool operator()(const sJobEntry& iA, const sJobEntry& iB) const { return (*this)(iA.fJob, iB.fJob); }
    bool operator()(const sJobEntry& iA, const cAESampleLoadJob& iB) const { return (*this)(iA.fJob, iB); }
    bool operator()(const cAESampleLoadJob& iA, const sJobEntry& iB) const { return (*this)(iA, iB.fJob); }
    bool operator()(const cAESampleLoadJob& iA, const cAESampleLoadJob& iB) const
    {
        return jobOrderFields(iA) < jobOrderFields(iB);
    }
};

using tJobSet = std::set<sJobEntry, cJobOrder>;

struct cNameOrder
{
    bool operator()(const std::string& iA, const std::string& iB) const { return sampleNameLess(iA, iB); }
};

/// Jobs popped from the queue per intake step.
constexpr int32_t kIntakeBatch = 256;

class scAESampleManager final : public TakThreads::Thread, public iAESampleManager, public iScanForResourcesAction
{
public:
    scAESampleManager() : fJobs(kSampleJobQueueCapacity), fRequests(kSampleRequestQueueCapacity) {}
    ~scAESampleManager() override { Stop(); }

    iScanForResourcesAction& GetScanAction() override { return *this; }

    iAESampleDataSupplier* FindSample(const std::string& iName) const override
    {
        const auto found = fNames.find(iName);
        return found == fNames.end() ? nullptr : found->second;
    }

    iAESampleDataSupplier* CreateSplicedSample(iAESampleDataSupplier& iA, int32_t iSplice, iAESampleDataSupplier& iB,
                                               int32_t iOffset) override
    {
        const auto key = std::make_tuple(&iA, iSplice, &iB, iOffset);
        const auto made = fSplices.find(key);
        if (made != fSplices.end())
            return made->second;
        iAESampleDataSupplier* source = adopt(std::make_unique<cAESplicedSample>(iA, iSplice, iB, iOffset), {});
        fSplices.emplace(key, source);
        return source;
    }

    iAESampleDataSupplier* CreateLoopedSample(iAESampleDataSupplier& iSource, int32_t iStart, int32_t iEnd) override
    {
        const auto key = std::make_tuple(&iSource, iStart, iEnd);
        const auto made = fLoops.find(key);
        if (made != fLoops.end())
            return made->second;
        iAESampleDataSupplier* source = adopt(std::make_unique<cAELoopedSample>(iSource, iStart, iEnd), {});
        fLoops.emplace(key, source);
        return source;
    }

    bool PushJobs(int32_t iCount, const cAESampleLoadJob* iJobs, ePushWait iWait) override
    {
        if (fStop.load(std::memory_order_acquire))
            return true;
        if (iCount <= 0)
            return false;
        const bool mayWait = iWait == ePushWait::kUntilQueued && !TakThreads::isCurrentThreadAudioThread();
        for (;;)
        {
            const int32_t pushed = fJobs.Push(iCount, iJobs);
            if (pushed < iCount && isTraceEnabled())
                tracePrintf(mayWait ? "Warning! Sample manager job queue overloaded (causing a wait). Pushed %d out of %d."
                                    : "Warning! Sample manager job queue overloaded (jobs left out). Pushed %d out of %d.",
                            pushed, iCount);
            wakeLoader();
            iCount -= pushed;
            iJobs += pushed;
            if (iCount == 0)
                return true;
            // Only a running loader makes room: never wait for one that is
            // not there.
            if (!mayWait || !loaderRuns())
                return false;
            TakThreads::yieldThread();
        }
    }

    bool PushRequest(iAESampleDataSupplier& iSource, std::atomic<uint32_t>& oTicket) override
    {
        if (fStop.load(std::memory_order_acquire))
            return false;
        const sUnloadRequest request{&iSource, TakThreads::atomicIncrement(fRequestCounter)};
        // The source learns its ticket before the loader can see the request.
        const uint32_t previous = oTicket.exchange(request.fTicket);
        if (fRequests.Push(1, &request) == 1)
            return true;
        // Unless a newer request came meanwhile, the source goes back to the
        // ticket of a request that is still on its way.
        uint32_t ours = request.fTicket;
        oTicket.compare_exchange_strong(ours, previous);
        return false;
    }

    void RequestYield() override { fYield.store(true, std::memory_order_release); }

    void Start() override
    {
        bool expected = false;
        if (!fStarted.compare_exchange_strong(expected, true))
            return;
        setPriority(0);
        fStop.store(false, std::memory_order_release);
        start();
    }

    void Stop() override
    {
        if (!fStarted.load() || fStopped.exchange(true))
            return;
        dropQueued();
        fStop.store(true, std::memory_order_release);
        fWake.release();
        join();
        // Producers that passed their stop check before the flag was set.
        dropQueued();
    }

    bool IsIdle() const override
    {
        // The queue first: the loader marks itself busy before it takes jobs
        // out, so a job is always seen in one place or the other.
        if (fJobs.GetCount() != 0 || fRequests.GetCount() != 0)
            return false;
        return !fBusy.load();
    }

    void OnResourceFound(const std::string& iFolder, const std::string& iName, const cResourceEntryRef& iEntry) override
    {
        const size_t dot = iName.rfind('.');
        if (iName.empty() || dot == std::string::npos)
            return;
        const std::string extension = iName.substr(dot);
        const bool compressed = equalIgnoringAsciiCase(extension, ".zvac");
        if (!compressed && !equalIgnoringAsciiCase(extension, ".wav"))
            return;
        if (fNames.count(iName.substr(0, dot)) != 0)
            return;
        const cAESampleFileRef file = MakeSampleFileRef(iFolder, iName, iEntry);
        adopt(OpenSampleFile(*this, file), file.fName);
    }

    void run() override;

private:
    /// Owns the source and registers it under iName (empty: its own name);
    /// the first source of a name is the one FindSample answers.
    iAESampleDataSupplier* adopt(std::unique_ptr<iAESampleDataSupplier> iSource, const std::string& iName)
    {
        iAESampleDataSupplier* source = iSource.get();
        fOwned.push_back(std::move(iSource));
        fNames.emplace(iName.empty() ? source->GetName() : iName, source);
        return source;
    }

    bool loaderRuns() const { return fStarted.load() && !fStop.load(std::memory_order_acquire); }

    void dropQueued()
    {
        while (fJobs.Pop(kIntakeBatch, nullptr) > 0)
        {
        }
        while (fRequests.Pop(kIntakeBatch, nullptr) > 0)
        {
        }
    }

    /// Wakes the loader only when it sleeps (or is about to), and only the
    /// first producer that finds it so. The semaphore's release takes no
    /// lock, so the audio thread may wake the loader.
    void wakeLoader()
    {
        if (fSleeping.load() && fSleeping.exchange(false))
            fWake.release();
    }

    void serveUnloads();
    void takeJobs();
    void runJobs(tJobSet& ioSet);
    void sleepUntilWork();

    // The scan and stack phase (no lock, see the header).
    std::vector<std::unique_ptr<iAESampleDataSupplier>> fOwned;
    std::map<std::string, iAESampleDataSupplier*, cNameOrder> fNames;
    std::map<std::tuple<iAESampleDataSupplier*, int32_t, iAESampleDataSupplier*, int32_t>, iAESampleDataSupplier*>
        fSplices;
    std::map<std::tuple<iAESampleDataSupplier*, int32_t, int32_t>, iAESampleDataSupplier*> fLoops;

    // Producers and loader.
    cLockFreeFifo<cAESampleLoadJob> fJobs;
    cLockFreeFifo<sUnloadRequest> fRequests;
    std::atomic<uint32_t> fRequestCounter{0};
    std::atomic<bool> fStop{false};
    std::atomic<bool> fYield{false};
    std::atomic<bool> fBusy{false};
    std::atomic<bool> fSleeping{false};
    std::atomic<bool> fStarted{false};
    std::atomic<bool> fStopped{false};
    // A POSIX semaphore: posting is one atomic step and at most a futex
    // wake, never a lock; the waits are timed on the monotonic clock. (This
    // toolchain's std::counting_semaphore timed wait can sleep past its
    // timeout.)
    class cWake
    {
    public:
        cWake() { sem_init(&fSemaphore, 0, 0); }
        ~cWake() { sem_destroy(&fSemaphore); }
        cWake(const cWake&) = delete;
        cWake& operator=(const cWake&) = delete;
        void release() noexcept { sem_post(&fSemaphore); }
        bool try_acquire() noexcept { return sem_trywait(&fSemaphore) == 0; }
        bool try_acquire_for(std::chrono::milliseconds iTime) noexcept
        {
            timespec until{};
            clock_gettime(CLOCK_MONOTONIC, &until);
            const long long nanoseconds = static_cast<long long>(until.tv_nsec) + iTime.count() * 1000000LL;
            until.tv_sec += static_cast<time_t>(nanoseconds / 1000000000LL);
            until.tv_nsec = static_cast<long>(nanoseconds % 1000000000LL);
            while (sem_clockwait(&fSemaphore, CLOCK_MONOTONIC, &until) != 0)
                if (errno != EINTR)
                    return false;
            return true;
        }

    private:
        sem_t fSemaphore;
    };
    cWake fWake;

    // The loader's own.
    std::array<tJobSet, 4> fSets;
    cAESampleLoadJob fCurrent{};
};

void scAESampleManager::serveUnloads()
{
    while (!fStop.load(std::memory_order_acquire))
    {
        // New loads go first while the backlog of unloads is small.
        if (fJobs.GetCount() != 0 && fRequests.GetCount() <= kSampleRequestQueueCapacity / 2)
            return;
        if (fRequests.GetCount() == 0)
            return;
        // Busy before the request leaves the queue, as for jobs: an unload
        // under way keeps the manager from looking idle.
        fBusy.store(true);
        sUnloadRequest request;
        if (fRequests.Pop(1, &request) != 1)
            return;
        request.fSource->Unload(request.fTicket);
    }
}

void scAESampleManager::takeJobs()
{
    if (fJobs.GetCount() == 0)
        return;
    fBusy.store(true);
    cAESampleLoadJob batch[kIntakeBatch];
    while (!fStop.load(std::memory_order_acquire))
    {
        const int32_t popped = fJobs.Pop(kIntakeBatch, batch);
        if (popped <= 0)
            return;
        for (int32_t i = 0; i < popped; ++i)
            fSets[static_cast<size_t>(std::clamp(batch[i].fPriority, 1, 4) - 1)].insert({batch[i], 0});
    }
}

void scAESampleManager::runJobs(tJobSet& ioSet)
{
    // On from the job run last, through the files in key order, wrapping.
    auto entry = ioSet.lower_bound(fCurrent);
    if (entry == ioSet.end())
        entry = ioSet.begin();
    do
    {
        if (fYield.exchange(false))
            TakThreads::yieldThread();
        fCurrent = entry->fJob;
        try
        {
            entry->fProgress = entry->fJob.fSource->RunLoadJob(entry->fJob, entry->fProgress);
        }
        catch (...)
        {
            if (isTraceEnabled())
                tracePrintf("Warning! Exception caught when executing load job %s %d:%d (removing job)",
                            entry->fJob.fSource->GetName().c_str(), entry->fJob.fFirstBlock, entry->fJob.fBlockCount);
            entry->fProgress = entry->fJob.fBlockCount;
        }
        if (entry->fProgress >= entry->fJob.fBlockCount)
        {
            auto next = std::next(entry);
            ioSet.erase(entry);
            entry = next == ioSet.end() ? ioSet.begin() : next;
        }
    } while (!ioSet.empty() && fJobs.GetCount() == 0 && fRequests.GetCount() == 0 &&
             !fStop.load(std::memory_order_acquire));
}

void scAESampleManager::sleepUntilWork()
{
    // Announce the sleep, then look again: a producer either sees the flag
    // and signals, or pushed before the look and is seen.
    fBusy.store(false);
    fSleeping.store(true);
    if (fJobs.GetCount() == 0 && !fStop.load(std::memory_order_acquire))
        (void)fWake.try_acquire_for(std::chrono::milliseconds(kSampleLoaderWakeMilliseconds));
    fSleeping.store(false);
    // One wake is enough: permits of wakes that came late are dropped.
    while (fWake.try_acquire())
    {
    }
}

void scAESampleManager::run()
{
    cTraceScope scope(true);
    scope.open("scAESampleManager::run");
    while (!fStop.load(std::memory_order_acquire))
    {
        try
        {
            serveUnloads();
            takeJobs();
            if (fStop.load(std::memory_order_acquire))
                break;
            const auto set =
                std::find_if(fSets.begin(), fSets.end(), [](const tJobSet& iSet) { return !iSet.empty(); });
            if (set == fSets.end())
                sleepUntilWork();
            else
                runJobs(*set);
        }
        catch (...)
        {
            tracePrintf("scAESampleManager::run unknown exception");
        }
    }
    fBusy.store(false);
}

} // namespace

bool sampleNameLess(const std::string& iA, const std::string& iB)
{
    const size_t common = std::min(iA.size(), iB.size());
    for (size_t i = 0; i < common; ++i)
    {
        const auto a = static_cast<signed char>(foldAsciiUpper(iA[i]));
        const auto b = static_cast<signed char>(foldAsciiUpper(iB[i]));
        if (a != b)
            return a < b;
    }
    return iA.size() < iB.size();
}

std::shared_ptr<iAESampleManager> CreateSampleManager()
{
    return std::make_shared<scAESampleManager>();
}

cAESampleFileRef MakeSampleFileRef(const std::string& iCatalogPath, const std::string& iName,
                                   const cResourceEntryRef& iEntry)
{
    cAESampleFileRef file;
    file.fName = iName.substr(0, iName.rfind('.'));
    file.fMainEntry = iEntry;
    file.fMainKey = locationKey(iCatalogPath, iEntry);

    std::u16string prefixName = iEntry.entryName();
    const size_t dot = prefixName.rfind(u'.');
    if (dot == std::u16string::npos)
        return file;
    prefixName = (prefixName.substr(0, dot) + u".pre").substr(0, kResourceNameBufferLength - 1);
    std::vector<int> buffer(prefixName.size() + 1, 0);
    wideToIntArray(prefixName, static_cast<int>(prefixName.size()), buffer.data());
    const int32_t index = iEntry.entryCatalog()->find(buffer.data());
    if (index >= 0)
    {
        file.fPrefixEntry = cResourceEntryRef(iEntry.entryCatalog(), index);
        file.fPrefixKey = locationKey(iCatalogPath, file.fPrefixEntry);
    }
    return file;
}

std::unique_ptr<iAESampleDataSupplier> OpenSampleFile(iAESampleManager& iManager, const cAESampleFileRef& iFile)
{
    const std::u16string name = iFile.fMainEntry.entryName();
    const size_t dot = name.rfind(u'.');
    if (dot != std::u16string::npos && equalIgnoringAsciiCase(wideToNarrowBytes(name.substr(dot)), ".zvac"))
        return std::make_unique<cAEZVACSample>(iManager, iFile);
    const std::shared_ptr<iKWResourceInputStream> stream = iFile.fMainEntry.openInputStream();
    cInputStreamByteReader bytes(*stream);
    TakAudioFiles::WAVReader reader(bytes);
    return LoadWavSample(reader, bytes.size());
}
