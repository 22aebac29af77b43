#include "Instance/Broadcast.h"

#include "LogUtils/Trace.h"

#include <algorithm>
#include <deque>
#include <exception>
#include <mutex>
#include <vector>

namespace {

// Plain globals made on first use and never destroyed, so instances that
// outlive static destruction still find them.
struct sBroadcastState
{
    /// Held while a transport is made, replaced or dropped (before fMutex,
    /// never by a transport's receiver): a transport of this process is gone,
    /// its socket removed, before the next one binds the same name.
    std::mutex fLifeMutex;
    std::recursive_mutex fMutex;
    std::vector<cPevrelBroadcastCallback*> fCallbacks;
    std::deque<std::string> fQueue;
    std::shared_ptr<iBroadcastTransport> fTransport;
    tBroadcastTransportFactory fFactory;
    bool fTransportFromFactory = false;
};

sBroadcastState& state()
{
    static sBroadcastState* gState = new sBroadcastState;
    return *gState;
}

/// Under the lock: the factory's transport when instances live and none is
/// installed.
void openFactoryTransport()
{
    sBroadcastState& s = state();
    if (!s.fFactory || s.fTransport || s.fCallbacks.empty())
        return;
    try
    {
        s.fTransport = s.fFactory();
        s.fTransportFromFactory = s.fTransport != nullptr;
    }
    catch (const std::exception& e)
    {
        tracePrintf("broadcasts stay within this process: %s", e.what());
    }
}

/// Under the lock: takes the factory's transport out, for the caller to
/// drop once the lock is released.
std::shared_ptr<iBroadcastTransport> takeFactoryTransport()
{
    sBroadcastState& s = state();
    if (!s.fTransportFromFactory)
        return nullptr;
    s.fTransportFromFactory = false;
    return std::move(s.fTransport);
}

} // namespace

cPevrelBroadcastCallback::cPevrelBroadcastCallback()
{
    std::lock_guard<std::mutex> life(state().fLifeMutex);
    std::lock_guard<std::recursive_mutex> lock(state().fMutex);
    state().fCallbacks.push_back(this);
    openFactoryTransport();
}

cPevrelBroadcastCallback::~cPevrelBroadcastCallback()
{
    std::lock_guard<std::mutex> life(state().fLifeMutex);
    std::shared_ptr<iBroadcastTransport> released;
    {
        std::lock_guard<std::recursive_mutex> lock(state().fMutex);
        auto& callbacks = state().fCallbacks;
        callbacks.erase(std::remove(callbacks.begin(), callbacks.end(), this), callbacks.end());
        if (callbacks.empty())
            released = takeFactoryTransport();
    }
    released.reset();
}

void cPevrelBroadcastCallback::actionListenerCallback(const std::string& iMessage)
{
    if (isTraceEnabled())
        tracePrintf("cPevrelBroadcastCallback: %s", iMessage.c_str());
    std::lock_guard<std::recursive_mutex> lock(state().fMutex);
    state().fQueue.push_back(iMessage);
}

void deliverBroadcastMessage(const std::string& iMessage)
{
    // Held across the calls: a callback cannot be destroyed mid-delivery.
    std::lock_guard<std::recursive_mutex> lock(state().fMutex);
    for (cPevrelBroadcastCallback* callback : state().fCallbacks)
        callback->actionListenerCallback(iMessage);
}

bool popBroadcastText(std::string& oText)
{
    std::lock_guard<std::recursive_mutex> lock(state().fMutex);
    if (state().fQueue.empty())
        return false;
    oText = std::move(state().fQueue.front());
    state().fQueue.pop_front();
    return true;
}

int getBroadcastTextCount()
{
    std::lock_guard<std::recursive_mutex> lock(state().fMutex);
    return static_cast<int>(state().fQueue.size());
}

void setBroadcastTransport(std::shared_ptr<iBroadcastTransport> iTransport)
{
    std::lock_guard<std::mutex> life(state().fLifeMutex);
    std::shared_ptr<iBroadcastTransport> released;
    {
        std::lock_guard<std::recursive_mutex> lock(state().fMutex);
        released = std::move(state().fTransport);
        state().fTransport = std::move(iTransport);
        state().fTransportFromFactory = false;
        state().fFactory = nullptr;
    }
}

void setBroadcastTransportFactory(tBroadcastTransportFactory iFactory)
{
    std::lock_guard<std::mutex> life(state().fLifeMutex);
    std::shared_ptr<iBroadcastTransport> released;
    {
        std::lock_guard<std::recursive_mutex> lock(state().fMutex);
        state().fFactory = std::move(iFactory);
        if (state().fFactory)
            openFactoryTransport();
        else
            released = takeFactoryTransport();
    }
}

void broadcastMessage(const std::string& iMessage)
{
    std::shared_ptr<iBroadcastTransport> transport;
    {
        std::lock_guard<std::recursive_mutex> lock(state().fMutex);
        transport = state().fTransport;
    }
    if (transport)
        transport->send(iMessage);
    else
        deliverBroadcastMessage(iMessage);
}
