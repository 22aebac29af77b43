#include "LogUtils/HostEvents.h"

#include "LogUtils/Trace.h"

#include <cstdarg>
#include <mutex>

namespace {

struct sHostEventSink
{
    std::mutex fLock;
    tHostEventSink fSink = nullptr;
    void* fContext = nullptr;
};

sHostEventSink& hostEventSink()
{
    // Never destroyed: a thread of the plug-in's may report while the
    // process ends.
    static auto* sInstance = new sHostEventSink;
    return *sInstance;
}

} // namespace

void setHostEventSink(tHostEventSink iSink, void* iContext)
{
    sHostEventSink& sink = hostEventSink();
    const std::lock_guard<std::mutex> lock(sink.fLock);
    sink.fSink = iSink;
    sink.fContext = iContext;
}

void reportHostEvent(eHostEvent iKind, const std::string& iText, uint64_t iCount)
{
    sHostEventSink& sink = hostEventSink();
    const std::lock_guard<std::mutex> lock(sink.fLock);
    if (sink.fSink != nullptr)
        sink.fSink(sink.fContext, static_cast<int32_t>(iKind), iText.c_str(), iCount);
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
