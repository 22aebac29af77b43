#pragma once
// Texts broadcast to every plug-in instance of the process. Each live
// instance holds one cPevrelBroadcastCallback; a broadcast text reaches every
// callback, and each appends it to one process-wide first-in first-out
// queue, so a text sent once arrives once per live instance. The GUI's idle
// takes one text per call and writes it into the model string "CommandLine".
//
// Linux stand-in: JUCE's inter-application broadcast does nothing here.
// broadcastMessage sends through the installed iBroadcastTransport; without
// one it delivers within the process only. A transport between processes
// calls deliverBroadcastMessage on the receiving side (its own process
// included). A transport made by the installed factory lives only while
// instances do: the first callback opens it, the last one drops it, so a
// process whose plug-ins are gone holds nothing open (no socket left behind
// after a clean exit).
//
// Threads: meant for the message thread; the registry and the queue are
// guarded anyway, so construction and delivery on other threads are safe.
#include <functional>
#include <memory>
#include <string>

class cPevrelBroadcastCallback
{
public:
    /// Registers with the process's broadcast receivers.
    cPevrelBroadcastCallback();
    /// Deregisters; no delivery reaches it afterwards.
    ~cPevrelBroadcastCallback();
    cPevrelBroadcastCallback(const cPevrelBroadcastCallback&) = delete;
    cPevrelBroadcastCallback& operator=(const cPevrelBroadcastCallback&) = delete;

    /// Traces "cPevrelBroadcastCallback: %s" under verbose tracing, then
    /// appends the text to the broadcast text queue.
    void actionListenerCallback(const std::string& iMessage);
};

/// Hands the text to every registered callback.
void deliverBroadcastMessage(const std::string& iMessage);
/// Takes the oldest queued text; false when the queue is empty.
bool popBroadcastText(std::string& oText);
/// Texts queued and not yet taken.
int getBroadcastTextCount();

/// How a broadcast leaves the process.
class iBroadcastTransport
{
public:
    virtual ~iBroadcastTransport() = default;
    /// Sends the text to every process that listens, this one included.
    virtual void send(const std::string& iMessage) = 0;
};

/// Installs the transport and turns the factory below off; null returns to
/// delivery within the process. The transport it replaces is dropped
/// outside the registry's lock.
void setBroadcastTransport(std::shared_ptr<iBroadcastTransport> iTransport);
/// Makes the process's transport; what it throws is traced ("broadcasts stay
/// within this process: <reason>") and broadcasts then stay within the
/// process until the next first instance.
using tBroadcastTransportFactory = std::function<std::shared_ptr<iBroadcastTransport>()>;
/// From now on the first registered callback has the factory make the
/// transport (at once when callbacks already live and none is installed),
/// and the last one to deregister drops it, outside the registry's lock (a
/// transport's receiver may be waiting for it). Null drops the transport the
/// factory made.
void setBroadcastTransportFactory(tBroadcastTransportFactory iFactory);
/// Broadcasts the text to every live instance (of every process, with a
/// transport).
void broadcastMessage(const std::string& iMessage);
