#pragma once
// Test doubles of the sample manager's tests: a catalog held in memory whose
// entries sit at chosen byte offsets, and a source that records what the
// loader does with it and can hold the loader inside RunLoadJob until the
// test releases it (no sleeps: every wait is on a condition).
#include "SamplePlayback/SampleManager.h"

#include "QuietSource.h"

#include "StringUtils/StringUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace SampleTest {

/// Bytes of one catalog entry, read through the stream interface. Counts the
/// bytes read (by position or not) and can be made to fail its reads.
class cMemoryStream : public iKWResourceInputStream
{
public:
    explicit cMemoryStream(std::vector<uint8_t> iBytes) : fBytes(std::move(iBytes)) {}
    explicit cMemoryStream(const std::string& iBytes) : fBytes(iBytes.begin(), iBytes.end()) {}
    int32_t getSize() override { return static_cast<int32_t>(fBytes.size()); }
    void seek(int32_t iPosition) override { fPosition = iPosition; }
    void read(int32_t iCount, void* oBuffer) override
    {
        readAt(fPosition, iCount, oBuffer);
        fPosition += iCount;
    }
    void readAt(int32_t iPosition, int32_t iCount, void* oBuffer) override
    {
        if (fFails.load())
            throw std::runtime_error("read failed");
        if (iPosition < 0 || iCount < 0 || size_t(iPosition) + size_t(iCount) > fBytes.size())
            throw std::runtime_error("read past the end");
        std::memcpy(oBuffer, fBytes.data() + iPosition, size_t(iCount));
        fRead += iCount;
    }
    void getLocation(uint32_t& oHigh, uint32_t& oLow, int32_t, int*) override { oHigh = oLow = 0; }

    /// Bytes read so far.
    std::atomic<int64_t> fRead{0};
    /// Every read throws while set.
    std::atomic<bool> fFails{false};

private:
    std::vector<uint8_t> fBytes;
    int32_t fPosition = 0;
};

/// A flat catalog of named entries at chosen byte offsets. find ignores the
/// case of A to Z, as the real catalogs do. An entry without bytes does not
/// open.
class cMemoryCatalog : public iKWResourceCatalog
{
public:
    struct sEntry
    {
        std::string fName;
        uint64_t fOffset;
        std::vector<uint8_t> fBytes;
        bool fOpens = true;
    };

    /// Adds an entry and returns its index.
    int32_t add(sEntry iEntry)
    {
        fEntries.push_back(std::move(iEntry));
        return static_cast<int32_t>(fEntries.size() - 1);
    }

    /// The index of the entry of exactly that name, or -1.
    int32_t indexOf(const std::string& iName) const
    {
        for (size_t i = 0; i < fEntries.size(); ++i)
            if (fEntries[i].fName == iName)
                return static_cast<int32_t>(i);
        return -1;
    }

    int32_t getCount() override { return static_cast<int32_t>(fEntries.size()); }
    void getName(int32_t iIndex, int* oName) override
    {
        const std::u16string name = narrowToWideBytes(fEntries.at(size_t(iIndex)).fName);
        wideToIntArray(name, static_cast<int>(name.size()), oName);
    }
    uint32_t getModifiedTime(int32_t) override { return 0; }
    void getLocation(int32_t iIndex, uint32_t& oHigh, uint32_t& oLow, int32_t, int*) override
    {
        const uint64_t offset = fEntries.at(size_t(iIndex)).fOffset;
        oHigh = uint32_t(offset >> 32);
        oLow = uint32_t(offset);
    }
    int32_t find(const int* iName) override
    {
        const std::string wanted = wideToNarrowBytes(intArrayToWide(iName));
        for (size_t i = 0; i < fEntries.size(); ++i)
            if (!sampleNameLess(wanted, fEntries[i].fName) && !sampleNameLess(fEntries[i].fName, wanted))
                return static_cast<int32_t>(i);
        return -1;
    }
    bool isCatalog(int32_t) override { return false; }
    std::unique_ptr<iKWResourceCatalog> openCatalog(int32_t) override { return nullptr; }
    std::unique_ptr<iKWResourceInputStream> openStream(int32_t iIndex) override
    {
        const sEntry& entry = fEntries.at(size_t(iIndex));
        if (!entry.fOpens)
            return nullptr;
        return std::make_unique<cMemoryStream>(entry.fBytes);
    }

    std::vector<sEntry> fEntries;
};

