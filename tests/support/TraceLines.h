#pragma once
// Collects the trace log's lines in a test, keeping the console quiet.
#include "LogUtils/Trace.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace PevrelTest {

/// Collects trace lines (without thread id and CR LF) and keeps the console quiet.
class cTraceLines
{
public:
    explicit cTraceLines(bool iVerbose)
    {
        TraceDetail::resetForTests();
        TraceDetail::setTraceConsole(&fSilent);
        setTraceCallback(&collect, reinterpret_cast<uint64_t>(this));
        setTraceEnabled(iVerbose);
        // The banner goes out with the first line; keep it out of the tests'.
        tracePrintf("start");
        clear();
    }
    ~cTraceLines() { TraceDetail::resetForTests(); }

    /// The texts of the lines written so far, indentation removed.
    std::vector<std::string> texts()
    {
        std::lock_guard<std::mutex> lock(fLock);
        return fLines;
    }
    bool contains(const std::string& iText)
    {
        const auto lines = texts();
        return std::find(lines.begin(), lines.end(), iText) != lines.end();
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(fLock);
        fLines.clear();
    }

private:
    static void collect(const char* iLine, uint64_t iContext)
    {
        auto* self = reinterpret_cast<cTraceLines*>(iContext);
        std::string line(iLine);
        // Sixteen digits of thread id and two blanks; the tests open no scopes.
        line = line.size() > 18 ? line.substr(18) : std::string();
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        std::lock_guard<std::mutex> lock(self->fLock);
        self->fLines.push_back(line);
    }

    TraceDetail::cSilentTraceConsole fSilent;
    std::mutex fLock;
    std::vector<std::string> fLines;
};

} // namespace PevrelTest
