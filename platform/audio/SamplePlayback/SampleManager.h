#pragma once
// The process-wide registry and loader of samples. A resource scan registers
// every ".wav" and ".zvac" file under its name without extension; samplers and
// stacks find sources by name and have the manager build spliced and looped
// sources over them. The manager owns every source it hands out and deletes
// them all together when it goes.
//
// Threads:
// - The name map has no lock. It changes only while the resources are scanned
//   (OnResourceFound) and while stacks are created (CreateSplicedSample,
//   CreateLoopedSample), on one thread at a time. Once that phase is over the
//   map never changes again and FindSample is safe from any thread; the
//   manager is published to other threads only then.
// - Any thread, the audio thread included, pushes load jobs and unload
//   requests and asks the loader to yield. Producers never lock or allocate:
//   jobs and requests are copied into two fixed lock-free rings.
// - The loader thread alone runs load jobs (RunLoadJob) and unloads (Unload);
//   its job sets belong to it. The owner calls Start, Stop and the destructor.
//
// The audio path never waits here for the loader: a thread marked as the
// audio thread, or a push made with ePushWait::kNever, queues what fits and
// returns at once. (The rings publish in reservation order, so a push can
// still spin briefly behind another producer preempted in mid-push.) A
// producer wakes a sleeping loader through a POSIX semaphore, which takes no lock.
#include "SamplePlayback/SampleDataSupplier.h"

#include "Resources/Catalog/ScanForResources.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

/// What the scan knows of one sample file, handed to the sources that stream
/// their data from it.
struct cAESampleFileRef
{
    /// The resource name without its extension.
    std::string fName;
    /// The sample file itself.
    cResourceEntryRef fMainEntry;
    /// The file of the same name with the extension ".pre" in the same
    /// catalog; not valid when there is none.
    cResourceEntryRef fPrefixEntry;
    /// Location keys (see cAESampleLoadJob::fLocationKey) of the two entries;
    /// the prefix key is 0 when there is no prefix entry.
    int64_t fMainKey = 0;
    int64_t fPrefixKey = 0;
};

/// How a producer meets a full job queue.
enum class ePushWait
{
    /// Yields until every job is queued, as long as the loader runs. A thread
    /// marked as the audio thread never waits, whatever it asks for.
    kUntilQueued,
    /// Queues what fits and returns false when not everything did.
    kNever
};

class iAESampleManager
{
public:
    /// The manager as the callback of the caller's resource scan.
    virtual iScanForResourcesAction& GetScanAction() = 0;
    /// The source registered under the name (case-insensitive for A to Z),
    /// or null. For a name that several spliced or looped sources share, the
    /// first one made.
    virtual iAESampleDataSupplier* FindSample(const std::string& iName) const = 0;
    /// A source that plays A up to iSplice, then B from iOffset. A source made
    /// earlier over the same two parts with the same splice and offset is
    /// returned again; any other pair of numbers gets a source of its own
    /// (with the same name, owned by the manager, not found by FindSample).
    virtual iAESampleDataSupplier* CreateSplicedSample(iAESampleDataSupplier& iA, int32_t iSplice,
                                                       iAESampleDataSupplier& iB, int32_t iOffset) = 0;
    /// A source that repeats iStart .. iEnd - 1 of the source for ever; reused
    /// like spliced sources (same source, same start and end). The caller
    /// guarantees iStart < iEnd.
    virtual iAESampleDataSupplier* CreateLoopedSample(iAESampleDataSupplier& iSource, int32_t iStart,
                                                      int32_t iEnd) = 0;
    /// Queues jobs for the loader; any thread. True when every job went in,
    /// and also, doing nothing, once the manager was stopped. False for a
    /// count of 0 or less, and when jobs were left out because the queue was
    /// full and the push may not wait (ePushWait::kNever, the audio thread,
    /// or no loader running to make room).
    virtual bool PushJobs(int32_t iCount, const cAESampleLoadJob* iJobs,
                          ePushWait iWait = ePushWait::kUntilQueued) = 0;
    /// Queues a request to unload the source; any thread, never waits. The
    /// request's ticket (1 for the first request, then counting up) is stored
    /// into oTicket before the request can reach the loader, which later calls
    /// the source's Unload with that same ticket. False, with nothing queued,
    /// after Stop or when the queue is full; oTicket then goes back to the
    /// ticket it held, unless a newer request has stored its own meanwhile.
    virtual bool PushRequest(iAESampleDataSupplier& iSource, std::atomic<uint32_t>& oTicket) = 0;
    /// The loader yields its time slice once before its next RunLoadJob call
    /// (a source that ran short on the audio thread asks for it).
    virtual void RequestYield() = 0;
    /// Starts the loader thread at normal priority. Only once: a manager that
    /// was stopped stays stopped.
    virtual void Start() = 0;
    /// Drops every queued job and request without running them and waits for
    /// the loader to end. Nothing when the loader does not run.
    virtual void Stop() = 0;
    /// True when no job or unload request is queued, waiting in the loader or
    /// running.
    virtual bool IsIdle() const = 0;
    virtual ~iAESampleManager() = default;
};

/// A new manager: nothing registered, loader created but not started.
std::shared_ptr<iAESampleManager> CreateSampleManager();

/// Jobs and requests each ring holds.
constexpr int32_t kSampleJobQueueCapacity = 65536;
constexpr int32_t kSampleRequestQueueCapacity = 65536;
/// The longest the loader sleeps with nothing to load; queued unload requests
/// are handled at its next wake.
constexpr uint32_t kSampleLoaderWakeMilliseconds = 250;

/// The record the scan makes for a resource iName found in the catalog at
/// iCatalogPath: the name up to its last ".", the entry, the ".pre" sibling
/// and the keys (the catalog path's hash in the upper half, the entry's byte
/// offset in KiB in the lower).
cAESampleFileRef MakeSampleFileRef(const std::string& iCatalogPath, const std::string& iName,
                                   const cResourceEntryRef& iEntry);

/// The source for one registered file. A ".wav" file is read whole now
/// (xKWException "Could not open file (<name>)" when it does not open, the
/// WAV reader's and LoadWavSample's exceptions otherwise). A ".zvac" file
/// becomes a streamed cAEZVACSample; nothing of it is read now.
std::unique_ptr<iAESampleDataSupplier> OpenSampleFile(iAESampleManager& iManager, const cAESampleFileRef& iFile);

/// The order of sample names: bytes compared as signed characters with only
/// "A" to "Z" folded to lower case. True when iA sorts before iB.
bool sampleNameLess(const std::string& iA, const std::string& iB);
