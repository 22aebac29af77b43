#include "LogUtils/HostEvents.h"

#include "LogUtils/Trace.h"

#include <condition_variable>
#include <cstdarg>
#include <memory>
#include <mutex>

namespace {

/// One installed sink. Every call holds a reference for its length, so a
/// replacement can wait for the calls of the sink it replaced.
struct sSinkRecord
{
    tHostEventSink fSink;
    void* fContext;
};

struct sHostEventSink
{
    std::mutex fLock;
    std::condition_variable fCallEnded;
    std::shared_ptr<const sSinkRecord> fCurrent;
};

sHostEventSink& hostEventSink()
{
    // Never destroyed: a thread of the plug-in's may report while the
    // process ends.
    static auto* sInstance = new sHostEventSink;
    return *sInstance;
}

/// Sink calls running on this thread (a sink that reports nests them).
thread_local int tCallDepth = 0;

} // namespace

void setHostEventSink(tHostEventSink iSink, void* iContext)
{
    sHostEventSink& sink = hostEventSink();
    std::unique_lock<std::mutex> lock(sink.fLock);
    const std::weak_ptr<const sSinkRecord> replaced = sink.fCurrent;
    sink.fCurrent = iSink != nullptr ? std::make_shared<const sSinkRecord>(sSinkRecord{iSink, iContext}) : nullptr;
    // Inside a sink's call this thread's own call could never end, and two
    // threads doing so would wait for each other.
    if (tCallDepth == 0)
        sink.fCallEnded.wait(lock, [&] { return replaced.expired(); });
}

void reportHostEvent(eHostEvent iKind, const std::string& iText, uint64_t iCount)
{
    sHostEventSink& sink = hostEventSink();
    std::shared_ptr<const sSinkRecord> record;
    {
        const std::lock_guard<std::mutex> lock(sink.fLock);
        record = sink.fCurrent;
    }
    if (record == nullptr)
        return;
    // Called without the lock: a sink may report, or install a sink.
    ++tCallDepth;
    try
    {
        record->fSink(record->fContext, static_cast<int32_t>(iKind), iText.c_str(), iCount);
    }
    catch (...)
    {
        // The tool's failure to keep an event is not the reporter's.
    }
    --tCallDepth;
    record.reset();
    // After the reference is gone and under the lock, so a replacement
    // that has just found the record alive hears of it.
    const std::lock_guard<std::mutex> lock(sink.fLock);
    sink.fCallEnded.notify_all();
}

void traceHostEvent(eHostEvent iKind, const char* iHead, const char* iFormat, ...)
{
    std::string text;
    va_list args;
    va_start(args, iFormat);
    appendFormatV(text, iFormat, args);
    va_end(args);
    tracePrintf("%s%s", iHead, text.c_str());
    reportHostEvent(iKind, text);
}
