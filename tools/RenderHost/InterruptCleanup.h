#pragma once
// Ctrl-C, SIGTERM or SIGHUP in the middle of a render: the temporary files
// the tool is writing and its throw-away product tree are removed before the
// process ends by the signal, so an interrupted run leaves nothing behind.
//
// The signals are blocked in every thread and taken by one thread of the
// tool's that waits for them (sigwait); the clean-up thus runs as ordinary
// code, not in a signal handler, and may remove a whole folder tree. It
// holds the list's lock while it removes and then ends the process, so a
// path registered or released concurrently is either removed or not listed.
//
// Threads: installInterruptCleanup on the main thread before any other
// thread exists (the plug-in library starts its own later, and they inherit
// the blocked signals); registration from any thread.
#include <string>

namespace RenderHost {

/// Blocks SIGINT, SIGTERM and SIGHUP and starts the thread that cleans up
/// and ends the process when one arrives. Without it nothing is cleaned.
/// SIGXFSZ then only makes the write that passed the file size limit fail.
void installInterruptCleanup();

/// One path removed when the tool is interrupted while it is registered.
class cRemovedOnInterrupt
{
public:
    cRemovedOnInterrupt() = default;
    /// Releases the path (it stays).
    ~cRemovedOnInterrupt();
    cRemovedOnInterrupt(const cRemovedOnInterrupt&) = delete;
    cRemovedOnInterrupt& operator=(const cRemovedOnInterrupt&) = delete;

    /// Registers iPath: a file, or with iTree a folder and all below it
    /// (links are removed, never followed).
    void set(const std::string& iPath, bool iTree);
    /// Releases the path.
    void release();

private:
    std::string fPath;
};

} // namespace RenderHost
