#pragma once
// Ctrl-C, SIGTERM or SIGHUP during a render: the run stops at its next safe
// point, its ordinary clean-up (the one a failure runs) removes the
// temporary files and the throw-away product tree, the message says what is
// on disk ("interrupted; nothing was written", or the files that were put in
// place), and the process ends by the signal.
//
// The signals are blocked in every thread and taken by one thread of the
// tool's that waits for them (sigwait). That thread only notes the
// interrupt: the main thread sees it at its next check (throwIfInterrupted,
// between the steps of a run and after every rendered block) and unwinds,
// so nothing is removed while the plug-in could still write into its tree,
// and the run's outputs are put in place in one step (cInterruptHold) that
// an interrupt never splits.
//
// Should the main thread not come to a check (a product whose script never
// ends), a second signal, or the grace time, make the waiting thread clean
// up itself: it takes the registry's lock, keeps it to the end, removes
// what is registered and ends the process. Temporary files and folders are
// made and registered under that lock, so it finds each either registered
// or not yet made.
//
// A write to a pipe whose reader has gone (SIGPIPE) or beyond the file size
// limit (SIGXFSZ) only fails, with EPIPE or EFBIG, and ends the run as any
// failed write does, through the same clean-up.
//
// Threads: installInterruptCleanup on the main thread before any other
// thread exists (the plug-in library starts its own later, and they inherit
// the blocked signals); throwIfInterrupted and endInterrupted on the main
// thread; registration and holds from any thread.
#include <fcntl.h>

#include <chrono>
#include <string>

namespace RenderHost {

/// Blocks SIGINT, SIGTERM and SIGHUP and starts the thread that takes
/// them; SIGPIPE and SIGXFSZ then only make the write fail. Without it
/// nothing is cleaned. A signal ignored when the tool starts stays ignored
/// (under nohup, or in a script's background job): the run goes on.
void installInterruptCleanup();

/// How long the waiting thread leaves the main thread to come to a check
/// before it cleans up itself (10 s unless set).
void setInterruptGrace(std::chrono::milliseconds iGrace);

/// Thrown by throwIfInterrupted and taken only by the tool's main, which
/// ends the run with endInterrupted. No std::exception: no handler of
/// failures may take it for one.
struct xInterrupted
{
};

/// Whether an interrupt arrived.
bool isInterrupted();
/// Throws xInterrupted when an interrupt arrived.
void throwIfInterrupted();
/// Removes whatever is still registered, prints "pevrel-render: interrupted;
/// nothing was written", "pevrel-render: interrupted after writing \"A\"
/// and \"B\"" (the files noteWritten named), "... after writing part of
/// \"S\"" (those noteWrittenInPart named and noteWritten did not) or "...
/// after writing \"A\" and part of \"S\"", and ends the process by the
/// signal that arrived.
[[noreturn]] void endInterrupted();

/// While it lives, the waiting thread's own clean-up waits (it nests): for
/// making and registering a temporary, and for putting the run's files in
/// place one after the other.
class cInterruptHold
{
public:
    cInterruptHold();
    ~cInterruptHold();
    cInterruptHold(const cInterruptHold&) = delete;
    cInterruptHold& operator=(const cInterruptHold&) = delete;
};

/// Notes that iPath was put in place, or written whole: an interrupt's
/// message names it.
void noteWritten(const std::string& iPath);
/// The files noted so far, as a message names them ("\"A\", \"B\" and
/// \"C\""); empty when none.
std::string writtenFiles();
/// Notes that iPath, written straight into (OutputFile.h), has taken part
/// of its output: an interrupt's message, and a failure's, say so until
/// noteWritten names it. Noted before the first write: a write into a pipe
/// waits, with part of its bytes gone, for a reader that may read no more,
/// and the waiting thread's clean-up must not say nothing was written.
void noteWrittenInPart(const std::string& iPath);
/// Takes back noteWrittenInPart when the first write took nothing.
void forgetWrittenInPart(const std::string& iPath);
/// The files noted in part and not whole, as writtenFiles names them.
std::string partlyWrittenFiles();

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
    /// (links are removed, never followed). Made and registered under one
    /// cInterruptHold, a path cannot be missed.
    void set(const std::string& iPath, bool iTree);
    /// Registers the file iName in the folder open as iFolder (which stays
    /// open while it is registered): removed there, wherever the folder's
    /// name points by then.
    void setIn(int iFolder, const std::string& iName);
    /// Releases the path.
    void release();

private:
    /// Registers iPath (relative to iFolder unless absolute) in place of
    /// what was registered.
    void registerPath(const std::string& iPath, bool iTree, int iFolder);

    std::string fPath;
    int fFolder = AT_FDCWD;
};

/// A named moment of a run ("booting", "rendering", "making-temporary",
/// ...): nothing in the tool itself; the interrupt tests' build acts there
/// (tests/tools/RenderPoints/InterruptPoints.h). Main thread.
void interruptPoint(const char* iName);
/// What interruptPoint runs; null (the tool's own) runs nothing. Set on the
/// main thread before the run.
using tInterruptPointHook = void (*)(const char* iName);
void setInterruptPointHook(tInterruptPointHook iHook);
/// The interrupting signals the waiting thread took so far (the first, and
/// a second), and whether it takes iSignal (one ignored when the tool
/// started it does not): a test point that sends one waits until it is
/// taken.
int interruptSignalsTaken();
bool takesInterruptSignal(int iSignal);

} // namespace RenderHost
