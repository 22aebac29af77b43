#pragma once
// The catch-all around an entry point a loader or tool calls in the plug-in
// library: nothing may unwind into a caller built with another compiler or
// runtime. A failure is traced with the entry point's name and answered with
// the given failure result.
//
// Threads: whichever thread calls the entry point.
#include "LogUtils/Trace.h"

#include <exception>

template <typename tResult, typename tCall>
tResult guardedEntry(const char* iName, tResult iFailed, tCall&& iCall)
{
    try
    {
        return iCall();
    }
    catch (const std::exception& e)
    {
        tracePrintf("%s exception: %s", iName, e.what());
    }
    catch (...)
    {
        tracePrintf("%s unknown exception", iName);
    }
    return iFailed;
}
