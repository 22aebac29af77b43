#pragma once
// A fixture that starts every test from the trace state of a fresh process,
// keeps lines off the console and collects them through the trace callback.
#include "LogUtils/Trace.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace PevrelTest {

class cRecordingConsole : public TraceDetail::iTraceConsole
{
public:
    bool attached = false;
    std::vector<std::string> debuggerLines;
    std::vector<std::string> stdoutLines;

    bool debuggerAttached() override { return attached; }
    void writeToDebugger(const char* line) override { debuggerLines.emplace_back(line); }
    void writeToStdout(const char* line) override { stdoutLines.emplace_back(line); }
};

/// "%p  " of the calling thread as the trace log prints it.
inline std::string threadPrefix()
{
    char text[32];
    std::snprintf(text, sizeof(text), "%016llX  ", static_cast<unsigned long long>(static_cast<uint32_t>(gettid())));
    return text;
}

/// One line as the log holds it: prefix, indentation, text, CR LF.
inline std::string traceLine(const std::string& text, int depth = 0)
{
    return threadPrefix() + std::string(static_cast<size_t>(2 * depth), ' ') + text + "\r\n";
}

class cTraceFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TraceDetail::resetForTests();
        TraceDetail::setTraceConsole(&fConsole);
        setTraceCallback(&collect, reinterpret_cast<uint64_t>(&fLines));
    }

    void TearDown() override { TraceDetail::resetForTests(); }

    /// Writes the banner now so that later lines are only the test's own.
    void consumeBanner()
    {
        tracePrintf("start");
        fLines.clear();
    }

    static void collect(const char* line, uint64_t context)
    {
        reinterpret_cast<std::vector<std::string>*>(context)->emplace_back(line);
    }

    cRecordingConsole fConsole;
    std::vector<std::string> fLines;
};

} // namespace PevrelTest
