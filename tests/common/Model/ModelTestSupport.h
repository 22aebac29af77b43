/*
 * Both classes gather what the code under test reports into a vector guarded by a mutex, so
 * reports may come from several threads. Readers get a copy taken under that lock, which a test
 * can compare while further entries arrive. The trace capture hooks itself in on construction and
 * unhooks on destruction, so it has to be alive before the lines of interest are written.
 */
#pragma once
// Shared fixtures of the model tests: trace capture and a recording observer.
#include "LogUtils/Trace.h"
#include "Model/Store.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace ModelTest {

/// Collects the trace lines written while it lives; the console stays silent.
class cTraceCapture
{
public:
    cTraceCapture()
    {
        TraceDetail::setTraceConsole(&fSilent);
        // The callback is a static function, so the object's address travels as the integer
        // context and collect() casts it back.
        setTraceCallback(&cTraceCapture::collect, reinterpret_cast<uint64_t>(this));
    }
    ~cTraceCapture()
    {
        // Clears the hook instead of restoring an earlier one, so captures must not overlap in
        // lifetime.
        setTraceCallback(nullptr, 0);
        TraceDetail::setTraceConsole(nullptr);
    }
    std::vector<std::string> lines()
    {
        std::lock_guard<std::mutex> hold(fLock);
        return fLines;
    }
    bool contains(const std::string& iText)
    {
        // lines() takes fLock itself; holding it here as well would lock a non-recursive mutex
        // twice.
        for (const std::string& line : lines())
            if (line.find(iText) != std::string::npos)
                return true;
        return false;
    }
    void clear()
    {
        std::lock_guard<std::mutex> hold(fLock);
        fLines.clear();
    }

private:
    static void collect(const char* iLine, uint64_t iContext)
    {
        auto* self = reinterpret_cast<cTraceCapture*>(iContext);
        std::lock_guard<std::mutex> hold(self->fLock);
        self->fLines.emplace_back(iLine);
    }
    TraceDetail::cSilentTraceConsole fSilent;
    std::mutex fLock;
    std::vector<std::string> fLines;
};

/// Records every (object id, user id) it is told, in order.
class cRecorder : public Model::iObserver
{
public:
    void objectChanged(int32_t iObjectId, int32_t iUserId) override
    {
        std::lock_guard<std::mutex> hold(fLock);
        // Repeated pairs are kept, so tests can check exact call counts.
        fCalls.emplace_back(iObjectId, iUserId);
    }
    std::vector<std::pair<int32_t, int32_t>> calls()
    {
        std::lock_guard<std::mutex> hold(fLock);
        return fCalls;
    }
    size_t count()
    {
        std::lock_guard<std::mutex> hold(fLock);
        return fCalls.size();
    }
    void clear()
    {
        std::lock_guard<std::mutex> hold(fLock);
        fCalls.clear();
    }

private:
    std::mutex fLock;
    std::vector<std::pair<int32_t, int32_t>> fCalls;
};

} // namespace ModelTest
