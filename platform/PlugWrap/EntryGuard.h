#pragma once
// The catch-all around an entry point that a host, a loader, a tool, the GUI
// toolkit or a timer calls in the plug-in: nothing may unwind into a caller
// built with another compiler or runtime, nor into a host. A failure is
// traced as "NAME exception: <what>" or "NAME unknown exception", NAME the
// entry point's own ("JuceWrapFilter::prepareToPlay", "PevrelRunIdle"), and
// answered with the given failure result. The code an entry point shares
// with others throws; each entry point names its own failures.
//
// Threads: whichever thread calls the entry point; on a thread marked as an
// audio thread the line waits for the next flush (LogUtils/AudioThreadTrace.h).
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

/// The same for an entry point that answers nothing.
template <typename tCall>
void guardedEntry(const char* iName, tCall&& iCall)
{
    guardedEntry(iName, 0, [&] {
        iCall();
        return 0;
    });
}