/// What the loader did, in order, as short texts ("run a 0 @2" for the job
/// of source a at first block 0 called with progress 2, "unload a 7").
class cLoadLog
{
public:
    void add(std::string iEvent)
    {
        std::lock_guard<std::mutex> lock(fMutex);
        fEvents.push_back(std::move(iEvent));
        fChanged.notify_all();
    }
    std::vector<std::string> events() const
    {
        std::lock_guard<std::mutex> lock(fMutex);
        return fEvents;
    }
    /// Waits until the log holds iCount events; fails the test after a
    /// generous deadlock guard.
    void waitForCount(size_t iCount) const
    {
        std::unique_lock<std::mutex> lock(fMutex);
        const bool done =
            fChanged.wait_for(lock, std::chrono::seconds(20), [&] { return fEvents.size() >= iCount; });
        ASSERT_TRUE(done) << "the loader logged " << fEvents.size() << " of " << iCount << " events";
    }

private:
    mutable std::mutex fMutex;
    mutable std::condition_variable fChanged;
    std::vector<std::string> fEvents;
};

/// Holds the loader until released.
class cGate
{
public:
    /// Called by the loader: marks the gate entered and waits for release.
    void pass()
    {
        std::unique_lock<std::mutex> lock(fMutex);
        fEntered = true;
        fChanged.notify_all();
        fChanged.wait(lock, [&] { return fOpen; });
    }
    void waitUntilEntered()
    {
        std::unique_lock<std::mutex> lock(fMutex);
        ASSERT_TRUE(fChanged.wait_for(lock, std::chrono::seconds(20), [&] { return fEntered; }))
            << "the loader never reached the gate";
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(fMutex);
        fOpen = true;
        fChanged.notify_all();
    }

private:
    std::mutex fMutex;
    std::condition_variable fChanged;
    bool fEntered = false;
    bool fOpen = false;
};

/// A source that logs its load jobs and unloads. Each RunLoadJob call does
/// fStep blocks; a call made with progress fGateAt waits at the gate first.
class cRecordingSource : public cQuietSource
{
public:
    cRecordingSource(std::string iName, cLoadLog* iLog) : cQuietSource(std::move(iName)), fLog(iLog) {}

    int32_t RunLoadJob(const cAESampleLoadJob& iJob, int32_t iProgress) override
    {
        ++fRuns;
        // A test may end, and destroy this source, as soon as the log shows
        // the run: nothing of the source is touched after the log line.
        cGate* const gate = iProgress == fGateAt ? fGate : nullptr;
        const bool throws = fThrows;
        const int32_t next = iProgress + fStep;
        if (fLog != nullptr)
            fLog->add("run " + fName + " " + std::to_string(iJob.fFirstBlock) + " @" + std::to_string(iProgress));
        if (gate != nullptr)
            gate->pass();
        if (throws)
            throw std::runtime_error("load failed");
        return next;
    }
    void Unload(uint32_t iTicket) override
    {
        if (iTicket == fTicket.load())
        {
            ++fLatestUnloads;
            fUnloadedTicket.store(iTicket);
        }
        // Counted after the ticket: a test that waits for the count sees it.
        ++fUnloads;
        const bool throws = fThrows;
        if (fLog != nullptr)
            fLog->add("unload " + fName + " " + std::to_string(iTicket));
        if (throws)
            throw std::runtime_error("unload failed");
    }

    /// A job of this source.
    cAESampleLoadJob job(int32_t iPriority, int64_t iKey, int32_t iFirst = 0, int32_t iCount = 1)
    {
        return cAESampleLoadJob{iPriority, iKey, this, iFirst, iCount};
    }

    cLoadLog* fLog;
    int32_t fStep = 1000000;
    cGate* fGate = nullptr;
    int32_t fGateAt = 0;
    /// RunLoadJob and Unload throw (after logging).
    bool fThrows = false;
    /// Where PushRequest stores this source's ticket.
    std::atomic<uint32_t> fTicket{0};
    // Written by the loader only; read once it is stopped or after a log wait.
    std::atomic<int32_t> fRuns{0};
    std::atomic<int32_t> fUnloads{0};
    /// Unloads whose ticket was the latest one stored: those that unload.
    std::atomic<int32_t> fLatestUnloads{0};
    /// The last ticket that unloaded.
    std::atomic<uint32_t> fUnloadedTicket{0};
};

} // namespace SampleTest
