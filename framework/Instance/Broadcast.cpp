#include "Instance/Broadcast.h"

#include "LogUtils/Trace.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <vector>

namespace {

// Plain globals made on first use and never destroyed, so instances that
// outlive static destruction still find them.
struct sBroadcastState
{
    std::recursive_mutex fMutex;
    std::vector<cPevrelBroadcastCallback*> fCallbacks;
    std::deque<std::string> fQueue;
    std::shared_ptr<iBroadcastTransport> fTransport;
};

sBroadcastState& state()
{
    static sBroadcastState* gState = new sBroadcastState;
    return *gState;
}

} // namespace

cPevrelBroadcastCallback::cPevrelBroadcastCallback()
{
    std::lock_guard<std::recursive_mutex> lock(state().fMutex);
    state().fCallbacks.push_back(this);
}

cPevrelBroadcastCallback::~cPevrelBroadcastCallback()
{
    std::lock_guard<std::recursive_mutex> lock(state().fMutex);
    auto& callbacks = state().fCallbacks;
    callbacks.erase(std::remove(callbacks.begin(), callbacks.end(), this), callbacks.end());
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
    std::lock_guard<std::recursive_mutex> lock(state().fMutex);
    state().fTransport = std::move(iTransport);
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
